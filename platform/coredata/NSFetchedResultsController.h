#pragma once
// NSFetchedResultsController: a live list of the objects a fetch request matches in one context, in one
// section. While it has a delegate it follows every change of its context (saved or not, and the changes
// a child's save brings in): objects that start or stop matching are inserted or deleted, changed objects
// whose place in the sort order changes are moved, other changed objects are reported as updated. The
// delegate hears of each batch of changes between will-change and did-change, on the context's queue.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObject.h"
#include "foundation/NSError.h"
#include "foundation/NSIndexPath.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSObject.h"

class NSManagedObjectContext;
class NSFetchedResultsController;

enum class NSFetchedResultsChangeType { Insert = 1, Delete = 2, Move = 3, Update = 4 };

class NSFetchedResultsSectionInfo {
public:
    std::string name;
    std::size_t numberOfObjects = 0;
    std::vector<NSManagedObjectPtr> objects;
};

class NSFetchedResultsControllerDelegate {
public:
    virtual ~NSFetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) { (void)controller; }
    virtual void controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) { (void)controller; }
    // Insert: newIndexPath only; Delete: indexPath only; Move and Update: indexPath (the place before the
    // batch) and newIndexPath (the place after it).
    virtual void controller(const std::shared_ptr<NSFetchedResultsController>& controller, const NSManagedObjectPtr& object,
                            std::optional<NSIndexPath> indexPath, NSFetchedResultsChangeType type,
                            std::optional<NSIndexPath> newIndexPath) {
        (void)controller, (void)object, (void)indexPath, (void)type, (void)newIndexPath;
    }
    // Never called: the controller keeps one section.
    virtual void controller(const std::shared_ptr<NSFetchedResultsController>& controller,
                            const NSFetchedResultsSectionInfo& sectionInfo, std::size_t sectionIndex,
                            NSFetchedResultsChangeType type) {
        (void)controller, (void)sectionInfo, (void)sectionIndex, (void)type;
    }
};

class NSFetchedResultsController : public NSObject {
public:
    // Sections by key path and caches are not kept: `sectionNameKeyPath` and `cacheName` must be empty.
    NSFetchedResultsController(NSFetchRequestPtr fetchRequest, std::shared_ptr<NSManagedObjectContext> context,
                               std::string sectionNameKeyPath = {}, std::string cacheName = {});
    ~NSFetchedResultsController() override;

    const NSFetchRequestPtr& fetchRequest() const { return fetchRequest_; }
    const std::shared_ptr<NSManagedObjectContext>& managedObjectContext() const { return context_; }

    // Runs the fetch (inside the context's perform-and-wait) and starts following the context.
    bool performFetch(NSError* error = nullptr);
    // Null before the first successful performFetch.
    std::optional<std::vector<NSManagedObjectPtr>> fetchedObjects() const;
    std::vector<NSFetchedResultsSectionInfo> sections() const;
    NSManagedObjectPtr objectAtIndexPath(const NSIndexPath& indexPath) const;  // null outside the list
    std::optional<NSIndexPath> indexPathForObject(const NSManagedObjectPtr& object) const;

    std::shared_ptr<NSFetchedResultsControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<NSFetchedResultsControllerDelegate>& delegate);

private:
    void startObserving();
    void contextObjectsDidChange(const NSNotification& notification);
    bool matches(const NSManagedObjectPtr& object) const;

    NSFetchRequestPtr fetchRequest_;
    std::shared_ptr<NSManagedObjectContext> context_;
    std::weak_ptr<NSFetchedResultsControllerDelegate> delegate_;
    bool fetched_ = false;
    bool observing_ = false;
    std::vector<NSManagedObjectPtr> objects_;
    mutable std::mutex mutex_;
};
