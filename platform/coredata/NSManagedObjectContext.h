#pragma once
// NSManagedObjectContext: a scratch pad of stored objects. A root context reads rows from its store
// coordinator and writes every change in one transaction when it saves; a child context (with a
// `parentContext`) reads through its parent, sees the parent's unsaved state, and pushes its changes into
// the parent when it saves (the file changes only when the root saves).
//
// Threads: a main-queue context belongs to the main thread; a private-queue context to whoever holds its
// lock. `performBlockAndWait` runs a block as the context's owner: on the main thread for a main-queue
// context (a call from another thread waits while the main thread runs it), under the context's lock for a
// private one; a call from inside a block of the same context runs at once. The main thread must never
// wait on a worker that may be waiting on it.
//
// Change tracking: changes are gathered and announced with NSManagedObjectContextObjectsDidChangeNotification
// (object: the context; user info: "inserted", "updated", "deleted" arrays of objects) at the end of the
// outermost perform block, before a save, on processPendingChanges(), and, for a main-queue context, after
// a change made outside any block once the main queue comes round.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObject.h"
#include "foundation/NSError.h"
#include "foundation/NSRange.h"  // NSNotFound: a count that failed
#include "foundation/NSObject.h"

class NSEntityDescription;
class NSManagedObjectModel;
class NSPersistentStoreCoordinator;

enum class NSManagedObjectContextConcurrencyType { PrivateQueue, MainQueue };

// How a save treats an object changed both here and underneath (in the parent, or in the file by another
// coordinator) since it was read.
enum class NSMergePolicyType {
    Error,                       // the save fails with NSManagedObjectMergeError and changes nothing
    MergeByPropertyObjectTrump,  // property by property, the values changed here win; the others are taken
};
inline constexpr NSMergePolicyType NSErrorMergePolicy = NSMergePolicyType::Error;
inline constexpr NSMergePolicyType NSMergeByPropertyObjectTrumpMergePolicy = NSMergePolicyType::MergeByPropertyObjectTrump;

inline constexpr std::string_view NSManagedObjectContextObjectsDidChangeNotification =
    "NSManagedObjectContextObjectsDidChangeNotification";
inline constexpr std::string_view NSManagedObjectContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
inline constexpr std::string_view NSInsertedObjectsKey = "inserted";
inline constexpr std::string_view NSUpdatedObjectsKey = "updated";
inline constexpr std::string_view NSDeletedObjectsKey = "deleted";


class NSManagedObjectContext : public NSObject {
public:
    explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type);
    ~NSManagedObjectContext() override;

    NSManagedObjectContextConcurrencyType concurrencyType() const;

    // A child's coordinator is its root's.
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
    std::shared_ptr<NSManagedObjectContext> parentContext() const;
    void setParentContext(std::shared_ptr<NSManagedObjectContext> parent);
    std::shared_ptr<const NSManagedObjectModel> managedObjectModel() const;

    NSMergePolicyType mergePolicy() const;
    void setMergePolicy(NSMergePolicyType policy);

    void performBlockAndWait(const std::function<void()>& block);
    void performBlock(std::function<void()> block);

    bool hasChanges() const;
    std::vector<NSManagedObjectPtr> insertedObjects() const;
    std::vector<NSManagedObjectPtr> updatedObjects() const;
    std::vector<NSManagedObjectPtr> deletedObjects() const;
    std::vector<NSManagedObjectPtr> registeredObjects() const;

    // Saves every pending change (one step up the chain for a child, into the file for a root). On failure
    // answers false with the reason, and the changes stay pending. A context without changes answers true.
    bool save(NSError* error = nullptr);
    // Forgets every pending change: inserted objects leave the context, deleted ones come back, changed
    // ones take their last loaded or saved values.
    void rollback();
    void processPendingChanges();

    NSManagedObjectPtr insertNewObject(const NSEntityDescription& entity);
    template <class T>
    std::shared_ptr<T> insertNewObject(const NSEntityDescription& entity) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entity));
    }
    // Marks the object deleted and applies its relationships' delete rules. Objects of another context are
    // refused (logged).
    void deleteObject(const NSManagedObjectPtr& object);

    // The registered object, or a new unloaded one that loads when first read (whether the row exists is
    // not checked).
    NSManagedObjectPtr objectWithID(const NSManagedObjectIDPtr& objectID);
    // The object loaded, or null with an error when it exists neither here nor underneath (an object
    // inserted elsewhere and not saved, one deleted, or one pending deletion here).
    NSManagedObjectPtr existingObjectWithID(const NSManagedObjectIDPtr& objectID, NSError* error = nullptr);
    NSManagedObjectPtr objectRegisteredForID(const NSManagedObjectIDPtr& objectID) const;

    // The matching objects in the request's order, or nothing with an error.
    std::optional<std::vector<NSManagedObjectPtr>> executeFetchRequest(const NSFetchRequest& request,
                                                                       NSError* error = nullptr);
    // The number of matching objects without loading them; NSNotFound with an error on failure.
    std::size_t countForFetchRequest(const NSFetchRequest& request, NSError* error = nullptr);

    // A number that moves whenever what this context answers may have changed: objects changed, inserted,
    // deleted or rolled back here, values taken in from a child's save or from underneath, or the store
    // file's rows written by any context or connection. While it stays, a fetch answers as it did.
    std::uint64_t contentGeneration() const;

    std::string description() const override;

    struct Impl;
    Impl& impl() const { return *d_; }

private:
    std::unique_ptr<Impl> d_;
};

using NSManagedObjectContextPtr = std::shared_ptr<NSManagedObjectContext>;
