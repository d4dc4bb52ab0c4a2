// The object graph of a context: registering and loading objects, recording changes, keeping inverse
// relationships in step, delete rules, rollback, and taking in a child's changes.
#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "coredata/ContextImpl.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/SQLiteStore.h"
#include "foundation/Log.h"

std::uint64_t nextObjectStamp() {
    // One counter serves all contexts in the process, so a stamp copied from a parent into a child
    // can be compared for equality later. Relaxed order is enough, because only uniqueness matters
    // and the counter publishes no other data.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

NSError coreDataError(long code, std::string description) {
    return NSError(std::string(NSCocoaErrorDomain), code, std::move(description));
}

// ---- object sets

bool ObjectSet::add(const NSManagedObjectPtr& object) {
    // index_ maps each object to its position in order_, which keeps the order of insertion. Null
    // and objects already held are refused.
    if (!object || index_.count(object.get())) return false;
    index_.emplace(object.get(), order_.size());
    order_.push_back(object);
    return true;
}

bool ObjectSet::remove(const NSManagedObject* object) {
    auto it = index_.find(object);
    if (it == index_.end()) return false;
    // Leaves a null hole instead of shifting the vector, so the positions stored in index_ for the
    // other objects stay right.
    order_[it->second] = nullptr;
    index_.erase(it);
    // Compacts once more than half of a vector longer than 32 is holes. With 40 positions and 19
    // objects, 38 < 40 holds, so the survivors move up in their old order and get new positions;
    // with 20 objects nothing moves.
    if (order_.size() > 32 && index_.size() * 2 < order_.size()) {
        std::vector<NSManagedObjectPtr> kept;
        kept.reserve(index_.size());
        for (auto& o : order_)
            if (o) {
                index_[o.get()] = kept.size();
                kept.push_back(std::move(o));
            }
        order_ = std::move(kept);
    }
    return true;
}

// Returns a separate vector of shared pointers, so a caller can change the set while walking the
// result.
std::vector<NSManagedObjectPtr> ObjectSet::items() const {
    std::vector<NSManagedObjectPtr> out;
    out.reserve(index_.size());
    for (auto& o : order_)
        if (o) out.push_back(o);
    return out;
}

void ObjectSet::clear() {
    order_.clear();
    index_.clear();
}

// ---- slots

bool slotsEqual(const PropertySlot& a, const PropertySlot& b, bool orderMatters) {
    if (!(a.value == b.value)) return false;
    if (a.refs.size() != b.refs.size()) return false;
    if (orderMatters || a.refs.size() < 2) {
        for (std::size_t i = 0; i < a.refs.size(); ++i)
            if (a.refs[i] != b.refs[i]) return false;
        return true;
    }
    // The sizes are equal by now, so finding each identifier of b in a proves the same set,
    // provided neither list repeats an identifier. rawAdd keeps that rule by refusing repeats.
    std::unordered_set<const NSManagedObjectID*> set;
    for (auto& r : a.refs) set.insert(r.get());
    for (auto& r : b.refs)
        if (!set.count(r.get())) return false;
    return true;
}

namespace {
// Only an unordered to-many relationship ignores position; attributes and to-one relationships
// take the direct comparison.
bool orderMatters(const NSEntityDescription& entity, std::size_t slot) {
    if (entity.isAttributeSlot(slot)) return true;
    auto& r = static_cast<const NSRelationshipDescription&>(entity.propertyAtSlot(slot));
    return !r.isToMany() || r.isOrdered();
}

bool containsRef(const std::vector<NSManagedObjectIDPtr>& refs, const NSManagedObjectID* id) {
    for (auto& r : refs)
        if (r.get() == id) return true;
    return false;
}
}  // namespace

bool ManagedObjectState::slotChanged(std::size_t slot) const {
    // Without a committed copy nothing has changed, because willChange makes that copy before the
    // first write. A slot set back to its committed content counts as unchanged, even though the
    // object is still listed in changed.
    if (!committed || slot >= values.size() || slot >= committed->size()) return false;
    return !slotsEqual(values[slot], (*committed)[slot], orderMatters(*entity, slot));
}

bool ManagedObjectState::hasChangedValues() const {
    if (!committed) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (slotChanged(i)) return true;
    return false;
}

bool ManagedObjectState::hasChangedAttributes() const {
    if (!committed) return false;
    // Relies on attribute slots being numbered from 0, ahead of the relationship slots.
    for (std::size_t i = 0; i < entity->attributes().size() && i < values.size(); ++i)
        if (slotChanged(i)) return true;
    return false;
}

// ---- registering and loading

NSManagedObjectPtr NSManagedObjectContext::Impl::registerObject(const NSEntityDescription& entity,
                                                                const NSManagedObjectIDPtr& objectID) {
    auto object = entity.makeObject();
    auto& st = object->state();
    st.entity = &entity;
    st.objectID = objectID;
    st.context = self;
    // Filled at the first registration, because shared_from_this cannot be used while the context
    // is still being constructed.
    if (selfRef.expired()) selfRef = std::static_pointer_cast<NSManagedObjectContext>(self->shared_from_this());
    st.contextRef = selfRef;
    // The key is the identifier's address, so look-ups need the same identifier object, not an
    // equal one. The objectID held in the state keeps that address alive.
    registered[objectID.get()] = object;
    // A primary key of 0 names no row, so such an object gets no byRow entry.
    if (auto pk = objectID->primaryKey()) byRow[&entity][pk] = object.get();
    return object;
}

// Ends the object's membership of this context. With its context pointer null, a later detach or
// deleteObject on it returns at once.
void NSManagedObjectContext::Impl::detach(NSManagedObject& object) {
    auto& st = object.state();
    if (st.context != self) return;
    ++contentChanges;
    st.context = nullptr;
    st.contextRef.reset();
    st.inserted = false;
    st.deleted = false;
    st.committed.reset();
    inserted.remove(&object);
    deleted.remove(&object);
    changed.remove(&object);
    if (auto pk = st.objectID->primaryKey()) {
        auto it = byRow.find(st.entity);
        if (it != byRow.end()) it->second.erase(pk);
    }
    // Erased last, since the map's pointer may be the one keeping the object alive while its state
    // is read above.
    registered.erase(st.objectID.get());
}

// Reads no data: an unknown identifier gets a registered fault, and fire loads its values when
// they are needed. A non-null result is therefore no proof that the row exists.
NSManagedObjectPtr NSManagedObjectContext::Impl::objectForID(const NSManagedObjectIDPtr& objectID) {
    if (!objectID) return nullptr;
    auto it = registered.find(objectID.get());
    if (it != registered.end()) return it->second;
    auto object = registerObject(objectID->entity(), objectID);
    object->state().fault = true;
    return object;
}

bool NSManagedObjectContext::Impl::loadFromSource(const NSManagedObjectIDPtr& objectID, ObjectSnapshot& out,
                                                  std::int64_t& rowVersion, bool& found, NSError* error) {
    // The two answers are separate: a false return means the read failed, while true with found
    // left false means that nothing exists under this identifier.
    found = false;
    out.objectID = objectID;
    if (parent) {
        bool ok = false;
        auto& p = parent->impl();
        // The parent's objects are touched only inside its own block. The call waits, so the
        // captured references stay valid. rowVersion is not set on this path; a child follows its
        // parent by the stamps in the snapshot instead.
        parent->performBlockAndWait([&] { ok = p.snapshotForID(objectID, out, found, error); });
        return ok;
    }
    if (objectID->isTemporaryID()) return true;  // never written: nothing underneath
    if (!coordinator) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return false;
    }
    // This object lives to the end of the function, so it spans both the store look-up and the row
    // read.
    auto lock = coordinator->lockStore();
    auto* store = coordinator->sqliteStore();
    if (!store) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return false;
    }
    return store->loadRow(objectID->entity(), objectID->primaryKey(), out.values, rowVersion, found, error);
}

bool NSManagedObjectContext::Impl::fire(NSManagedObject& object) {
    auto& st = object.state();
    // A loaded object is not read again, and one whose load failed keeps answering false without
    // another attempt, because the fault flag is cleared in both cases.
    if (!st.fault) return !st.unfulfillable;
    ObjectSnapshot snap;
    std::int64_t version = 0;
    bool found = false;
    NSError error;
    bool ok = loadFromSource(st.objectID, snap, version, found, &error);
    st.fault = false;
    if (!ok || !found) {
        if (!ok) ZDLogError("Cannot load {}: {}", st.objectID->description(), error.localizedDescription());
        else ZDLogError("The object {} no longer exists", st.objectID->description());
        st.unfulfillable = true;
        // Gives the object one empty slot per property, so callers can still index its values
        // after a failed load.
        st.values.assign(st.entity->propertyCount(), PropertySlot{});
        return false;
    }
    st.values = std::move(snap.values);
    st.values.resize(st.entity->propertyCount());
    st.rowVersion = version;
    // The base pair remembers the version of the source that these values came from, while the two
    // new stamps identify this context's own version.
    st.baseStamp = snap.stamp;
    st.baseRevision = snap.revision;
    st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    return true;
}

// Carries this context's attributeStamp and revision, which become baseStamp and baseRevision in
// the context that receives the snapshot. The values are copied as they stand, so a fault must be
// fired first.
ObjectSnapshot NSManagedObjectContext::Impl::snapshotOf(NSManagedObject& object) {
    auto& st = object.state();
    ObjectSnapshot s;
    s.objectID = st.objectID;
    s.values = st.values;
    s.stamp = st.attributeStamp;
    s.revision = st.revision;
    return s;
}

// Serves a child's loadFromSource. Values come from this context's live object, unsaved changes
// included; an object not registered here is fetched from the source below, which may be a further
// parent.
bool NSManagedObjectContext::Impl::snapshotForID(const NSManagedObjectIDPtr& objectID, ObjectSnapshot& out,
                                                 bool& found, NSError* error) {
    found = false;
    auto it = registered.find(objectID.get());
    if (it != registered.end()) {
        auto& object = *it->second;
        // An object deleted here counts as not found even before the deletion is saved, and the
        // call itself succeeds.
        if (object.state().deleted) return true;
        if (!fire(object)) return true;
        out = snapshotOf(object);
        found = true;
        return true;
    }
    ObjectSnapshot loaded;
    std::int64_t version = 0;
    if (!loadFromSource(objectID, loaded, version, found, error)) return false;
    if (!found) return true;
    // Registered here too, so that the child's copy and this context's object share one version.
    auto object = registerObject(objectID->entity(), objectID);
    auto& st = object->state();
    st.values = std::move(loaded.values);
    st.values.resize(st.entity->propertyCount());
    st.rowVersion = version;
    st.baseStamp = loaded.stamp;
    st.baseRevision = loaded.revision;
    st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    // Taken from the new object and not from loaded, so the child receives this context's stamps
    // rather than those of the source beneath.
    out = snapshotOf(*object);
    return true;
}

// Brings a snapshot into this context: it registers an unknown object, fills a fault or refreshes
// an outdated copy, and leaves an object with local work alone.
NSManagedObjectPtr NSManagedObjectContext::Impl::adopt(const ObjectSnapshot& snapshot) {
    auto it = registered.find(snapshot.objectID.get());
    NSManagedObjectPtr object;
    if (it == registered.end()) {
        object = registerObject(snapshot.objectID->entity(), snapshot.objectID);
    } else {
        object = it->second;
        auto& st = object->state();
        if (st.deleted || st.inserted) return object;
        if (!st.fault) {
            // An equal revision means the copy is current. A locally edited copy keeps its values
            // and also its old base stamps, so it is not passed off as based on the newer version.
            if (st.baseRevision == snapshot.revision || st.hasChangedValues()) return object;
            notifyUpdated.add(object);  // a stale, unchanged copy takes the parent's values
            ++contentChanges;
        }
    }
    auto& st = object->state();
    st.fault = false;
    st.unfulfillable = false;
    st.values = snapshot.values;
    st.values.resize(st.entity->propertyCount());
    // A committed copy can still exist here when values were edited and then set back; it
    // describes the replaced values, so it goes too.
    st.committed.reset();
    changed.remove(object.get());
    st.baseStamp = snapshot.stamp;
    st.baseRevision = snapshot.revision;
    st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    return object;
}

// ---- changes

void NSManagedObjectContext::Impl::willChange(NSManagedObject& object, std::size_t slot) {
    auto& st = object.state();
    // Must run before the slot is written. Only the first change takes the copy, so committed
    // keeps the state from before all edits, which is what slotChanged compares with and rollback
    // restores.
    if (!st.committed) st.committed = std::make_unique<SlotVector>(st.values);
    auto ptr = std::static_pointer_cast<NSManagedObject>(object.shared_from_this());
    changed.add(ptr);
    ++contentChanges;
    // Conflict checks read attributeStamp, so a relationship edit, which often comes only from
    // keeping an inverse in step, does not cause a conflict. revision moves with every change.
    if (st.entity->isAttributeSlot(slot)) st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    notifyUpdated.add(ptr);
    scheduleProcessing();
}

void NSManagedObjectContext::Impl::setAttribute(NSManagedObject& object, std::size_t slot, Value value) {
    auto& st = object.state();
    // The kind is compared too, so a value that equals the old one but has another kind is still
    // stored. The slot is indexed directly, so the object must be loaded before the call.
    if (st.values[slot].value == value && st.values[slot].value.kind() == value.kind()) return;
    willChange(object, slot);
    st.values[slot].value = std::move(value);
}

// Changes this side only; the callers bring the inverse into line. A null ref empties the slot,
// and setting what is already there records no change.
void NSManagedObjectContext::Impl::rawSetToOne(NSManagedObject& object, std::size_t slot, const NSManagedObjectIDPtr& ref) {
    auto& refs = object.state().values[slot].refs;
    if (ref ? (refs.size() == 1 && refs[0] == ref) : refs.empty()) return;
    willChange(object, slot);
    refs.clear();
    if (ref) refs.push_back(ref);
}

void NSManagedObjectContext::Impl::rawAdd(NSManagedObject& object, std::size_t slot, const NSManagedObjectIDPtr& ref) {
    auto& refs = object.state().values[slot].refs;
    // Keeps the list free of repeats, and does so before willChange, so a repeated add does not
    // mark the object as changed.
    if (containsRef(refs, ref.get())) return;
    willChange(object, slot);
    refs.push_back(ref);
}

void NSManagedObjectContext::Impl::rawRemove(NSManagedObject& object, std::size_t slot, const NSManagedObject* target) {
    auto& refs = object.state().values[slot].refs;
    auto* id = target->state().objectID.get();
    auto it = std::find_if(refs.begin(), refs.end(), [&](auto& r) { return r.get() == id; });
    if (it == refs.end()) return;
    willChange(object, slot);
    refs.erase(it);
}

// Updates the destination after the owner's own slot has been written. It uses the raw setters,
// which touch one side each, so the two sides do not call each other back.
void NSManagedObjectContext::Impl::linkInverse(NSManagedObject& owner, const NSRelationshipDescription& relationship,
                                               NSManagedObject& destination) {
    auto* inverse = relationship.inverseRelationship();
    if (!inverse) return;
    // The destination may be a fault, whose list is not loaded; it has to be read before it can be
    // compared or edited.
    fire(destination);
    auto& ownerID = owner.state().objectID;
    if (inverse->isToMany()) {
        rawAdd(destination, inverse->slot(), ownerID);
        return;
    }
    auto& refs = destination.state().values[inverse->slot()].refs;
    if (!refs.empty() && refs[0] == ownerID) return;
    if (!refs.empty()) {
        // A one-to-one or many-to-one partner is taken away from its previous owner.
        auto previous = objectForID(refs[0]);
        // Example: book B moves from shelf S1 to S2. S2 already lists B while B still points to
        // S1, so B is taken out of S1's list here, and then B's own slot is set to S2. Without
        // this step both shelves would list B.
        fire(*previous);
        if (relationship.isToMany()) rawRemove(*previous, relationship.slot(), &destination);
        else rawSetToOne(*previous, relationship.slot(), nullptr);
    }
    rawSetToOne(destination, inverse->slot(), ownerID);
}

void NSManagedObjectContext::Impl::unlinkInverse(NSManagedObject& owner, const NSRelationshipDescription& relationship,
                                                 NSManagedObject& destination) {
    auto* inverse = relationship.inverseRelationship();
    if (!inverse) return;
    fire(destination);
    if (inverse->isToMany()) {
        rawRemove(destination, inverse->slot(), &owner);
        return;
    }
    auto& refs = destination.state().values[inverse->slot()].refs;
    // Cleared only while it still names this owner, so a destination that already belongs to
    // another object keeps its new link.
    if (!refs.empty() && refs[0] == owner.state().objectID) rawSetToOne(destination, inverse->slot(), nullptr);
}

void NSManagedObjectContext::Impl::setToOne(NSManagedObject& object, const NSRelationshipDescription& relationship,
                                            NSManagedObject* destination) {
    auto slot = relationship.slot();
    auto& refs = object.state().values[slot].refs;
    if (destination ? (refs.size() == 1 && refs[0] == destination->state().objectID) : refs.empty()) return;
    if (!refs.empty()) {
        // Fetched before the slot is cleared, because refs is a live reference into the object's
        // values and is empty afterwards.
        auto current = objectForID(refs[0]);
        rawSetToOne(object, slot, nullptr);
        unlinkInverse(object, relationship, *current);
    }
    if (destination) {
        rawSetToOne(object, slot, destination->state().objectID);
        linkInverse(object, relationship, *destination);
    }
}

void NSManagedObjectContext::Impl::addToMany(NSManagedObject& object, const NSRelationshipDescription& relationship,
                                             NSManagedObject& destination) {
    auto slot = relationship.slot();
    // Ends early when the link exists, so the same link arriving from its other side has no
    // further effect.
    if (containsRef(object.state().values[slot].refs, destination.state().objectID.get())) return;
    rawAdd(object, slot, destination.state().objectID);
    linkInverse(object, relationship, destination);
}

void NSManagedObjectContext::Impl::removeFromMany(NSManagedObject& object, const NSRelationshipDescription& relationship,
                                                  NSManagedObject& destination) {
    auto slot = relationship.slot();
    if (!containsRef(object.state().values[slot].refs, destination.state().objectID.get())) return;
    rawRemove(object, slot, &destination);
    unlinkInverse(object, relationship, destination);
}

void NSManagedObjectContext::Impl::setToMany(NSManagedObject& object, const NSRelationshipDescription& relationship,
                                             const std::vector<NSManagedObject*>& destinations) {
    auto slot = relationship.slot();
    std::unordered_set<const NSManagedObjectID*> wanted;
    std::vector<NSManagedObjectIDPtr> order;
    // Repeats are dropped at their later positions: [a, b, a] gives the order [a, b].
    for (auto* d : destinations)
        if (wanted.insert(d->state().objectID.get()).second) order.push_back(d->state().objectID);
    // A copy, because removeFromMany erases from the live list during the loop.
    auto current = object.state().values[slot].refs;
    for (auto& ref : current)
        if (!wanted.count(ref.get())) removeFromMany(object, relationship, *objectForID(ref));
    for (auto* d : destinations) addToMany(object, relationship, *d);
    // Additions go to the end, so an ordered relationship needs a final arrangement. From [a, b]
    // to a wanted [c, a], the steps above give [a, c], and reorder turns that into [c, a].
    if (relationship.isOrdered()) reorder(object, slot, order);
}

void NSManagedObjectContext::Impl::reorder(NSManagedObject& object, std::size_t slot,
                                           const std::vector<NSManagedObjectIDPtr>& order) {
    auto& refs = object.state().values[slot].refs;
    if (refs == order) return;
    std::unordered_set<const NSManagedObjectID*> have;
    for (auto& r : refs) have.insert(r.get());
    // Rearranges only when both lists hold the same objects. For a list [a, b] and an order [b, c]
    // the sizes agree but c is not held, so the list stays as it is.
    if (have.size() != order.size()) return;
    for (auto& r : order)
        if (!have.count(r.get())) return;
    willChange(object, slot);
    refs = order;
}

// ---- inserting, deleting, rolling back

NSManagedObjectPtr NSManagedObjectContext::Impl::insertNew(const NSEntityDescription& entity) {
    auto model = this->model();
    // Compared by address, so an entity of the same name from another model is refused as well.
    if (!model || model->entityNamed(entity.name()) != &entity) {
        ZDLogError("Entity {} is not of this context's model", entity.name());
        return nullptr;
    }
    auto id = std::make_shared<NSManagedObjectID>(NSManagedObjectID::Token(), model, &entity, 0, std::string());
    auto object = registerObject(entity, id);
    auto& st = object->state();
    st.values.resize(entity.propertyCount());
    // Defaults are written straight into the slots without willChange, so a new object has no
    // committed copy until its first edit.
    for (auto& a : entity.attributes()) st.values[a->slot()].value = a->defaultValue();
    st.inserted = true;
    st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    inserted.add(object);
    notifyInserted.add(object);
    ++contentChanges;
    scheduleProcessing();
    return object;
}

void NSManagedObjectContext::Impl::deleteObject(NSManagedObject& object) {
    auto& st = object.state();
    if (st.context != self || st.deleted) return;
    // The delete rules walk the relationship lists, which a fault does not have in memory yet.
    fire(object);
    auto ptr = std::static_pointer_cast<NSManagedObject>(object.shared_from_this());
    bool wasInserted = st.inserted;
    st.deleted = true;  // before the rules run, so cycles stop here
    ++contentChanges;
    st.attributeStamp = nextObjectStamp();
    st.revision = nextObjectStamp();
    // A new object has nothing stored to delete, so it is left out of deleted, though the deletion
    // is still announced.
    if (!wasInserted) deleted.add(ptr);
    notifyDeleted.add(ptr);
    scheduleProcessing();

    for (auto& r : st.entity->relationships()) {
        auto rule = r->deleteRule();
        // Both rules leave the references in place. For Deny that is needed: validateForSave reads
        // them later to decide whether the delete may go through.
        if (rule == NSDeleteRule::NoAction || rule == NSDeleteRule::Deny) continue;
        // A copy, because unlinking or a cascade can edit this object's own lists during the loop.
        auto refs = st.values[r->slot()].refs;
        for (auto& ref : refs) {
            auto destination = objectForID(ref);
            // Every rule that gets this far clears the link back. Under Cascade, a folder F with
            // notes N1 and N2 goes like this: N1 loses its link to F and is deleted, then N2
            // likewise, and F's own list is emptied after both.
            unlinkInverse(object, *r, *destination);
            if (rule == NSDeleteRule::Cascade) deleteObject(*destination);
        }
        if (!refs.empty()) {
            // Called before clearing, so the old list is kept in committed and rollback can bring
            // it back.
            willChange(object, r->slot());
            st.values[r->slot()].refs.clear();
        }
    }
    // An object that never left this context simply goes.
    if (wasInserted) detach(object);
}

void NSManagedObjectContext::Impl::rollback() {
    ++contentChanges;
    // New objects go first: detach also takes them out of changed, so the next loop restores only
    // objects that existed before. items() returns a copy, which lets detach edit the set
    // meanwhile.
    for (auto& o : inserted.items()) {
        detach(*o);
        notifyDeleted.add(o);
    }
    for (auto& o : changed.items()) {
        auto& st = o->state();
        if (st.context != self) continue;
        if (st.committed) {
            // Also brings back the lists that delete rules emptied, since those edits went through
            // willChange.
            st.values = std::move(*st.committed);
            st.committed.reset();
        }
        st.attributeStamp = nextObjectStamp();
        st.revision = nextObjectStamp();
        notifyUpdated.add(o);
    }
    for (auto& o : deleted.items()) {
        // Only the flag is left to reset, as the loop above has restored the values. The object is
        // announced as inserted because it comes back into view.
        o->state().deleted = false;
        notifyInserted.add(o);
    }
    inserted.clear();
    changed.clear();
    deleted.clear();
    scheduleProcessing();
}

std::vector<std::size_t> NSManagedObjectContext::Impl::changedSlots(const NSManagedObject& object) const {
    std::vector<std::size_t> out;
    auto& st = object.state();
    // Slots come out in ascending order, and one set back to its committed content is left out. An
    // object without a committed copy gives an empty list.
    for (std::size_t i = 0; i < st.values.size(); ++i)
        if (st.slotChanged(i)) out.push_back(i);
    return out;
}

// Checks Deny rules on deleted objects first, then mandatory properties on inserted and changed
// ones. It stops at the first failure, so the error describes that one only.
bool NSManagedObjectContext::Impl::validateForSave(NSError* error) {
    for (auto& o : deleted.items()) {
        auto& st = o->state();
        for (auto& r : st.entity->relationships()) {
            if (r->deleteRule() != NSDeleteRule::Deny) continue;
            for (auto& ref : st.values[r->slot()].refs) {
                auto destination = objectForID(ref);
                // A Deny rule is met when the objects still held are deleted in the same save.
                if (destination->state().deleted) continue;
                if (error) {
                    *error = coreDataError(NSValidationRelationshipDeniedDeleteError,
                                           st.entity->name() + "." + r->name() + " still holds objects; the delete is denied");
                    error->userInfo[std::string(NSValidationKeyErrorKey)] = Value(r->name());
                    error->userInfo[std::string(NSValidationObjectErrorKey)] = Value(o);
                }
                return false;
            }
        }
    }
    auto check = [&](const NSManagedObjectPtr& o) {
        auto& st = o->state();
        // An object that is deleted or no longer belongs to this context is not going to be
        // written, so its properties need not be complete.
        if (st.deleted || st.context != self) return true;
        for (std::size_t i = 0; i < st.entity->propertyCount(); ++i) {
            auto& p = st.entity->propertyAtSlot(i);
            if (p.isOptional()) continue;
            bool isAttribute = st.entity->isAttributeSlot(i);
            bool missing = isAttribute ? st.values[i].value.isNull() : st.values[i].refs.empty();
            if (!missing) continue;
            // An empty mandatory to-many relationship passes; only a null attribute or an empty
            // to-one relationship counts as missing.
            if (!isAttribute && static_cast<const NSRelationshipDescription&>(p).isToMany()) continue;
            if (error) {
                *error = coreDataError(NSValidationMissingMandatoryPropertyError,
                                       st.entity->name() + "." + p.name() + " is required");
                error->userInfo[std::string(NSValidationKeyErrorKey)] = Value(p.name());
                error->userInfo[std::string(NSValidationObjectErrorKey)] = Value(o);
            }
            return false;
        }
        return true;
    };
    for (auto& o : inserted.items())
        if (!check(o)) return false;
    for (auto& o : changed.items())
        if (!check(o)) return false;
    return true;
}

// ---- a child's save, taken in

bool NSManagedObjectContext::Impl::applyChildChanges(const ChildChanges& changes, NSMergePolicyType policy,
                                                     std::unordered_map<const NSManagedObjectID*, ObjectSnapshot>& results,
                                                     NSError* error) {
    // Conflicts first: nothing is applied when the save fails.
    ValueArray conflicts;
    // A lost object fails the save under any policy, because there is nothing left to merge into.
    // Other conflicts fail it only under the Error policy.
    bool lost = false;
    for (auto& u : changes.updated) {
        auto object = objectForID(u.objectID);
        if (!fire(*object)) {
            // Deleted here and saved: the child changed an object that no longer exists.
            lost = true;
            conflicts.push_back(Value(object));
            detach(*object);
            continue;
        }
        auto& st = object->state();
        // Example: the child started from stamp 40 and this context's object now has 57, so an
        // attribute changed here in between and the two edits conflict. A child that changed only
        // relationships is not checked, as those are merged item by item below.
        if (u.attributesChanged && (st.deleted || st.attributeStamp != u.baseStamp)) conflicts.push_back(Value(object));
    }
    for (auto& d : changes.deleted) {
        auto object = objectForID(d.objectID);
        if (!fire(*object)) {
            detach(*object);  // already gone
            continue;
        }
        // Deleted on both sides is agreement, not a conflict.
        if (object->state().deleted) continue;
        if (object->state().attributeStamp != d.baseStamp) conflicts.push_back(Value(object));
    }
    // From here on the policy is not read again: when it is not Error, the child's changed slots
    // are written over this context's values.
    if (lost || (!conflicts.empty() && policy == NSMergePolicyType::Error)) {
        if (error) {
            *error = coreDataError(NSManagedObjectMergeError,
                                   lost ? "Could not merge changes: an object no longer exists"
                                        : "Could not merge changes: objects were changed underneath");
            error->userInfo[std::string(NSPersistentStoreSaveConflictsErrorKey)] = Value(std::move(conflicts));
        }
        return false;
    }

    std::vector<std::pair<const ObjectSnapshot*, NSManagedObjectPtr>> added;
    for (auto& s : changes.inserted) {
        auto& entity = s.objectID->entity();
        // Registers the child's own identifier object, so both contexts find their copies by the
        // same address.
        auto object = registerObject(entity, s.objectID);
        auto& st = object->state();
        st.values.resize(entity.propertyCount());
        // Attributes only in this pass. New objects may refer to each other, and objectForID would
        // make a fault for one not registered yet, so relationships wait for the next loop.
        for (auto& a : entity.attributes())
            if (a->slot() < s.values.size()) st.values[a->slot()].value = s.values[a->slot()].value;
        st.inserted = true;
        st.attributeStamp = nextObjectStamp();
        st.revision = nextObjectStamp();
        inserted.add(object);
        notifyInserted.add(object);
        ++contentChanges;
        added.emplace_back(&s, object);
    }
    for (auto& [s, object] : added) {
        for (auto& r : object->state().entity->relationships()) {
            if (r->slot() >= s->values.size()) continue;
            for (auto& ref : s->values[r->slot()].refs) {
                // When two new objects list each other, the first link sets both sides, and the
                // second finds it in place and returns early.
                auto destination = objectForID(ref);
                if (r->isToMany()) addToMany(*object, *r, *destination);
                else setToOne(*object, *r, destination.get());
            }
        }
    }
    for (auto& u : changes.updated) {
        auto object = objectForID(u.objectID);
        auto& entity = object->state().entity;
        for (auto slot : u.slots) {
            if (entity->isAttributeSlot(slot)) {
                // Goes through setAttribute so that this context records the edit as its own
                // change, with a committed copy, new stamps and a notification.
                setAttribute(*object, slot, u.values[slot].value);
                continue;
            }
            auto& r = static_cast<const NSRelationshipDescription&>(entity->propertyAtSlot(slot));
            // Example: the child went from [a, b] to [b, c] while this context added d. The list
            // here, [a, b, d], loses a and gains c, which gives [b, d, c].
            auto& now = u.values[slot].refs;
            auto& before = u.committed[slot].refs;
            if (!r.isToMany()) {
                setToOne(*object, r, now.empty() ? nullptr : objectForID(now[0]).get());
                continue;
            }
            // To-many changes go in as what was removed and added, so changes made here meanwhile stay.
            for (auto& ref : before)
                if (!containsRef(now, ref.get())) removeFromMany(*object, r, *objectForID(ref));
            for (auto& ref : now)
                if (!containsRef(before, ref.get())) addToMany(*object, r, *objectForID(ref));
        }
    }
    // Ordered lists take the child's order when they hold the same objects.
    auto keepOrder = [&](const NSManagedObjectPtr& object, const SlotVector& values) {
        for (auto& r : object->state().entity->relationships())
            if (r->isOrdered() && r->slot() < values.size()) reorder(*object, r->slot(), values[r->slot()].refs);
    };
    // Runs after all additions and removals, because reorder does nothing while the two lists
    // differ in content. A list that also holds objects added here keeps its present order.
    for (auto& [s, object] : added) keepOrder(object, s->values);
    for (auto& u : changes.updated) keepOrder(objectForID(u.objectID), u.values);

    // Deletions come after the updates. If the child moved a note from folder F1 to F2 and then
    // deleted F1, the note has already left F1's list, so a cascade from F1 does not reach it.
    for (auto& d : changes.deleted) {
        auto it = registered.find(d.objectID.get());
        if (it != registered.end()) deleteObject(*it->second);
    }

    // Taken at the very end, so the results carry the values and stamps that the objects finally
    // have here. An object that a deletion has detached gets no entry.
    for (auto& s : changes.inserted)
        if (auto it = registered.find(s.objectID.get()); it != registered.end()) results[s.objectID.get()] = snapshotOf(*it->second);
    for (auto& u : changes.updated)
        if (auto it = registered.find(u.objectID.get()); it != registered.end()) results[u.objectID.get()] = snapshotOf(*it->second);
    return true;
}
