/*
 * Keeps the result of one fetch request as a list in memory and updates it as its context changes,
 * without fetching again. performFetch fills objects_; once there is also a delegate,
 * startObserving subscribes to the context's change notification, and contextObjectsDidChange
 * builds the next list from the old one and the objects named in the notification, then reports
 * the differences. mutex_ is not held while the delegate is called: it is not recursive, so a
 * delegate reading the list from a callback would otherwise deadlock.
 */
#include "coredata/NSFetchedResultsController.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "coredata/CoreDataErrors.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSKeyValueCoding.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/Log.h"

NSFetchedResultsController::NSFetchedResultsController(NSFetchRequestPtr fetchRequest,
                                                       std::shared_ptr<NSManagedObjectContext> context,
                                                       std::string sectionNameKeyPath, std::string cacheName)
    : fetchRequest_(std::move(fetchRequest)), context_(std::move(context)) {
    if (!sectionNameKeyPath.empty()) ZDLogError("Sections by key path are not kept; the list has one section");
    (void)cacheName;  // nothing is cached between runs
}

NSFetchedResultsController::~NSFetchedResultsController() {
    if (observing_) NSNotificationCenter::defaultCenter().removeObserver(dynamic_cast<const void*>(this));
}

bool NSFetchedResultsController::performFetch(NSError* error) {
    if (!fetchRequest_ || !context_) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), NSCoreDataError, "A fetched-results controller needs a request and a context");
        return false;
    }
    std::optional<std::vector<NSManagedObjectPtr>> result;
    NSError failure;
    // The fetch runs before mutex_ is taken, and a failure returns before objects_ is touched, so
    // a failed refetch leaves the earlier list in place.
    context_->performBlockAndWait([&] { result = context_->executeFetchRequest(*fetchRequest_, &failure); });
    if (!result) {
        if (error) *error = failure;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        objects_ = std::move(*result);
        fetched_ = true;
    }
    if (!delegate_.expired()) startObserving();
    return true;
}

void NSFetchedResultsController::setDelegate(const std::shared_ptr<NSFetchedResultsControllerDelegate>& delegate) {
    // A null delegate does not end the subscription; contextObjectsDidChange then returns at once
    // and the list stays as it was.
    delegate_ = delegate;
    if (delegate && fetched_) startObserving();
}

void NSFetchedResultsController::startObserving() {
    if (observing_) return;
    // weak_from_this gives nothing unless a shared_ptr owns the controller; observing_ then stays
    // false, so a later call tries again.
    auto self = std::dynamic_pointer_cast<NSFetchedResultsController>(weak_from_this().lock());
    if (!self) {
        ZDLogError("A fetched-results controller follows its context only when made with make_shared");
        return;
    }
    observing_ = true;
    NSNotificationCenter::defaultCenter().addObserver(self,
                                                      NSManagedObjectContextObjectsDidChangeNotification,
                                                      &NSFetchedResultsController::contextObjectsDidChange, context_);
}

std::optional<std::vector<NSManagedObjectPtr>> NSFetchedResultsController::fetchedObjects() const {
    std::lock_guard lock(mutex_);
    if (!fetched_) return std::nullopt;
    return objects_;
}

std::vector<NSFetchedResultsSectionInfo> NSFetchedResultsController::sections() const {
    std::lock_guard lock(mutex_);
    // Before the first fetch there is no section; after a fetch that found nothing there is one
    // section with 0 objects.
    if (!fetched_) return {};
    NSFetchedResultsSectionInfo section;
    section.numberOfObjects = objects_.size();
    section.objects = objects_;
    return {section};
}

NSManagedObjectPtr NSFetchedResultsController::objectAtIndexPath(const NSIndexPath& indexPath) const {
    std::lock_guard lock(mutex_);
    // With 3 objects, rows 0 to 2 answer and row 3 gives null.
    if (indexPath.section != 0 || indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= objects_.size())
        return nullptr;
    return objects_[static_cast<std::size_t>(indexPath.row)];
}

std::optional<NSIndexPath> NSFetchedResultsController::indexPathForObject(const NSManagedObjectPtr& object) const {
    std::lock_guard lock(mutex_);
    // Compares pointers, so the same stored object seen through another context is not found.
    auto it = std::find(objects_.begin(), objects_.end(), object);
    if (it == objects_.end()) return std::nullopt;
    return NSIndexPath::indexPathForRow(static_cast<long>(it - objects_.begin()), 0);
}

bool NSFetchedResultsController::matches(const NSManagedObjectPtr& object) const {
    // contextObjectsDidChange calls this with mutex_ held, and these reads take the context's
    // lock, so the lock order is mutex_ first. An object that has left the context or is marked
    // deleted does not match, whatever the predicate says.
    if (object->managedObjectContext() != context_ || object->isDeleted()) return false;
    if (object->entity().name() != fetchRequest_->entityName()) return false;
    auto& predicate = fetchRequest_->predicate();
    return !predicate || predicate->evaluateWithObject(Value(object));
}

void NSFetchedResultsController::contextObjectsDidChange(const NSNotification& notification) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto& entityName = fetchRequest_->entityName();
    std::vector<NSManagedObjectPtr> affected;
    std::unordered_set<const NSManagedObject*> affectedSet;
    // One object can stand under more than one key; affectedSet keeps it from being handled twice.
    for (auto key : {NSInsertedObjectsKey, NSUpdatedObjectsKey, NSDeletedObjectsKey}) {
        auto it = notification.userInfo.find(key);
        if (it == notification.userInfo.end() || !it->second.isArray()) continue;
        for (auto& v : *it->second.arrayPtr()) {
            auto o = v.objectAs<NSManagedObject>();
            if (o && o->entity().name() == entityName && affectedSet.insert(o.get()).second) affected.push_back(o);
        }
    }
    if (affected.empty()) return;

    struct Change {
        NSManagedObjectPtr object;
        std::optional<NSIndexPath> from, to;
        NSFetchedResultsChangeType type;
    };
    std::vector<Change> deletes, inserts, moves, updates;
    {
        std::lock_guard lock(mutex_);
        if (!fetched_) return;
        auto old = objects_;
        std::unordered_map<const NSManagedObject*, bool> stays;
        for (auto& o : affected) stays[o.get()] = matches(o);
        std::vector<NSManagedObjectPtr> now;
        std::unordered_set<const NSManagedObject*> inOld;
        // Objects not named in the notification are kept without a new test; named ones stay only
        // if they still match, so deleted ones drop out here. New matches are then added at the
        // end, where they remain if the request has no sort descriptors.
        for (auto& o : old) {
            inOld.insert(o.get());
            auto it = stays.find(o.get());
            if (it == stays.end() || it->second) now.push_back(o);
        }
        for (auto& o : affected)
            if (!inOld.count(o.get()) && stays[o.get()]) now.push_back(o);
        auto& descriptors = fetchRequest_->sortDescriptors();
        if (!descriptors.empty() && now.size() > 1) {
            // Each object's keys are read (and made ready) once, not at every comparison.
            const std::size_t k = descriptors.size();
            // Keys are laid out object by object: with 2 descriptors, the keys of the object at
            // index 2 are at 4 and 5.
            std::vector<Value> keys(now.size() * k);
            for (std::size_t i = 0; i < now.size(); ++i)
                for (std::size_t j = 0; j < k; ++j)
                    keys[i * k + j] = descriptors[j].sortKey(valueForKeyPathComponents(Value(now[i]), descriptors[j].keyComponents()));
            std::vector<NSManagedObjectPtr> sorted;
            sorted.reserve(now.size());
            for (auto i : sortedOrder(descriptors, keys)) sorted.push_back(std::move(now[i]));
            now = std::move(sorted);
        }
        // The cut comes after sorting: with a limit of 3 and a list A, B, D, a new C gives A, B,
        // C, D and then A, B, C, so C is reported as inserted and D as deleted. A limit of 0 means
        // none.
        if (fetchRequest_->fetchLimit() > 0 && now.size() > fetchRequest_->fetchLimit()) now.resize(fetchRequest_->fetchLimit());

        std::unordered_map<const NSManagedObject*, long> oldIndex, newIndex;
        for (std::size_t i = 0; i < old.size(); ++i) oldIndex[old[i].get()] = static_cast<long>(i);
        for (std::size_t i = 0; i < now.size(); ++i) newIndex[now[i].get()] = static_cast<long>(i);
        // Places among the objects that are in both lists tell a move from an update.
        std::unordered_map<const NSManagedObject*, long> oldRank, newRank;
        // Say A, B, C loses B: C goes from row 2 to row 1, but its rank among A and C is 1 both
        // times, so a changed C is an update. If C now sorts before A, its rank goes from 1 to 0
        // and it is a move.
        long rank = 0;
        for (auto& o : old)
            if (newIndex.count(o.get())) oldRank[o.get()] = rank++;
        rank = 0;
        for (auto& o : now)
            if (oldIndex.count(o.get())) newRank[o.get()] = rank++;

        auto path = [](long row) { return NSIndexPath::indexPathForRow(row, 0); };
        for (auto& o : old)
            if (!newIndex.count(o.get())) deletes.push_back({o, path(oldIndex[o.get()]), std::nullopt, NSFetchedResultsChangeType::Delete});
        for (auto& o : now)
            if (!oldIndex.count(o.get())) inserts.push_back({o, std::nullopt, path(newIndex[o.get()]), NSFetchedResultsChangeType::Insert});
        for (auto& o : old) {
            // Objects the notification did not name get no move or update, though their rows may
            // have shifted because of others.
            if (!affectedSet.count(o.get()) || !newIndex.count(o.get())) continue;
            bool moved = oldRank[o.get()] != newRank[o.get()];
            (moved ? moves : updates)
                .push_back({o, path(oldIndex[o.get()]), path(newIndex[o.get()]),
                            moved ? NSFetchedResultsChangeType::Move : NSFetchedResultsChangeType::Update});
        }
        if (deletes.empty() && inserts.empty() && moves.empty() && updates.empty()) return;
        // The new list is in place before the will-change call, so a delegate asking for rows
        // there already gets the new ones.
        objects_ = std::move(now);
    }

    // The owning pointer keeps the controller alive through the callbacks, even if the delegate
    // drops its own reference.
    auto self = std::dynamic_pointer_cast<NSFetchedResultsController>(weak_from_this().lock());
    if (!self) return;
    delegate->controllerWillChangeContent(self);
    for (auto* list : {&deletes, &inserts, &moves, &updates})
        for (auto& c : *list) delegate->controller(self, c.object, c.from, c.type, c.to);
    delegate->controllerDidChangeContent(self);
}
