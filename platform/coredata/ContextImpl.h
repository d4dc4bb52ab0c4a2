#pragma once
// The inside of a context (not for application code). Every member runs with `mutex` held.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "coredata/ManagedObjectState.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/PredicateSQL.h"

class DispatchQueue;
class NSRelationshipDescription;

// Objects in the order they were added, with quick membership.
class ObjectSet {
public:
    bool add(const NSManagedObjectPtr& object);
    bool remove(const NSManagedObject* object);
    bool contains(const NSManagedObject* object) const { return index_.count(object) != 0; }
    std::vector<NSManagedObjectPtr> items() const;
    bool empty() const { return index_.empty(); }
    std::size_t size() const { return index_.size(); }
    void clear();

private:
    std::vector<NSManagedObjectPtr> order_;  // removed entries are null until compacted
    std::unordered_map<const NSManagedObject*, std::size_t> index_;
};

// What a child's save brings into its parent.
struct ChildChanges {
    std::vector<ObjectSnapshot> inserted;
    struct Update {
        NSManagedObjectIDPtr objectID;
        std::vector<std::size_t> slots;  // the changed properties
        SlotVector values;               // the child's values now
        SlotVector committed;            // the values the child read
        std::uint64_t baseStamp = 0;
        bool attributesChanged = false;
    };
    std::vector<Update> updated;
    struct Deletion {
        NSManagedObjectIDPtr objectID;
        std::uint64_t baseStamp = 0;
    };
    std::vector<Deletion> deleted;
};

struct NSManagedObjectContext::Impl {
    Impl(NSManagedObjectContext* owner, NSManagedObjectContextConcurrencyType concurrency);

    NSManagedObjectContext* self;
    NSManagedObjectContextConcurrencyType type;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    std::shared_ptr<NSManagedObjectContext> parent;
    NSMergePolicyType mergePolicy = NSMergePolicyType::Error;
    mutable std::recursive_mutex mutex;
    std::shared_ptr<DispatchQueue> queue;  // private contexts: where performBlock runs
    int depth = 0;                        // perform blocks running
    std::uint64_t contentChanges = 0;     // raised by every change of what this context holds
    bool processScheduled = false;

    std::unordered_map<const NSManagedObjectID*, NSManagedObjectPtr> registered;
    // Registered objects that have a row, by entity and key: what a fetch looks rows up in.
    std::unordered_map<const NSEntityDescription*, std::unordered_map<std::int64_t, NSManagedObject*>> byRow;
    std::weak_ptr<NSManagedObjectContext> selfRef;
    ObjectSet inserted, deleted, changed;
    ObjectSet notifyInserted, notifyUpdated, notifyDeleted;

    bool isRoot() const { return !parent; }
    std::shared_ptr<NSPersistentStoreCoordinator> rootCoordinator() const;
    std::shared_ptr<const NSManagedObjectModel> model() const;
    bool hasChanges() const;

    // ---- objects (ContextGraph.cpp)
    NSManagedObjectPtr registerObject(const NSEntityDescription& entity, const NSManagedObjectIDPtr& objectID);
    void detach(NSManagedObject& object);
    NSManagedObjectPtr objectForID(const NSManagedObjectIDPtr& objectID);
    // Loads an unloaded object; false when its row or parent object is gone (it then reads as empty).
    bool fire(NSManagedObject& object);
    // The values of an object as this context sees them (for a child); false with `found` false when the
    // object exists neither here nor underneath.
    bool snapshotForID(const NSManagedObjectIDPtr& objectID, ObjectSnapshot& out, bool& found, NSError* error);
    bool loadFromSource(const NSManagedObjectIDPtr& objectID, ObjectSnapshot& out, std::int64_t& rowVersion,
                        bool& found, NSError* error);
    ObjectSnapshot snapshotOf(NSManagedObject& object);
    // Takes values read from the parent for a registered or new object; refreshes an unchanged stale copy.
    NSManagedObjectPtr adopt(const ObjectSnapshot& snapshot);

    void willChange(NSManagedObject& object, std::size_t slot);
    void setAttribute(NSManagedObject& object, std::size_t slot, Value value);
    void setToOne(NSManagedObject& object, const NSRelationshipDescription& relationship, NSManagedObject* destination);
    void addToMany(NSManagedObject& object, const NSRelationshipDescription& relationship, NSManagedObject& destination);
    void removeFromMany(NSManagedObject& object, const NSRelationshipDescription& relationship, NSManagedObject& destination);
    void setToMany(NSManagedObject& object, const NSRelationshipDescription& relationship,
                   const std::vector<NSManagedObject*>& destinations);
    void reorder(NSManagedObject& object, std::size_t slot, const std::vector<NSManagedObjectIDPtr>& order);
    void rawSetToOne(NSManagedObject& object, std::size_t slot, const NSManagedObjectIDPtr& ref);
    void rawAdd(NSManagedObject& object, std::size_t slot, const NSManagedObjectIDPtr& ref);
    void rawRemove(NSManagedObject& object, std::size_t slot, const NSManagedObject* target);
    void linkInverse(NSManagedObject& owner, const NSRelationshipDescription& relationship, NSManagedObject& destination);
    void unlinkInverse(NSManagedObject& owner, const NSRelationshipDescription& relationship, NSManagedObject& destination);

    NSManagedObjectPtr insertNew(const NSEntityDescription& entity);
    void deleteObject(NSManagedObject& object);
    void rollback();
    std::vector<std::size_t> changedSlots(const NSManagedObject& object) const;
    bool validateForSave(NSError* error);
    bool applyChildChanges(const ChildChanges& changes, NSMergePolicyType policy,
                           std::unordered_map<const NSManagedObjectID*, ObjectSnapshot>& results, NSError* error);

    // ---- fetching and saving (NSManagedObjectContext.cpp)
    const NSEntityDescription* entityOf(const NSFetchRequest& request, NSError* error) const;
    std::optional<std::vector<NSManagedObjectPtr>> fetch(const NSFetchRequest& request, NSError* error);
    bool fetchSnapshots(const NSFetchRequest& request, std::vector<ObjectSnapshot>& out, NSError* error);
    std::optional<std::size_t> count(const NSFetchRequest& request, NSError* error);
    // The coordinator's row IDs, for translating predicates (root contexts).
    RowIdentity rowIdentity() const;
    // Whether objects of the entity are deleted or changed here and not saved.
    bool hasPendingChanges(const NSEntityDescription& entity) const;
    bool save(NSError* error);
    bool saveToStore(NSError* error);
    bool saveToParent(NSError* error);
    void scheduleProcessing();
    void processPendingChanges();
    void postChange(std::string_view name, const std::vector<NSManagedObjectPtr>& inserted,
                    const std::vector<NSManagedObjectPtr>& updated, const std::vector<NSManagedObjectPtr>& deleted);
};

NSError coreDataError(long code, std::string description);
