/*
 * Builds, checks and reads an object model. Entities and properties are described through chained
 * setters that change nothing once the model is finalized; finalize() numbers the properties,
 * fills the name tables and ties relationships to their destinations and inverses. An entity's
 * lookups by name or slot rest on that work, so they come after it. The finalized flag is read
 * under the model's mutex, but the lists being built are not locked, so building belongs to one
 * thread at a time.
 */
#include "coredata/NSManagedObjectModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/Log.h"

// Works on ASCII bytes, at most 128 of them. The reserved prefix is refused in either case: "z_pk"
// fails, while "Z", "Zoo" and "a_z" pass.
bool isValidModelName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return !(name.size() >= 2 && (name[0] == 'Z' || name[0] == 'z') && name[1] == '_');
}

std::string_view attributeTypeName(NSAttributeType type) {
    switch (type) {
        case NSAttributeType::Integer16: return "int16";
        case NSAttributeType::Integer32: return "int32";
        case NSAttributeType::Integer64: return "int64";
        case NSAttributeType::Double: return "double";
        case NSAttributeType::Boolean: return "bool";
        case NSAttributeType::String: return "string";
        case NSAttributeType::Date: return "date";
        case NSAttributeType::Binary: return "binary";
        case NSAttributeType::Transformable: return "transformable";
    }
    return "?";
}

// ---- attributes and relationships

bool NSPropertyDescription::checkMutable() const {
    if (entity_->managedObjectModel().isFinalized()) {
        ZDLogError("The model is in use; {}.{} stays as it is", entity_->name(), name_);
        return false;
    }
    return true;
}

// A required number or boolean without a default starts at zero or false. An optional one stays
// null, and so does a required string, date, binary or transformable value, since only scalars
// have a zero to fall back on.
Value NSAttributeDescription::defaultValue() const {
    if (!defaultValue_.isNull() || optional_ || !isScalar()) return defaultValue_;
    switch (type_) {
        case NSAttributeType::Double: return Value(0.0);
        case NSAttributeType::Boolean: return Value(false);
        default: return Value(0);
    }
}

NSAttributeDescription& NSAttributeDescription::setOptional(bool optional) {
    if (checkMutable()) optional_ = optional;
    return *this;
}

NSAttributeDescription& NSAttributeDescription::setDefaultValue(Value value) {
    if (!checkMutable()) return *this;
    // The value is fitted to the type first, so 2.7 given for an integer attribute is kept as 2.
    // Null fits every type and clears the default; a value that does not fit leaves the earlier
    // default in place.
    auto coerced = coerce(value);
    if (coerced) defaultValue_ = std::move(*coerced);
    else ZDLogError("Default value of {}.{} does not fit its type", entity_->name(), name_);
    return *this;
}

NSAttributeDescription& NSAttributeDescription::setValueTransformerName(std::string name) {
    if (checkMutable()) transformerName_ = std::move(name);
    return *this;
}

bool NSAttributeDescription::isScalar() const {
    switch (type_) {
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64:
        case NSAttributeType::Double:
        case NSAttributeType::Boolean: return true;
        default: return false;
    }
}

// An empty optional means the value does not fit; an optional holding a null Value means null was
// given, which passes here even for a required attribute. Callers must tell the two apart.
std::optional<Value> NSAttributeDescription::coerce(const Value& value) const {
    if (value.isNull()) return Value();
    switch (type_) {
        case NSAttributeType::Integer16:
        case NSAttributeType::Integer32:
        case NSAttributeType::Integer64: {
            if (value.isInteger()) return value;
            if (value.isBool()) return Value(*value.boolPtr() ? 1 : 0);
            if (value.isDouble()) {
                double d = *value.doublePtr();
                // The bounds lie just inside the range of a 64-bit integer (about 9.22e18),
                // because casting a double from outside it is undefined. The cast drops the
                // fraction toward zero: -2.7 gives -2.
                if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
                return Value(static_cast<long long>(d));
            }
            return std::nullopt;
        }
        case NSAttributeType::Double:
            // NaN is refused, but infinity passes, unlike for the integer types.
            if (value.isNumber() && !std::isnan(*value.asDouble())) return Value(*value.asDouble());
            return std::nullopt;
        case NSAttributeType::Boolean:
            if (value.isNumber()) return Value(*value.asBool());
            return std::nullopt;
        case NSAttributeType::String:
            if (value.isString()) return value;
            return std::nullopt;
        case NSAttributeType::Date:
            if (value.isDate() && !std::isnan(value.datePtr()->timeIntervalSinceReferenceDate())) return value;
            return std::nullopt;
        case NSAttributeType::Binary:
            if (value.isData()) return value;
            return std::nullopt;
        case NSAttributeType::Transformable: return value;
    }
    return std::nullopt;
}

NSRelationshipDescription& NSRelationshipDescription::setInverse(std::string inverseName) {
    if (checkMutable()) inverseName_ = std::move(inverseName);
    return *this;
}

NSRelationshipDescription& NSRelationshipDescription::setToMany(bool toMany) {
    if (checkMutable()) {
        toMany_ = toMany;
        // Order has no meaning for a to-one relationship, and setOrdered() keeps the same rule
        // from its side. On a to-one relationship setToMany(true) therefore has to come before
        // setOrdered(true), or the request for order is dropped without a log.
        if (!toMany) ordered_ = false;
    }
    return *this;
}

NSRelationshipDescription& NSRelationshipDescription::setOrdered(bool ordered) {
    if (checkMutable()) ordered_ = ordered && toMany_;
    return *this;
}

NSRelationshipDescription& NSRelationshipDescription::setDeleteRule(NSDeleteRule rule) {
    if (checkMutable()) deleteRule_ = rule;
    return *this;
}

NSRelationshipDescription& NSRelationshipDescription::setOptional(bool optional) {
    if (checkMutable()) optional_ = optional;
    return *this;
}

// ---- entities

bool NSEntityDescription::checkMutable(std::string_view what) const {
    if (model_->isFinalized()) {
        ZDLogError("Entity {} is in use; cannot add {}", name_, what);
        return false;
    }
    return true;
}

NSAttributeDescription& NSEntityDescription::addAttribute(std::string name, NSAttributeType type) {
    checkMutable(name);
    // Each property sits behind its own pointer, so the reference returned for chaining stays
    // valid as the vector grows. Bad or repeated names are not looked at here; finalize() reports
    // them.
    attributes_.push_back(std::unique_ptr<NSAttributeDescription>(new NSAttributeDescription(this, std::move(name), type)));
    return *attributes_.back();
}

NSRelationshipDescription& NSEntityDescription::addRelationship(std::string name, std::string destinationEntity) {
    checkMutable(name);
    relationships_.push_back(std::unique_ptr<NSRelationshipDescription>(
        new NSRelationshipDescription(this, std::move(name), std::move(destinationEntity))));
    return *relationships_.back();
}

void NSEntityDescription::setManagedObjectFactory(Factory factory) {
    if (checkMutable("a class")) factory_ = std::move(factory);
}

const NSAttributeDescription* NSEntityDescription::attributeNamed(std::string_view name) const {
    auto* p = propertyNamed(name);
    // Slots run through the attributes first and then the relationships, so the slot tells which
    // type the property has and makes the cast correct. With 3 attributes, slots 0 to 2 are
    // attributes and slot 3 is the first relationship.
    return p && p->slot() < attributes_.size() ? static_cast<const NSAttributeDescription*>(p) : nullptr;
}

const NSRelationshipDescription* NSEntityDescription::relationshipNamed(std::string_view name) const {
    auto* p = propertyNamed(name);
    return p && p->slot() >= attributes_.size() ? static_cast<const NSRelationshipDescription*>(p) : nullptr;
}

const NSPropertyDescription* NSEntityDescription::propertyNamed(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

const NSPropertyDescription& NSEntityDescription::propertyAtSlot(std::size_t slot) const {
    if (slot < attributes_.size()) return *attributes_[slot];
    // The slot is not checked: it must be below the number of attributes and relationships
    // together.
    return *relationships_[slot - attributes_.size()];
}

std::shared_ptr<NSManagedObject> NSEntityDescription::makeObject() const {
    if (factory_) {
        if (auto o = factory_()) return o;
        ZDLogError("The class of entity {} made no object; using NSManagedObject", name_);
    }
    return std::make_shared<NSManagedObject>();
}

const NSEntityDescription* NSEntityDescription::entityForName(std::string_view name,
                                                              const NSManagedObjectContext& context) {
    // The answer points into the model, and this shared pointer ends on return, so the caller
    // relies on the context or another owner keeping the model alive.
    auto model = context.managedObjectModel();
    return model ? model->entityNamed(name) : nullptr;
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForName(
    std::string_view name, const std::shared_ptr<NSManagedObjectContext>& context) {
    if (!context) {
        ZDLogError("Cannot insert an object of entity {} without a context", name);
        return nullptr;
    }
    auto* entity = entityForName(name, *context);
    if (!entity) {
        ZDLogError("The model has no entity named {}", name);
        return nullptr;
    }
    return context->insertNewObject(*entity);
}

// ---- the model

void NSManagedObjectModel::setVersion(int version) {
    if (isFinalized()) {
        ZDLogError("The model is in use; its version stays {}", version_);
        return;
    }
    version_ = version;
}

NSEntityDescription& NSManagedObjectModel::addEntity(std::string name) {
    auto e = std::unique_ptr<NSEntityDescription>(new NSEntityDescription(this, std::move(name)));
    auto& ref = *e;
    if (isFinalized()) {
        // Kept aside so the caller's reference stays valid; the model in use does not change.
        ZDLogError("The model is in use; entity {} is not added", ref.name());
        std::lock_guard lock(mutex_);
        rejected_.push_back(std::move(e));
    } else {
        entities_.push_back(std::move(e));
    }
    return ref;
}

const NSEntityDescription* NSManagedObjectModel::entityNamed(std::string_view name) const {
    // finalize() holds the mutex for its whole run, so once this answers true byName_ is complete
    // and can be read without the lock. Before that the table is empty and the list is searched
    // instead.
    if (isFinalized()) {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : it->second;
    }
    for (auto& e : entities_)
        if (e->name() == name) return e.get();
    return nullptr;
}

bool NSManagedObjectModel::isFinalized() const {
    std::lock_guard lock(mutex_);
    return finalized_;
}

bool NSManagedObjectModel::finalize(NSError* error) {
    // Held to the end, and the mutex is not recursive, so nothing below may call isFinalized(),
    // entityNamed() or a checked setter; the code reads byName_ and the private fields directly.
    std::lock_guard lock(mutex_);
    if (!finalized_) {
        // Set before the checks, so a model that fails them is closed to changes as well, and
        // later calls skip to the stored result.
        finalized_ = true;
        auto fail = [&](std::string why) {
            // Each failure replaces the one before, so the caller gets the last problem found, not
            // the first.
            finalizeError_ = NSError(std::string(NSCocoaErrorDomain), NSCoreDataError, "Invalid object model: " + why);
        };
        std::set<std::string, std::less<>> entityNames;
        for (auto& e : entities_) {
            if (!isValidModelName(e->name_)) fail("bad entity name \"" + e->name_ + "\"");
            else if (!entityNames.insert(e->name_).second) fail("entity " + e->name_ + " declared twice");
            // Every entity is entered before any relationship is looked at, so a relationship may
            // lead to an entity declared later.
            byName_[e->name_] = e.get();
        }
        for (auto& e : entities_) {
            std::size_t slot = 0;
            for (auto& a : e->attributes_) {
                a->slot_ = slot++;
                if (!isValidModelName(a->name_)) fail("bad property name \"" + e->name_ + "." + a->name_ + "\"");
                else if (!e->byName_.emplace(a->name_, a.get()).second)
                    fail("property " + e->name_ + "." + a->name_ + " declared twice");
                if (a->attributeType() == NSAttributeType::Transformable && a->valueTransformerName().empty())
                    fail("transformable attribute " + e->name_ + "." + a->name_ + " names no value transformer");
            }
            for (auto& r : e->relationships_) {
                r->slot_ = slot++;
                // Attributes and relationships share the entity's byName_, so the two kinds cannot
                // use the same name within one entity.
                if (!isValidModelName(r->name_)) fail("bad property name \"" + e->name_ + "." + r->name_ + "\"");
                else if (!e->byName_.emplace(r->name_, r.get()).second)
                    fail("property " + e->name_ + "." + r->name_ + " declared twice");
                auto it = byName_.find(r->destinationName_);
                if (it == byName_.end()) {
                    fail("relationship " + e->name_ + "." + r->name_ + " leads to unknown entity " + r->destinationName_);
                    continue;
                }
                r->destination_ = it->second;
            }
        }
        // Runs only when nothing has failed so far: destination_ is then set for every
        // relationship, and relationshipNamed() has the names and slots it needs from the pass
        // above.
        if (!finalizeError_) {
            for (auto& e : entities_) {
                for (auto& r : e->relationships_) {
                    if (r->inverseName_.empty()) continue;
                    auto* inv = r->destination_->relationshipNamed(r->inverseName_);
                    if (!inv) {
                        fail("inverse " + r->destinationName_ + "." + r->inverseName_ + " of " + e->name_ + "." +
                             r->name_ + " does not exist");
                        continue;
                    }
                    // Both sides have to name each other. If Folder.items gives "folder" of Item
                    // as its inverse, Item.folder must give "items" and lead to Folder. A
                    // relationship may be its own inverse: Person.friend with inverse "friend" and
                    // destination Person passes.
                    if (inv->inverseName_ != r->name_ || inv->destination_ != e.get()) {
                        fail("relationships " + e->name_ + "." + r->name_ + " and " + r->destinationName_ + "." +
                             inv->name_ + " are not each other's inverse");
                        continue;
                    }
                    r->inverse_ = inv;
                }
            }
        }
    }
    if (finalizeError_ && error) *error = *finalizeError_;
    return !finalizeError_;
}

// Entities are sorted so that the order of adding them does not matter, but properties keep
// theirs, so swapping two attributes changes the text. Optional flags, defaults, ordering,
// inverses and delete rules are left out, so changing only those does not. An entity Note with a
// string title and a to-one folder gives three tab-separated lines: E Note, then A title string,
// then R folder Folder one.
std::string NSManagedObjectModel::schemaDescription() const {
    std::vector<const NSEntityDescription*> sorted;
    for (auto& e : entities_) sorted.push_back(e.get());
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    std::string out;
    for (auto* e : sorted) {
        out += "E\t" + e->name() + "\n";
        for (auto& a : e->attributes())
            out += "A\t" + a->name() + "\t" + std::string(attributeTypeName(a->attributeType())) + "\n";
        for (auto& r : e->relationships())
            out += "R\t" + r->name() + "\t" + r->destinationEntityName() + "\t" + (r->isToMany() ? "many" : "one") + "\n";
    }
    return out;
}
