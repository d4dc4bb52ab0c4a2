/*
 * Keeps a set of managed objects, tracks which of them were inserted, changed or deleted, and
 * carries them between a parent context or an SQLite store and the caller. Public methods take the
 * context's mutex and hand the work to Impl, which expects the lock to be held. A fetch registers
 * or refreshes objects here; edits collect in the change sets; a save passes these sets to the
 * parent or writes them in one store transaction, then clears them. Separate notify sets gather
 * what observers must be told, and are emptied when a block ends, around a save, or from the main
 * queue.
 */
#include "coredata/NSManagedObjectContext.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "coredata/ContextImpl.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/PredicateSQL.h"
#include "coredata/SQLiteStore.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"

// Makes a serial queue for the private type alone. A main-queue context leaves queue unset and
// uses DispatchQueue::main() instead, so performBlock must test the type before it touches queue.
NSManagedObjectContext::Impl::Impl(NSManagedObjectContext* owner, NSManagedObjectContextConcurrencyType concurrency)
    : self(owner), type(concurrency) {
    if (type == NSManagedObjectContextConcurrencyType::PrivateQueue)
        queue = DispatchQueue::serial("NSManagedObjectContext private queue");
}

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type)
    : d_(std::make_unique<Impl>(this, type)) {}

// Objects are held through shared pointers and may outlive their context. Their links back are cut
// here, so that a surviving object does not point at a destroyed context.
NSManagedObjectContext::~NSManagedObjectContext() {
    std::lock_guard lock(d_->mutex);
    for (auto& [id, object] : d_->registered) {
        auto& st = object->state();
        st.context = nullptr;
        st.contextRef.reset();
    }
}

NSManagedObjectContextConcurrencyType NSManagedObjectContext::concurrencyType() const { return d_->type; }

// A context has either its own coordinator or a parent, so the search climbs the chain of parents
// until one with a coordinator is reached. Each step up takes that parent's lock while this one is
// still held: locks are taken from child to parent. The result is null when the topmost context
// has no store.
std::shared_ptr<NSPersistentStoreCoordinator> NSManagedObjectContext::Impl::rootCoordinator() const {
    if (coordinator) return coordinator;
    return parent ? parent->persistentStoreCoordinator() : nullptr;
}

std::shared_ptr<const NSManagedObjectModel> NSManagedObjectContext::Impl::model() const {
    auto c = rootCoordinator();
    return c ? c->managedObjectModel() : nullptr;
}

// Being listed in changed is not enough to count: an object that was edited and then set back to
// its old values stays in that list until the next save, but has nothing to write.
bool NSManagedObjectContext::Impl::hasChanges() const {
    if (!inserted.empty() || !deleted.empty()) return true;
    for (auto& o : changed.items())
        if (o->state().hasChangedValues()) return true;
    return false;
}

std::shared_ptr<NSPersistentStoreCoordinator> NSManagedObjectContext::persistentStoreCoordinator() const {
    std::lock_guard lock(d_->mutex);
    return d_->rootCoordinator();
}

// Refused when a parent is set, as setParentContext is refused when a coordinator is set; together
// they keep a context from having both. Null is accepted and takes the store away.
void NSManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
    std::lock_guard lock(d_->mutex);
    if (d_->parent) {
        ZDLogError("A context with a parent takes its parent's store");
        return;
    }
    // The model is finalized before the coordinator is put in place, so fetches and saves through
    // this context come after that step.
    if (coordinator && coordinator->managedObjectModel()) coordinator->managedObjectModel()->finalize();
    d_->coordinator = std::move(coordinator);
}

std::shared_ptr<NSManagedObjectContext> NSManagedObjectContext::parentContext() const {
    std::lock_guard lock(d_->mutex);
    return d_->parent;
}

void NSManagedObjectContext::setParentContext(std::shared_ptr<NSManagedObjectContext> parent) {
    std::lock_guard lock(d_->mutex);
    if (d_->coordinator) {
        ZDLogError("A context with a store cannot take a parent");
        return;
    }
    // Walks up from the proposed parent. A loop in the chain would leave rootCoordinator climbing
    // without end. The test comes before the next parentContext() call, so the walk stops on
    // reaching this context.
    for (auto p = parent; p; p = p->parentContext())
        if (p.get() == this) {
            ZDLogError("A context cannot be its own ancestor");
            return;
        }
    d_->parent = std::move(parent);
}

std::shared_ptr<const NSManagedObjectModel> NSManagedObjectContext::managedObjectModel() const {
    std::lock_guard lock(d_->mutex);
    return d_->model();
}

NSMergePolicyType NSManagedObjectContext::mergePolicy() const {
    std::lock_guard lock(d_->mutex);
    return d_->mergePolicy;
}

void NSManagedObjectContext::setMergePolicy(NSMergePolicyType policy) {
    std::lock_guard lock(d_->mutex);
    d_->mergePolicy = policy;
}

// ---- running blocks

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
    // The context's mutex is held for the whole block, and blocks call public methods that lock it
    // again on the same thread, so the mutex has to allow recursive locking. depth counts nested
    // calls: with one block inside another it goes 1, 2, 1, 0, and changes are announced at 0,
    // once for the outer block.
    auto run = [&] {
        std::lock_guard lock(d_->mutex);
        ++d_->depth;
        // Done in a destructor so that depth is lowered even when the block throws; otherwise it
        // would stay above zero and scheduleProcessing would not queue anything again.
        struct Leave {
            Impl& d;
            ~Leave() {
                if (--d.depth == 0) d.processPendingChanges();
            }
        } leave{*d_};
        block();
    };
    // A main-queue context called from another thread hands the work to the main queue and waits.
    // The lock is taken inside run, on the main thread, not before the hand-over: holding it while
    // waiting could block the main thread on the same mutex. A private context runs the block on
    // the calling thread, kept apart from others by the mutex.
    if (d_->type == NSManagedObjectContextConcurrencyType::MainQueue && !NSThread::isMainThread())
        DispatchQueue::main()->sync(run);
    else
        run();
}

void NSManagedObjectContext::performBlock(std::function<void()> block) {
    // The task holds a strong reference, so the context lives at least until the block has run.
    // This needs a context owned by a shared_ptr.
    auto self = std::static_pointer_cast<NSManagedObjectContext>(shared_from_this());
    auto task = [self, block = std::move(block)] { self->performBlockAndWait(block); };
    if (d_->type == NSManagedObjectContextConcurrencyType::MainQueue) DispatchQueue::main()->async(std::move(task));
    else d_->queue->async(std::move(task));
}

// ---- change sets

bool NSManagedObjectContext::hasChanges() const {
    std::lock_guard lock(d_->mutex);
    return d_->hasChanges();
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::insertedObjects() const {
    std::lock_guard lock(d_->mutex);
    return d_->inserted.items();
}

// Inserted and deleted objects can also be listed in changed; they are left out here because
// insertedObjects and deletedObjects report them. Objects set back to their old values are left
// out too.
std::vector<NSManagedObjectPtr> NSManagedObjectContext::updatedObjects() const {
    std::lock_guard lock(d_->mutex);
    std::vector<NSManagedObjectPtr> out;
    for (auto& o : d_->changed.items()) {
        auto& st = o->state();
        if (!st.inserted && !st.deleted && st.hasChangedValues()) out.push_back(o);
    }
    return out;
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::deletedObjects() const {
    std::lock_guard lock(d_->mutex);
    return d_->deleted.items();
}

std::vector<NSManagedObjectPtr> NSManagedObjectContext::registeredObjects() const {
    std::lock_guard lock(d_->mutex);
    std::vector<NSManagedObjectPtr> out;
    out.reserve(d_->registered.size());
    for (auto& [id, o] : d_->registered) out.push_back(o);
    return out;
}

NSManagedObjectPtr NSManagedObjectContext::insertNewObject(const NSEntityDescription& entity) {
    std::lock_guard lock(d_->mutex);
    return d_->insertNew(entity);
}

void NSManagedObjectContext::deleteObject(const NSManagedObjectPtr& object) {
    std::lock_guard lock(d_->mutex);
    if (!object) return;
    // An object carries state for one context, so deleting it through another would put it in the
    // wrong change sets. Objects whose context is already gone fail this test as well.
    if (object->state().context != this) {
        ZDLogError("Cannot delete {}: it belongs to another context", object->objectID()->description());
        return;
    }
    d_->deleteObject(*object);
}

void NSManagedObjectContext::rollback() {
    std::lock_guard lock(d_->mutex);
    d_->rollback();
}

// Finds or makes the object for an ID without checking here that its data exists;
// existingObjectWithID is the call that does. Null comes back for a null ID or one from another
// model.
NSManagedObjectPtr NSManagedObjectContext::objectWithID(const NSManagedObjectIDPtr& objectID) {
    std::lock_guard lock(d_->mutex);
    if (!objectID) return nullptr;
    auto model = d_->model();
    // Compares the address of the entity, not just its name: an ID made under another model is
    // turned down even if that model has an entity of the same name.
    if (!model || model->entityNamed(objectID->entity().name()) != &objectID->entity()) {
        ZDLogError("{} is not of this context's store", objectID->description());
        return nullptr;
    }
    return d_->objectForID(objectID);
}

NSManagedObjectPtr NSManagedObjectContext::objectRegisteredForID(const NSManagedObjectIDPtr& objectID) const {
    std::lock_guard lock(d_->mutex);
    if (!objectID) return nullptr;
    auto it = d_->registered.find(objectID.get());
    return it == d_->registered.end() ? nullptr : it->second;
}

// Returns an object whose data has been found. A registered one must not be deleted here and must
// fire; an unregistered one is loaded from the parent or store and then adopted.
NSManagedObjectPtr NSManagedObjectContext::existingObjectWithID(const NSManagedObjectIDPtr& objectID, NSError* error) {
    std::lock_guard lock(d_->mutex);
    auto notFound = [&]() -> NSManagedObjectPtr {
        if (error)
            *error = coreDataError(NSManagedObjectReferentialIntegrityError,
                                   "No object " + (objectID ? objectID->description() : std::string("(none)")) + " in this context");
        return nullptr;
    };
    if (!objectID) return notFound();
    auto model = d_->model();
    if (!model || model->entityNamed(objectID->entity().name()) != &objectID->entity()) return notFound();
    auto it = d_->registered.find(objectID.get());
    if (it != d_->registered.end()) {
        auto object = it->second;
        if (object->state().deleted || !d_->fire(*object)) return notFound();
        return object;
    }
    ObjectSnapshot snap;
    std::int64_t version = 0;
    bool found = false;
    // A failed read returns at once, with error left to loadFromSource. Replacing it with the
    // not-found error would hide the difference between a missing object and a source that could
    // not be read.
    if (!d_->loadFromSource(objectID, snap, version, found, error)) return nullptr;
    if (!found) return notFound();
    auto object = d_->adopt(snap);
    // saveToStore compares this number with the row's version to notice outside changes, so it has
    // to be the version that came with the values just loaded.
    object->state().rowVersion = version;
    return object;
}

// ---- fetching

const NSEntityDescription* NSManagedObjectContext::Impl::entityOf(const NSFetchRequest& request, NSError* error) const {
    auto m = model();
    if (!m) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return nullptr;
    }
    auto* entity = m->entityNamed(request.entityName());
    if (!entity && error) *error = coreDataError(NSCoreDataError, "The model has no entity named \"" + request.entityName() + "\"");
    return entity;
}

namespace {

// Filters, sorts and limits candidates as the request says. Without sort descriptors the candidates keep
// their order (the store's order, then the objects inserted here). Candidates whose flag in `decided` is
// set already met the predicate in SQL; the others are tested in memory.
std::vector<NSManagedObjectPtr> applyRequest(std::vector<NSManagedObjectPtr> candidates, const NSFetchRequest& request,
                                             const NSEntityDescription& entity, const std::vector<bool>& decided = {}) {
    if (auto& p = request.predicate()) {
        std::vector<NSManagedObjectPtr> kept;
        kept.reserve(candidates.size());
        // decided may be shorter than the candidates; an index past its end counts as undecided.
        // With flags {true, false} and three candidates, the first is kept unasked and the other
        // two are evaluated.
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if ((i < decided.size() && decided[i]) || p->evaluateWithObject(Value(candidates[i])))
                kept.push_back(std::move(candidates[i]));
        candidates = std::move(kept);
    }
    auto& descriptors = request.sortDescriptors();
    if (!descriptors.empty() && candidates.size() > 1) {
        std::size_t n = candidates.size(), k = descriptors.size();
        // A key naming a stored attribute is read straight from loaded objects, without key-value access.
        std::vector<std::optional<std::size_t>> attributeSlot(k);
        for (std::size_t j = 0; j < k; ++j)
            if (descriptors[j].keyComponents().size() == 1)
                if (auto* a = entity.attributeNamed(descriptors[j].keyComponents()[0])) attributeSlot[j] = a->slot();
        // One flat table, row by row: the key of candidate i for descriptor j sits at i * k + j.
        // With two descriptors, the second key of candidate 3 is at 3 * 2 + 1 = 7. Computing all
        // keys first means each is read once per object, not once per comparison.
        std::vector<Value> keys(n * k);
        for (std::size_t i = 0; i < n; ++i) {
            auto& st = candidates[i]->state();
            for (std::size_t j = 0; j < k; ++j) {
                // Faults do not have their values in memory yet, so they take the key-value path,
                // as do key paths of several parts and keys that name no attribute.
                if (attributeSlot[j] && !st.fault && *attributeSlot[j] < st.values.size())
                    keys[i * k + j] = descriptors[j].sortKey(st.values[*attributeSlot[j]].value);
                else
                    keys[i * k + j] =
                        descriptors[j].sortKey(valueForKeyPathComponents(Value(candidates[i]), descriptors[j].keyComponents()));
            }
        }
        const std::vector<std::size_t> order = sortedOrder(descriptors, keys);
        std::vector<NSManagedObjectPtr> sorted;
        sorted.reserve(n);
        // Candidates are moved out by index, which relies on order naming each index once.
        for (auto i : order) sorted.push_back(std::move(candidates[i]));
        candidates = std::move(sorted);
    }
    // The limit comes last, so it cuts the filtered and sorted list. A limit of 0 means no limit.
    if (request.fetchLimit() > 0 && candidates.size() > request.fetchLimit()) candidates.resize(request.fetchLimit());
    return candidates;
}

// A row seen by a count, without making an object of it.
class RowView : public NSObject, public NSKeyValueCoding {
public:
    // Holds plain references, so the entity and the context must outlive the view.
    RowView(const NSEntityDescription& entity, NSManagedObjectContext::Impl& context) : entity_(entity), context_(context) {}
    // One view serves a whole scan. The cached identity must be dropped with each change of row,
    // or a comparison would see the ID of the row before. The row is borrowed, not copied.
    void set(const SQLiteStore::Row* row) {
        row_ = row;
        id_.reset();
    }
    // Reads straight from the current row: an attribute gives its value, a to-one relationship an
    // object or an empty value, a to-many relationship an array. Unknown keys, or a view without a
    // row, give an empty value. Following a relationship does fetch objects from the context,
    // though the row itself gets none.
    Value valueForKey(std::string_view key) const override {
        auto* p = entity_.propertyNamed(key);
        if (!p || !row_) return Value();
        auto slot = row_->slot(p->slot());
        if (entity_.isAttributeSlot(p->slot())) return std::move(slot.value);
        if (!static_cast<const NSRelationshipDescription*>(p)->isToMany())
            return slot.refs.empty() ? Value() : Value(context_.objectForID(slot.refs[0]));
        ValueArray out;
        for (auto& r : slot.refs) out.push_back(Value(context_.objectForID(r)));
        return Value(std::move(out));
    }
    // Made only when a predicate compares the row with an object.
    const NSManagedObjectID* identityForComparison() const override {
        if (!id_ && row_) id_ = context_.rootCoordinator()->objectIDForRow(entity_, row_->primaryKey());
        return id_.get();
    }

private:
    const NSEntityDescription& entity_;
    NSManagedObjectContext::Impl& context_;
    const SQLiteStore::Row* row_ = nullptr;
    mutable NSManagedObjectIDPtr id_;
};

}  // namespace

// Collects candidates from the parent or the store, adds the objects inserted here, then lets
// applyRequest filter, sort and limit them. An empty optional means failure; no match gives an
// empty vector.
std::optional<std::vector<NSManagedObjectPtr>> NSManagedObjectContext::Impl::fetch(const NSFetchRequest& request,
                                                                                   NSError* error) {
    auto* entity = entityOf(request, error);
    if (!entity) return std::nullopt;
    std::vector<NSManagedObjectPtr> candidates;
    std::vector<bool> decided;  // per candidate: met the predicate in SQL
    if (parent) {
        auto& p = parent->impl();
        std::vector<ObjectSnapshot> snaps;
        bool ok = false;
        if (!hasChanges()) {
            // Nothing here differs from the parent: the parent answers the request itself.
            parent->performBlockAndWait([&] { ok = p.fetchSnapshots(request, snaps, error); });
            if (!ok) return std::nullopt;
            // The snapshots come already filtered, sorted and limited, so adopting them in order
            // is enough.
            std::vector<NSManagedObjectPtr> out;
            out.reserve(snaps.size());
            for (auto& s : snaps) out.push_back(adopt(s));
            return out;
        }
        // With changes here, the parent is asked for all objects of the entity, without predicate,
        // order or limit, since it does not know what was edited in this context. Passing on a
        // limit of 10, for instance, would leave 7 objects if 3 of those returned were deleted
        // here, though more might match.
        NSFetchRequest all(request.entityName());
        parent->performBlockAndWait([&] { ok = p.fetchSnapshots(all, snaps, error); });
        if (!ok) return std::nullopt;
        candidates.reserve(snaps.size() + inserted.size());
        for (auto& s : snaps) {
            auto o = adopt(s);
            if (!o->state().deleted) candidates.push_back(std::move(o));
        }
    } else {
        if (!coordinator) {
            if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
            return std::nullopt;
        }
        // Held until the scan is over, so rows and their versions are read under one lock.
        // Filtering and sorting in applyRequest happen after its release.
        auto lock = coordinator->lockStore();
        auto* store = coordinator->sqliteStore();
        if (!store) {
            if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
            return std::nullopt;
        }
        // Rows the predicate's SQL form rejects are passed over without making objects of them; objects
        // changed here are still tested in memory, on their own values.
        std::optional<SQLCondition> condition;
        if (auto& p = request.predicate()) condition = translatePredicate(*p, *entity, rowIdentity());
        // Maps primary keys to the objects already registered for the entity, so a row leads to
        // its existing object instead of a second one.
        auto& index = byRow[entity];
        auto visit = [&](const SQLiteStore::Row& row) {
            auto it = index.find(row.primaryKey());
            NSManagedObjectPtr object;
            bool metInSQL = false;
            if (it != index.end()) {
                object = std::static_pointer_cast<NSManagedObject>(it->second->shared_from_this());
                auto& st = object->state();
                if (st.deleted) return true;
                // Only a loaded object without edits of its own may be overwritten from the row.
                // If it was read at version 3 and the row is now at 4, it takes the new values;
                // with edits it keeps both its values and version 3, and saveToStore later sees
                // the mismatch.
                bool stale = !st.fault && st.rowVersion != row.version() && !st.hasChangedValues();
                if (st.fault || stale) {
                    row.decodeAll(st.values);
                    st.fault = false;
                    st.unfulfillable = false;
                    st.rowVersion = row.version();
                    st.committed.reset();
                    st.attributeStamp = nextObjectStamp();
                    st.revision = nextObjectStamp();
                    // Filling a fault changes nothing an observer had seen, so it is not
                    // announced. A refresh of loaded values is, and it moves contentGeneration
                    // too.
                    if (stale) {
                        notifyUpdated.add(object);
                        ++contentChanges;
                    }
                }
                // The object now holds the same values as the row, so SQL's verdict on the row
                // also holds for the object. An edited object skips this and is left for
                // applyRequest.
                if (condition && !st.hasChangedValues()) {
                    if (!row.matches()) return true;
                    metInSQL = true;
                }
            } else {
                if (!row.matches()) return true;
                object = registerObject(*entity, coordinator->objectIDForRow(*entity, row.primaryKey()));
                auto& st = object->state();
                row.decodeAll(st.values);
                st.rowVersion = row.version();
                st.attributeStamp = nextObjectStamp();
                st.revision = nextObjectStamp();
                metInSQL = condition.has_value();
            }
            if (metInSQL) {
                // Grows the flags up to the candidate about to be added; those passed over in
                // between become false. With four candidates and no flags so far, a fifth that met
                // the predicate gives {false, false, false, false, true}.
                decided.resize(candidates.size() + 1);
                decided.back() = true;
            }
            candidates.push_back(std::move(object));
            return true;
        };
        // With no object of the entity registered here, rows that do not match are of no use at all;
        // otherwise they still refresh the objects they belong to.
        bool refused = false;
        bool ok = store->scan(*entity, visit, error, condition ? &*condition : nullptr, index.empty(), &refused);
        // When the store refuses the condition, the scan is repeated without it. visit refers to
        // the same condition variable, so after the reset it marks no further candidates as
        // decided and they are tested in memory.
        if (ok && refused) {
            condition.reset();
            ok = store->scan(*entity, visit, error);
        }
        if (!ok) return std::nullopt;
    }
    // Inserted objects have no row in the store yet, so neither source returned them. They go
    // after the others, beyond the end of decided, and are therefore tested against the predicate.
    for (auto& o : inserted.items())
        if (o->state().entity == entity && !o->state().deleted) candidates.push_back(o);
    return applyRequest(std::move(candidates), request, *entity, decided);
}

// The returned function holds the coordinator itself, so it does not depend on the context staying
// alive. It calls through without a check: use it only once a coordinator is known to exist.
RowIdentity NSManagedObjectContext::Impl::rowIdentity() const {
    auto c = rootCoordinator();
    return [c](const NSEntityDescription& entity, std::int64_t primaryKey) { return c->objectIDForRow(entity, primaryKey); };
}

// Tells whether rows in the file may differ from what this context shows. Insertions are left out
// on purpose, as count adds those itself.
bool NSManagedObjectContext::Impl::hasPendingChanges(const NSEntityDescription& entity) const {
    for (auto& o : deleted.items())
        if (o->state().entity == &entity) return true;
    for (auto& o : changed.items())
        if (o->state().entity == &entity && o->state().hasChangedValues()) return true;
    return false;
}

// Lets a child fetch through this context. Objects belong to one context, so copies of their state
// are handed over and the child adopts them. As it goes through fetch, edits pending here are
// included and a longer chain of parents works the same way.
bool NSManagedObjectContext::Impl::fetchSnapshots(const NSFetchRequest& request, std::vector<ObjectSnapshot>& out,
                                                  NSError* error) {
    auto objects = fetch(request, error);
    if (!objects) return false;
    out.reserve(objects->size());
    for (auto& o : *objects) out.push_back(snapshotOf(*o));
    return true;
}

// Gives the number of matches by the cheapest route that still respects pending changes: the
// parent's count, a count in SQL, or a scan that tests rows through RowView. A parent with changes
// in the child is the exception, where a full fetch is made and counted.
std::optional<std::size_t> NSManagedObjectContext::Impl::count(const NSFetchRequest& request, NSError* error) {
    auto* entity = entityOf(request, error);
    if (!entity) return std::nullopt;
    auto limited = [&](std::size_t n) { return request.fetchLimit() > 0 ? std::min(n, request.fetchLimit()) : n; };
    if (parent) {
        if (hasChanges()) {
            auto objects = fetch(request, error);
            if (!objects) return std::nullopt;
            return objects->size();
        }
        std::optional<std::size_t> n;
        auto& p = parent->impl();
        parent->performBlockAndWait([&] { n = p.count(request, error); });
        return n;
    }
    if (!coordinator) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return std::nullopt;
    }
    auto lock = coordinator->lockStore();
    auto* store = coordinator->sqliteStore();
    if (!store) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return std::nullopt;
    }
    std::size_t n = 0;
    auto& predicate = request.predicate();
    if (!predicate) {
        auto rows = store->count(*entity, error);
        if (!rows) return std::nullopt;
        n = static_cast<std::size_t>(*rows);
        // Rows deleted here are still in the file and must be taken off. Ten rows with two deleted
        // and one inserted give 10 - 2 + 1 = 9, the insertion being added further down. The test
        // for n > 0 keeps the unsigned number from wrapping.
        for (auto& o : deleted.items())
            if (o->state().entity == entity && n > 0) --n;
    } else {
        // With nothing pending for the entity here, every row reads as the file has it: SQLite counts.
        if (!hasPendingChanges(*entity)) {
            if (auto condition = translatePredicate(*predicate, *entity, rowIdentity())) {
                bool refused = false;
                auto rows = store->count(*entity, error, &*condition, &refused);
                // A refused condition is not an error: control falls through to the scan below,
                // which evaluates the predicate in memory. If it was accepted, a missing result is
                // a real failure.
                if (!refused) {
                    if (!rows) return std::nullopt;
                    n = static_cast<std::size_t>(*rows);
                    for (auto& o : inserted.items())
                        if (o->state().entity == entity && !o->state().deleted && predicate->evaluateWithObject(Value(o))) ++n;
                    return limited(n);
                }
            }
        }
        auto view = std::make_shared<RowView>(*entity, *this);
        Value viewValue(view);
        auto& index = byRow[entity];
        bool ok = store->scan(
            *entity,
            [&](const SQLiteStore::Row& row) {
                auto it = index.find(row.primaryKey());
                // Loaded objects that are deleted here are skipped, and edited ones are judged by
                // their own values. Everything else is judged by the row. Unlike fetch, this does
                // not refresh objects whose row has moved on.
                if (it != index.end() && !it->second->state().fault) {
                    auto& st = it->second->state();
                    if (st.deleted) return true;
                    if (st.hasChangedValues()) {
                        auto object = std::static_pointer_cast<NSManagedObject>(it->second->shared_from_this());
                        if (predicate->evaluateWithObject(Value(object))) ++n;
                        return true;
                    }
                }
                view->set(&row);
                if (predicate->evaluateWithObject(viewValue)) ++n;
                return true;
            },
            error);
        // The view points at a row lent by the scan. Clearing it leaves the view answering with
        // empty values instead of reading a row that may be gone.
        view->set(nullptr);
        if (!ok) return std::nullopt;
    }
    for (auto& o : inserted.items())
        if (o->state().entity == entity && !o->state().deleted && (!predicate || predicate->evaluateWithObject(Value(o)))) ++n;
    return limited(n);
}

std::optional<std::vector<NSManagedObjectPtr>> NSManagedObjectContext::executeFetchRequest(const NSFetchRequest& request,
                                                                                           NSError* error) {
    std::lock_guard lock(d_->mutex);
    return d_->fetch(request, error);
}

// A number to remember and compare later: if it differs, content here or below may have changed. A
// parent adds its own part and whatever lies under it, so 3 changes here, 5 in the parent and 40
// in the store give 48.
std::uint64_t NSManagedObjectContext::contentGeneration() const {
    std::lock_guard lock(d_->mutex);
    std::uint64_t underneath = 0;
    if (d_->parent) {
        underneath = d_->parent->contentGeneration();
    } else if (d_->coordinator) {
        auto storeLock = d_->coordinator->lockStore();
        if (auto* store = d_->coordinator->sqliteStore()) underneath = store->writeGeneration();
    }
    // Both parts only grow, so their sum moves whenever either does.
    return d_->contentChanges + underneath;
}

// Failure comes back as NSNotFound, so callers must test for that before using the result as a
// number.
std::size_t NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request, NSError* error) {
    std::lock_guard lock(d_->mutex);
    auto n = d_->count(request, error);
    return n ? *n : NSNotFound;
}

// ---- saving

bool NSManagedObjectContext::save(NSError* error) {
    std::lock_guard lock(d_->mutex);
    return d_->save(error);
}

bool NSManagedObjectContext::Impl::save(NSError* error) {
    // Announced first, because observers may edit objects in response and those edits should be
    // validated and saved along with the rest.
    processPendingChanges();
    if (!hasChanges()) {
        // Objects changed and changed back leave nothing to write.
        for (auto& o : changed.items()) o->state().committed.reset();
        changed.clear();
        return true;
    }
    // Validation comes before the parent or the store is touched, so an invalid object stops the
    // save with the change sets still in place.
    if (!validateForSave(error)) return false;
    bool ok = parent ? saveToParent(error) : saveToStore(error);
    // Saving can bring in values merged from the parent or the file, which are queued in
    // notifyUpdated. This tells observers about them, after a failed save as well.
    processPendingChanges();
    return ok;
}

// Sends snapshots of the changes to the parent, then brings the objects here in step with its
// answer. The parent itself is not saved by this: the changes become its own pending ones, and a
// store is reached when the topmost context saves.
bool NSManagedObjectContext::Impl::saveToParent(NSError* error) {
    ChildChanges changes;
    // Copies, since the change sets are cleared before the notification that still needs these
    // lists.
    auto insertedObjects = inserted.items();
    auto deletedObjects = deleted.items();
    std::vector<NSManagedObjectPtr> updatedObjects;
    for (auto& o : insertedObjects) changes.inserted.push_back(snapshotOf(*o));
    for (auto& o : changed.items()) {
        auto& st = o->state();
        // Inserted and deleted objects travel in their own lists. Sending them as updates too
        // would have the parent handle them twice.
        if (st.inserted || st.deleted || st.context != self) continue;
        auto slots = changedSlots(*o);
        if (slots.empty()) continue;
        ChildChanges::Update u;
        u.objectID = st.objectID;
        u.slots = std::move(slots);
        // The values now and the values before go along with the list of changed slots, and
        // baseStamp tells which state of the parent's copy the edits started from. That gives the
        // parent what it needs to spot a conflict and to merge.
        u.values = st.values;
        u.committed = *st.committed;
        u.baseStamp = st.baseStamp;
        u.attributesChanged = st.hasChangedAttributes();
        changes.updated.push_back(std::move(u));
        updatedObjects.push_back(o);
    }
    for (auto& o : deletedObjects) changes.deleted.push_back({o->state().objectID, o->state().baseStamp});

    std::unordered_map<const NSManagedObjectID*, ObjectSnapshot> results;
    bool ok = false;
    NSError failure;
    auto& p = parent->impl();
    parent->performBlockAndWait([&] { ok = p.applyChildChanges(changes, mergePolicy, results, &failure); });
    // Nothing in this context's change sets has been altered yet, so after a refusal the same
    // changes are still pending and can be saved again.
    if (!ok) {
        if (error) *error = failure;
        return false;
    }
    // Turns an object into a saved one: its current values become the baseline, and the parent's
    // new stamps replace the old. Without the new stamps, the next save would seem to rest on an
    // outdated copy. Results are looked up by the address of the ID, and an object without a
    // result keeps its stamps.
    auto settle = [&](const NSManagedObjectPtr& o) {
        auto& st = o->state();
        st.inserted = false;
        st.committed.reset();
        auto it = results.find(st.objectID.get());
        if (it == results.end()) return;
        bool differs = false;
        for (std::size_t i = 0; i < st.values.size() && i < it->second.values.size(); ++i)
            if (!slotsEqual(st.values[i], it->second.values[i], true)) differs = true;
        if (differs) {
            // The parent merged in values of its own: this copy shows the result.
            st.values = it->second.values;
            st.values.resize(st.entity->propertyCount());
            st.attributeStamp = nextObjectStamp();
            st.revision = nextObjectStamp();
            notifyUpdated.add(o);
            ++contentChanges;
        }
        st.baseStamp = it->second.stamp;
        st.baseRevision = it->second.revision;
    };
    for (auto& o : insertedObjects) settle(o);
    for (auto& o : updatedObjects) settle(o);
    // Catches objects that were changed and then changed back: they were not sent as updates, so
    // settle did not drop their old baseline.
    for (auto& o : changed.items())
        if (!o->state().deleted) o->state().committed.reset();
    for (auto& o : deletedObjects) detach(*o);
    inserted.clear();
    changed.clear();
    deleted.clear();
    // Posted after the sets are cleared, so an observer that asks for hasChanges gets the state
    // after the save.
    postChange(NSManagedObjectContextDidSaveNotification, insertedObjects, updatedObjects, deletedObjects);
    return true;
}

// Writes everything in one transaction while holding the store lock: compare versions, merge,
// reserve keys, insert, update, delete, commit. IDs and change sets are brought up to date after
// the commit, so a failure before it leaves the changes pending.
bool NSManagedObjectContext::Impl::saveToStore(NSError* error) {
    if (!coordinator) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return false;
    }
    auto lock = coordinator->lockStore();
    auto* store = coordinator->sqliteStore();
    if (!store) {
        if (error) *error = coreDataError(NSCoreDataError, "The context has no persistent store");
        return false;
    }
    auto insertedObjects = inserted.items();
    auto deletedObjects = deleted.items();
    std::vector<NSManagedObjectPtr> updatedObjects;
    for (auto& o : changed.items()) {
        auto& st = o->state();
        if (!st.inserted && !st.deleted && st.context == self && st.hasChangedValues()) updatedObjects.push_back(o);
    }

    if (!store->begin(error)) return false;
    // Once begin has succeeded, each early exit up to and including a failed commit must go
    // through fail, or the transaction would stay open.
    auto fail = [&] {
        store->rollback();
        return false;
    };

    // Rows changed in the file since they were read: attribute changes and deletions conflict; to-many
    // changes merge with the row's list.
    ValueArray conflicts;
    bool lost = false;
    std::vector<std::pair<NSManagedObjectPtr, std::int64_t>> merges;
    for (auto& o : updatedObjects) {
        auto& st = o->state();
        std::optional<std::int64_t> version;
        if (!store->rowVersion(*st.entity, st.objectID->primaryKey(), version, error)) return fail();
        // No version means the row is gone. There is nothing left to merge with, so the save fails
        // whatever the merge policy is.
        if (!version) {
            lost = true;
            conflicts.push_back(Value(o));
        } else if (*version != st.rowVersion) {
            // A change to relationships alone is merged without being called a conflict. The
            // object is put in merges in either case, because a policy other than Error lets the
            // save go on and needs the row's values.
            if (st.hasChangedAttributes()) conflicts.push_back(Value(o));
            merges.emplace_back(o, *version);
        }
    }
    for (auto& o : deletedObjects) {
        auto& st = o->state();
        std::optional<std::int64_t> version;
        if (!store->rowVersion(*st.entity, st.objectID->primaryKey(), version, error)) return fail();
        // A row that someone else already deleted is no conflict: both sides wanted it gone.
        if (version && *version != st.rowVersion) conflicts.push_back(Value(o));
    }
    if (lost || (!conflicts.empty() && mergePolicy == NSMergePolicyType::Error)) {
        if (error) {
            *error = coreDataError(NSManagedObjectMergeError, lost ? "Could not merge changes: an object no longer exists"
                                                                   : "Could not merge changes: rows were changed in the file");
            error->userInfo[std::string(NSPersistentStoreSaveConflictsErrorKey)] = Value(std::move(conflicts));
        }
        return fail();
    }
    for (auto& [o, version] : merges) {
        // Property by property: what changed here stays, the rest is taken from the row.
        auto& st = o->state();
        SlotVector row;
        std::int64_t rowVersion = 0;
        bool found = false;
        if (!store->loadRow(*st.entity, st.objectID->primaryKey(), row, rowVersion, found, error)) return fail();
        if (!found) continue;
        for (std::size_t i = 0; i < st.values.size() && i < row.size(); ++i) {
            bool isToMany = !st.entity->isAttributeSlot(i) &&
                            static_cast<const NSRelationshipDescription&>(st.entity->propertyAtSlot(i)).isToMany();
            // Both the value and its baseline take the row's content. Setting the value alone
            // would make the slot look edited here and write it back.
            if (!st.slotChanged(i)) {
                st.values[i] = row[i];
                (*st.committed)[i] = row[i];
            } else if (isToMany) {
                // Replays this context's additions and removals on the row's list. If the list was
                // {A, B}, is {A, C} here and {A, B, D} in the row, then A stays, B was removed
                // here and is dropped, D was added elsewhere and is kept, and C is appended: {A,
                // D, C}. The baseline becomes the row's list.
                auto& now = st.values[i].refs;
                auto& before = (*st.committed)[i].refs;
                std::vector<NSManagedObjectIDPtr> merged;
                for (auto& r : row[i].refs)
                    if (std::find(before.begin(), before.end(), r) == before.end() ||
                        std::find(now.begin(), now.end(), r) != now.end())
                        merged.push_back(r);
                for (auto& r : now)
                    if (std::find(merged.begin(), merged.end(), r) == merged.end()) merged.push_back(r);
                (*st.committed)[i] = row[i];
                st.values[i].refs = std::move(merged);
            } else {
                (*st.committed)[i] = row[i];
            }
        }
        // The update below writes rowVersion + 1, so it must start from the file's version. Read
        // at 3 with the file now at 5, the object is set to 5 and its row is written as 6.
        st.rowVersion = version;
        st.attributeStamp = nextObjectStamp();
        st.revision = nextObjectStamp();
        notifyUpdated.add(o);
        ++contentChanges;
    }

    // Keys for the new rows, given out in order of insertion per entity.
    std::unordered_map<const NSManagedObjectID*, std::int64_t> newKeys;
    std::vector<const NSEntityDescription*> entities;
    std::unordered_map<const NSEntityDescription*, std::int64_t> perEntity;
    for (auto& o : insertedObjects) {
        auto* e = o->state().entity;
        if (!perEntity.count(e)) entities.push_back(e);
        ++perEntity[e];
    }
    std::unordered_map<const NSEntityDescription*, std::int64_t> nextKey;
    for (auto* e : entities) {
        // One block of keys is reserved per entity. If three objects were inserted and the first
        // key is 11, they get 11, 12 and 13 in order of insertion.
        auto first = store->reserveKeys(*e, perEntity[e], error);
        if (!first) return fail();
        nextKey[e] = *first;
    }
    for (auto& o : insertedObjects) newKeys[o->state().objectID.get()] = nextKey[o->state().entity]++;
    // Gives the key to write for a related object: its permanent one, or the one just reserved if
    // it is new. All keys are handed out before the first row is written, so new objects may refer
    // to each other in either direction. An ID with neither yields 0.
    SQLiteStore::KeyOf keyOf = [&](const NSManagedObjectIDPtr& id) -> std::int64_t {
        if (auto pk = id->primaryKey()) return pk;
        auto it = newKeys.find(id.get());
        return it == newKeys.end() ? 0 : it->second;
    };

    for (auto& o : insertedObjects) {
        auto& st = o->state();
        if (!store->insertRow(*st.entity, newKeys[st.objectID.get()], st.values, keyOf, error)) return fail();
    }
    for (auto& o : updatedObjects) {
        auto& st = o->state();
        auto slots = changedSlots(*o);
        // After a merge an object may have no difference from its row left, for example when both
        // sides made the same change. Its row is then not written.
        if (slots.empty()) continue;
        if (!store->updateRow(*st.entity, st.objectID->primaryKey(), st.rowVersion + 1, slots, st.values, keyOf, error))
            return fail();
    }
    for (auto& o : deletedObjects) {
        auto& st = o->state();
        if (!store->deleteRow(*st.entity, st.objectID->primaryKey(), error)) return fail();
    }
    if (!store->commit(error)) return fail();

    // The commit has succeeded, so the new IDs may become permanent. Doing this earlier would
    // leave objects with permanent IDs but no rows after a rollback.
    for (auto& o : insertedObjects) {
        auto& st = o->state();
        coordinator->registerPermanentID(st.objectID, newKeys[st.objectID.get()]);
        // Must follow registerPermanentID, as it reads the new primary key. The entry lets later
        // fetches match the row to this object.
        byRow[st.entity][st.objectID->primaryKey()] = o.get();
        st.inserted = false;
        st.committed.reset();
        st.rowVersion = 1;
    }
    for (auto& o : updatedObjects) {
        auto& st = o->state();
        // Moves the version along with the one written by updateRow, and must come before the
        // reset, because the baseline is what shows whether values changed.
        if (st.committed && st.hasChangedValues()) st.rowVersion += 1;
        st.committed.reset();
    }
    for (auto& o : changed.items())
        if (!o->state().deleted) o->state().committed.reset();
    for (auto& o : deletedObjects) detach(*o);
    inserted.clear();
    changed.clear();
    deleted.clear();
    postChange(NSManagedObjectContextDidSaveNotification, insertedObjects, updatedObjects, deletedObjects);
    return true;
}

// ---- announcing changes

void NSManagedObjectContext::processPendingChanges() {
    std::lock_guard lock(d_->mutex);
    d_->processPendingChanges();
}

// processScheduled keeps many changes in a row from queueing more than one announcement. Inside a
// block nothing is queued, as the end of the outermost block announces.
void NSManagedObjectContext::Impl::scheduleProcessing() {
    // A private context announces at the end of its blocks and when it saves; a main-queue context also
    // announces changes made on the main thread outside any block, once the main queue comes round.
    if (depth > 0 || processScheduled || type != NSManagedObjectContextConcurrencyType::MainQueue) return;
    processScheduled = true;
    // Held weakly, so a queued announcement does not keep the context alive; if it is gone by
    // then, nothing happens.
    std::weak_ptr<NSObject> weak = self->weak_from_this();
    DispatchQueue::main()->async([weak] {
        if (auto strong = weak.lock()) std::static_pointer_cast<NSManagedObjectContext>(strong)->processPendingChanges();
    });
}

void NSManagedObjectContext::Impl::processPendingChanges() {
    // Cleared first, so that changes made from here on can queue a new announcement.
    processScheduled = false;
    // Observers may change objects again; their changes go out in the next round.
    for (int round = 0; round < 100; ++round) {
        if (notifyInserted.empty() && notifyUpdated.empty() && notifyDeleted.empty()) return;
        std::vector<NSManagedObjectPtr> ins, upd, del;
        // Puts each object in one list. Insertion outranks deletion, and deletion outranks update:
        // an object inserted and edited is reported as inserted alone. One that was inserted but
        // has since been deleted or left the context is reported as deleted.
        for (auto& o : notifyInserted.items()) {
            bool alive = o->state().context == self && !o->state().deleted;
            (alive ? ins : del).push_back(o);
        }
        for (auto& o : notifyDeleted.items())
            if (!notifyInserted.contains(o.get())) del.push_back(o);
        for (auto& o : notifyUpdated.items())
            if (!notifyInserted.contains(o.get()) && !notifyDeleted.contains(o.get())) upd.push_back(o);
        // Emptied before posting, so that what observers change is collected for the next round
        // and not wiped afterwards.
        notifyInserted.clear();
        notifyUpdated.clear();
        notifyDeleted.clear();
        postChange(NSManagedObjectContextObjectsDidChangeNotification, ins, upd, del);
    }
    ZDLogError("Objects kept changing while their changes were announced; the rest goes out later");
    // Queues another run only for a main-queue context outside a block. Otherwise the remaining
    // changes wait for the end of the next block or the next save.
    scheduleProcessing();
}

void NSManagedObjectContext::Impl::postChange(std::string_view name, const std::vector<NSManagedObjectPtr>& ins,
                                              const std::vector<NSManagedObjectPtr>& upd,
                                              const std::vector<NSManagedObjectPtr>& del) {
    // No strong reference can be had while the context is being destroyed, or if no shared_ptr
    // owns it; nothing is posted then.
    auto me = self->weak_from_this().lock();
    if (!me) return;
    auto array = [](const std::vector<NSManagedObjectPtr>& objects) {
        ValueArray out;
        out.reserve(objects.size());
        for (auto& o : objects) out.push_back(Value(o));
        return Value(std::move(out));
    };
    ValueDictionary info;
    // All three keys are set, with empty arrays where there is nothing to report, so observers can
    // read them without testing for presence.
    info[std::string(NSInsertedObjectsKey)] = array(ins);
    info[std::string(NSUpdatedObjectsKey)] = array(upd);
    info[std::string(NSDeletedObjectsKey)] = array(del);
    NSNotificationCenter::defaultCenter().postNotificationName(name, me, std::move(info));
}

// Gives text such as "<NSManagedObjectContext main queue, 12 objects, child>", where the number
// counts registered objects, not just changed ones.
std::string NSManagedObjectContext::description() const {
    std::lock_guard lock(d_->mutex);
    return std::string("<NSManagedObjectContext ") +
           (d_->type == NSManagedObjectContextConcurrencyType::MainQueue ? "main" : "private") + " queue, " +
           std::to_string(d_->registered.size()) + " objects" + (d_->parent ? ", child" : "") + ">";
}
