/*
 * Fetches a list for a context and serves it for as long as that context lives. makeController
 * records the context weakly, and both getters test that record before they hand out anything from
 * the controller.
 */
#include "store/LiveFetchHeap.h"

#include "foundation/Log.h"

std::optional<std::vector<NSManagedObjectPtr>> LiveFetchHeap::fetchedObjects() const {
    if (!controller_ || controllerContext_.expired()) return std::nullopt;
    return controller_->fetchedObjects();
}

std::shared_ptr<NSFetchedResultsController> LiveFetchHeap::fetchedResultsController() const {
    return controllerContext_.expired() ? nullptr : controller_;
}

void LiveFetchHeap::setFetchedResultsController(std::shared_ptr<NSFetchedResultsController> controller) {
    // Leaves controllerContext_ alone, so the getters still judge by the context of the last
    // makeController call.
    controller_ = std::move(controller);
}

void LiveFetchHeap::controllerDidChangeContent(const std::shared_ptr<NSFetchedResultsController>& controller) {
    (void)controller;
}

std::shared_ptr<NSFetchedResultsController> LiveFetchHeap::makeController(
    const NSFetchRequestPtr& request, const std::shared_ptr<NSManagedObjectContext>& context, std::string_view failureLine) {
    // Not owning: see the header.
    std::shared_ptr<NSManagedObjectContext> unowned(std::shared_ptr<void>(), context.get());
    controllerContext_ = context;
    // The pointer shares no ownership, so the controller does not keep the context alive, which
    // would otherwise form a cycle through the heap.
    auto controller = std::make_shared<NSFetchedResultsController>(request, unowned);
    NSError error;
    if (!controller->performFetch(&error)) NSLog("{}{}", failureLine, error.description());
    controller->setDelegate(std::static_pointer_cast<NSFetchedResultsControllerDelegate>(sharedAs<LiveFetchHeap>()));
    return controller;
}
