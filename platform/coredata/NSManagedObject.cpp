/*
 * Reads and writes an object's properties by turning each name into a slot of its state. A read
 * takes the context's lock through ObjectAccess, looks the key up in the entity, has the context
 * fire the object so that its values are loaded, and converts the slot to a Value. Writes make
 * their checks here and leave the change itself to the context. The typed getters all go through
 * valueForKey, and setObjectForKey and setObjectsForKey through setValue, so the rules of those
 * two hold for them as well.
 */
#include "coredata/NSManagedObject.h"

#include <cmath>
#include <mutex>
#include <set>

#include "coredata/ContextImpl.h"
#include "coredata/NSEntityDescription.h"
#include "foundation/Log.h"

namespace {

// Holds the owning context's lock for one access (objects of no context need none).
class ObjectAccess {
public:
    // The mutex is recursive, so a thread already inside an access can open another on the same
    // context.
    explicit ObjectAccess(const ManagedObjectState& st) {
        if (st.context) lock_ = std::unique_lock(st.context->impl().mutex);
        context_ = st.context ? &st.context->impl() : nullptr;
    }
    NSManagedObjectContext::Impl* context() const { return context_; }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    NSManagedObjectContext::Impl* context_ = nullptr;
};

// Unknown keys are logged once per entity and key, not once per object of a fetch.
void logUnknownKey(const NSEntityDescription* entity, std::string_view key) {
    static std::mutex mutex;
    static auto& seen = *new std::set<std::string, std::less<>>;  // never freed: other threads may use it during exit
    std::string name = (entity ? entity->name() : std::string("?")) + "." + std::string(key);
    std::lock_guard lock(mutex);
    if (seen.insert(name).second) ZDLogError("Unknown key {}", name);
}

// A number or a date that is no number.
bool isNaN(const Value& v) {
    // Serves only the wording of setValue's log line; coerce is what refuses the value.
    if (auto* d = v.doublePtr()) return std::isnan(*d);
    if (auto* date = v.datePtr()) return std::isnan(date->timeIntervalSinceReferenceDate());
    return false;
}

}  // namespace

NSManagedObject::NSManagedObject() = default;

NSManagedObject::~NSManagedObject() = default;

const NSEntityDescription& NSManagedObject::entity() const { return *state_.entity; }

NSManagedObjectIDPtr NSManagedObject::objectID() const { return state_.objectID; }

std::shared_ptr<NSManagedObjectContext> NSManagedObject::managedObjectContext() const {
    ObjectAccess access(state_);
    // contextRef gives the caller an owning pointer, or null once the context is gone; the raw
    // context pointer can give neither.
    return state_.contextRef.lock();
}

bool NSManagedObject::isInserted() const {
    ObjectAccess access(state_);
    return state_.inserted;
}

bool NSManagedObject::isUpdated() const {
    ObjectAccess access(state_);
    // A new object with edited values counts as inserted, not updated; hasChanges is true for
    // both.
    return !state_.inserted && !state_.deleted && state_.hasChangedValues();
}

bool NSManagedObject::isDeleted() const {
    ObjectAccess access(state_);
    return state_.deleted;
}

bool NSManagedObject::isFault() const {
    ObjectAccess access(state_);
    return state_.fault;
}

bool NSManagedObject::hasChanges() const {
    ObjectAccess access(state_);
    return state_.inserted || state_.deleted || state_.hasChangedValues();
}

namespace {
// Relationship slots hold references, which the context turns into objects. Without a context a
// to-one relationship reads as null and a to-many one as an empty array, so a to-many result is
// never null.
Value slotValue(NSManagedObjectContext::Impl* context, const NSEntityDescription& entity, std::size_t slot,
                const PropertySlot& value) {
    if (entity.isAttributeSlot(slot)) return value.value;
    auto& r = static_cast<const NSRelationshipDescription&>(entity.propertyAtSlot(slot));
    if (!r.isToMany()) return value.refs.empty() || !context ? Value() : Value(context->objectForID(value.refs[0]));
    ValueArray out;
    if (context)
        for (auto& ref : value.refs) out.push_back(Value(context->objectForID(ref)));
    return Value(std::move(out));
}
}  // namespace

ValueDictionary NSManagedObject::changedValues() const {
    ObjectAccess access(state_);
    ValueDictionary out;
    auto& st = state_;
    if (!st.entity) return out;
    // For an inserted object all slots are reported, changed or not. Nothing is fired here, unlike
    // in the two reads below.
    for (std::size_t i = 0; i < st.values.size(); ++i)
        if (st.inserted || st.slotChanged(i))
            out[st.entity->propertyAtSlot(i).name()] = slotValue(access.context(), *st.entity, i, st.values[i]);
    return out;
}

ValueDictionary NSManagedObject::committedValuesForKeys(const std::vector<std::string>& keys) const {
    ObjectAccess access(state_);
    ValueDictionary out;
    auto& st = state_;
    if (!st.entity) return out;
    // Firing can change the object's state, hence the const_cast, and it must come before values
    // is bound to one of the slot vectors.
    if (access.context()) access.context()->fire(const_cast<NSManagedObject&>(*this));
    // Without a separate committed copy, the current values are taken as the committed ones.
    const SlotVector& values = st.committed ? *st.committed : st.values;
    for (auto& key : keys) {
        auto* p = st.entity->propertyNamed(key);
        // Unknown keys are left out of the answer without a log line, where valueForKey would log
        // them.
        if (!p || p->slot() >= values.size()) continue;
        out[key] = slotValue(access.context(), *st.entity, p->slot(), values[p->slot()]);
    }
    return out;
}

Value NSManagedObject::valueForKey(std::string_view key) const {
    ObjectAccess access(state_);
    auto& st = state_;
    if (!st.entity) return Value();
    auto* p = st.entity->propertyNamed(key);
    if (!p) {
        logUnknownKey(st.entity, key);
        return Value();
    }
    if (access.context()) access.context()->fire(const_cast<NSManagedObject&>(*this));
    if (p->slot() >= st.values.size()) return Value();
    return slotValue(access.context(), *st.entity, p->slot(), st.values[p->slot()]);
}

Value NSManagedObject::valueForKeyPath(std::string_view keyPath) const {
    // shared_from_this throws unless a shared_ptr owns the object. No lock is held over the whole
    // path; each stored object on the way takes its own in valueForKey.
    auto self = std::const_pointer_cast<NSObject>(shared_from_this());
    return valueForKeyPathOfValue(Value(self), keyPath);
}

// The checks come before the write, so on a false answer none of the context's setters has been
// called, though the object may have been fired by then.
bool NSManagedObject::setValue(const Value& value, std::string_view key) {
    ObjectAccess access(state_);
    auto& st = state_;
    auto* context = access.context();
    if (!st.entity || !context) {
        ZDLogError("Cannot set {}: the object belongs to no context", key);
        return false;
    }
    auto* p = st.entity->propertyNamed(key);
    if (!p) {
        logUnknownKey(st.entity, key);
        return false;
    }
    if (st.deleted) {
        ZDLogError("Cannot set {}.{}: the object is deleted", st.entity->name(), key);
        return false;
    }
    context->fire(*this);
    if (st.entity->isAttributeSlot(p->slot())) {
        // What gets stored is the coerced value, not the one passed in; an empty result means that
        // the value does not fit the attribute.
        auto coerced = static_cast<const NSAttributeDescription*>(p)->coerce(value);
        if (!coerced) {
            ZDLogError("A {} value does not fit {}.{}", isNaN(value) ? "NaN" : kindName(value.kind()), st.entity->name(), key);
            return false;
        }
        context->setAttribute(*this, p->slot(), std::move(*coerced));
        return true;
    }
    auto& r = *static_cast<const NSRelationshipDescription*>(p);
    // Sets out only on success. Entities are compared by pointer, so the object must be of exactly
    // the destination entity.
    auto check = [&](const Value& v, NSManagedObject*& out) {
        auto object = std::dynamic_pointer_cast<NSManagedObject>(v.object());
        if (!object) {
            ZDLogError("{}.{} takes stored objects", st.entity->name(), key);
            return false;
        }
        if (object->state_.context != st.context) {
            ZDLogError("Cannot relate objects of different contexts ({}.{})", st.entity->name(), key);
            return false;
        }
        if (object->state_.entity != r.destinationEntity()) {
            ZDLogError("{}.{} takes {} objects, not {}", st.entity->name(), key, r.destinationEntityName(),
                       object->state_.entity->name());
            return false;
        }
        out = object.get();
        return true;
    };
    if (!r.isToMany()) {
        NSManagedObject* destination = nullptr;
        if (!value.isNull() && !check(value, destination)) return false;
        context->setToOne(*this, r, destination);
        return true;
    }
    // The list is collected in full before setToMany is called: if the third of three objects
    // fails the check, the first two are not related either. A null value gives an empty list.
    std::vector<NSManagedObject*> destinations;
    if (!value.isNull()) {
        auto* array = value.arrayPtr();
        if (!array) {
            ZDLogError("{}.{} takes an array of objects", st.entity->name(), key);
            return false;
        }
        for (auto& v : *array) {
            NSManagedObject* d = nullptr;
            if (!check(v, d)) return false;
            destinations.push_back(d);
        }
    }
    context->setToMany(*this, r, destinations);
    return true;
}

std::optional<std::string> NSManagedObject::stringForKey(std::string_view key) const { return valueForKey(key).asString(); }

// A stored 0 and a missing value read alike; valueForKey tells them apart. The same goes for
// doubleForKey and boolForKey.
std::int64_t NSManagedObject::integerForKey(std::string_view key) const { return valueForKey(key).asInteger().value_or(0); }

double NSManagedObject::doubleForKey(std::string_view key) const { return valueForKey(key).asDouble().value_or(0); }

bool NSManagedObject::boolForKey(std::string_view key) const { return valueForKey(key).asBool().value_or(false); }

std::optional<NSDate> NSManagedObject::dateForKey(std::string_view key) const { return valueForKey(key).asDate(); }

std::optional<NSData> NSManagedObject::dataForKey(std::string_view key) const {
    // The pointer from dataPtr leads into v, so the value is kept in a local until the data is
    // copied out.
    auto v = valueForKey(key);
    if (auto* d = v.dataPtr()) return *d;
    return std::nullopt;
}

std::shared_ptr<NSManagedObject> NSManagedObject::objectForKey(std::string_view key) const {
    return std::dynamic_pointer_cast<NSManagedObject>(valueForKey(key).object());
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObject::objectsForKey(std::string_view key) const {
    std::vector<std::shared_ptr<NSManagedObject>> out;
    // A value that is no array gives an empty list, and elements that are not stored objects are
    // skipped.
    auto v = valueForKey(key);
    if (auto* a = v.arrayPtr())
        for (auto& e : *a)
            if (auto o = std::dynamic_pointer_cast<NSManagedObject>(e.object())) out.push_back(std::move(o));
    return out;
}

bool NSManagedObject::setObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key) {
    return setValue(object ? Value(object) : Value(), key);
}

bool NSManagedObject::setObjectsForKey(const std::vector<std::shared_ptr<NSManagedObject>>& objects, std::string_view key) {
    ValueArray array;
    for (auto& o : objects) array.push_back(Value(o));
    return setValue(Value(std::move(array)), key);
}

namespace {
const NSRelationshipDescription* toManyRelationship(const ManagedObjectState& st, std::string_view key) {
    // Logs the wrong key itself, so add and remove just answer false on null.
    auto* r = st.entity ? st.entity->relationshipNamed(key) : nullptr;
    if (!r || !r->isToMany()) {
        ZDLogError("{} is not a to-many relationship of {}", key, st.entity ? st.entity->name() : "?");
        return nullptr;
    }
    return r;
}
}  // namespace

bool NSManagedObject::addObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key) {
    ObjectAccess access(state_);
    auto* r = toManyRelationship(state_, key);
    // A null object, a missing context or a deleted owner answers false without a log line of its
    // own.
    if (!r || !object || !access.context() || state_.deleted) return false;
    if (object->state_.context != state_.context || object->state_.entity != r->destinationEntity()) {
        ZDLogError("Cannot add that object to {}.{}", state_.entity->name(), key);
        return false;
    }
    // Firing comes first so that the edit is made on loaded values. True says that the request
    // went to the context, not that the list changed.
    access.context()->fire(*this);
    access.context()->addToMany(*this, *r, *object);
    return true;
}

bool NSManagedObject::removeObjectForKey(const std::shared_ptr<NSManagedObject>& object, std::string_view key) {
    ObjectAccess access(state_);
    auto* r = toManyRelationship(state_, key);
    if (!r || !object || !access.context() || state_.deleted) return false;
    // Unlike in addObjectForKey, the entity is not tested, and the answer is true even if the
    // object was not in the relationship.
    if (object->state_.context != state_.context) return false;
    access.context()->fire(*this);
    access.context()->removeFromMany(*this, *r, *object);
    return true;
}

std::string NSManagedObject::description() const {
    ObjectAccess access(state_);
    auto& st = state_;
    if (!st.entity) return "<NSManagedObject (no entity)>";
    // Nothing is fired, so describing a fault leaves it a fault. A deleted fault of an entity Card
    // reads "<Card ID fault deleted>", with its URI in place of ID.
    std::string out = "<" + st.entity->name() + " " + (st.objectID ? st.objectID->URIRepresentation() : "") +
                      (st.fault ? " fault" : "") + (st.deleted ? " deleted" : "") + ">";
    return out;
}
