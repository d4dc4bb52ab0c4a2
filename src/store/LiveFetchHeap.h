#pragma once
// LiveFetchHeap: the base of the per-context caches of the entity methods (a context's card-bound special
// offers, its live cards). It keeps a fetched-results controller whose list follows every insertion, change
// and deletion in its context without another fetch.
//
// Ownership: the context owns its heap (an associated value, see attachedHeap) and the heap holds the context
// weakly, so a thread's context is released with its last outside holder. The controller is given the
// context without owning it; it never outlives it while the heap is owned by that context, and once the
// context is gone the heap answers no list and no controller.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coredata/NSFetchRequest.h"
#include "coredata/NSFetchedResultsController.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSObject.h"

class LiveFetchHeap : public NSObject, public NSFetchedResultsControllerDelegate {
public:
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const { return context_.lock(); }
    // The controller's list: nullopt without a controller, before a successful fetch, or once the
    // controller's context is gone.
    std::optional<std::vector<NSManagedObjectPtr>> fetchedObjects() const;
    std::shared_ptr<NSFetchedResultsController> fetchedResultsController() const;
    void setFetchedResultsController(std::shared_ptr<NSFetchedResultsController> controller);
    // Being the delegate is what makes the controller follow its context; nothing else is done here.
    void controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) override;

protected:
    // A controller over the request in the context, fetched (a failure writes failureLine and the error's
    // description to the system log, and the controller stays) and following the context. The caller
    // stores it in controller_.
    std::shared_ptr<NSFetchedResultsController> makeController(const NSFetchRequestPtr& request,
                                                               const std::shared_ptr<NSManagedObjectContext>& context,
                                                               std::string_view failureLine);

    std::weak_ptr<NSManagedObjectContext> context_;
    std::shared_ptr<NSFetchedResultsController> controller_;
    // The context the controller was made for, which it does not own.
    std::weak_ptr<NSManagedObjectContext> controllerContext_;
};

// The heap of type T attached to the context under key, attached first when there is none (or the value
// under key is of another type): a new T whose setManagedObjectContext(context) runs its query.
template <class T>
std::shared_ptr<T> attachedHeap(const std::shared_ptr<NSManagedObjectContext>& context, std::string_view key) {
    if (auto heap = context->associated<std::shared_ptr<T>>(key); heap && *heap) return *heap;
    auto heap = std::make_shared<T>();
    heap->setManagedObjectContext(context);
    context->setAssociated(key, heap);
    return heap;
}
