/*
 * Shows a flow of screens modally or on a navigation stack, and later closes it and reports the
 * outcome to doneBlock_. Until it is shown, the segue holds its screens strongly; attach() then
 * turns ownership round, so that a controller on the stack owns the segue and no reference cycle
 * arises. finish() and cancel() both go through close() and dismiss(), which need the previous_
 * set by a successful present(). segue() finds the flow again from a screen inside it.
 */
#include "app/Segues/ViewControllerSegue.h"

#include <string_view>
#include <utility>

#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "uikit/CATransaction.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIViewController.h"

namespace {
constexpr std::string_view ViewControllerSegueKey = "ViewControllerSegueKey";

using SegueReference = std::shared_ptr<ViewControllerSegue>;

SegueReference attachedSegue(const UIViewController& controller) {
    return controller.associated<SegueReference>(ViewControllerSegueKey).value_or(nullptr);
}
}  // namespace

void ViewControllerSegue::ControllerReference::set(std::shared_ptr<UIViewController> controller) {
    // The weak reference is taken first, because the move on the next line empties controller.
    weak_ = controller;
    strong_ = std::move(controller);
}

ViewControllerSegue::ViewControllerSegue(std::shared_ptr<UIViewController> presentedViewController,
                                         std::shared_ptr<UIViewController> presentingViewController) {
    if (!presentedViewController || !presentingViewController)
        NSException::raise(NSInvalidArgumentException, "a segue needs both the presented and the presenting controller");
    presented_.set(std::move(presentedViewController));
    presenting_.set(std::move(presentingViewController));
}

ViewControllerSegue::~ViewControllerSegue() = default;

void ViewControllerSegue::setPresentedViewController(std::shared_ptr<UIViewController> controller) {
    if (controller) presented_.set(std::move(controller));
}

void ViewControllerSegue::setPresentingViewController(std::shared_ptr<UIViewController> controller) {
    if (controller) presenting_.set(std::move(controller));
}

std::shared_ptr<UINavigationController> ViewControllerSegue::showNavigationController() const {
    auto presenting = presenting_.get();
    if (!presenting) return nullptr;
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(presenting)) return navigation;
    return presenting->navigationController();
}

void ViewControllerSegue::present(ViewControllerSegueKind kind) {
    auto presented = presented_.get();
    auto presenting = presenting_.get();
    if (!presented || !presenting) {
        ZDLogInfo("A flow whose screens are gone cannot be presented again");
        return;
    }
    detach();
    // With previous_ empty, close() does nothing, so a presentation that fails below leaves
    // nothing to finish.
    previous_.clear();
    segueKind_ = kind;
    closing_ = false;

    if (kind == ViewControllerSegueKind::Modal) {
        auto navigation = std::make_shared<UINavigationController>(presented);
        navigation->navigationBar()->setTranslucent(false);
        navigation->setModalPresentationCapturesStatusBarAppearance(true);
        navigation->setModalTransitionStyle(UIModalTransitionStyle::CoverVertical);
        navigation->setModalPresentationStyle(UIModalPresentationStyle::FullScreen);
        presenting->presentViewController(navigation, true);
        // Refused (the opener presents another screen already, or is not shown): a later finish must not
        // dismiss what the opener does present.
        if (!navigation->presentingViewController()) return;
        // A modal flow records its own first screen: popping to it returns to the flow's start,
        // and the segue attached to it goes away with the flow.
        previous_.set(presented);
        attach(presented);
        return;
    }

    auto navigation = showNavigationController();
    if (!navigation) {
        ZDLogInfo("{} is in no navigation stack: the flow of {} is not shown", presenting->description(),
                  presented->description());
        return;
    }
    // Read before the push, which changes the top. With A and B on the stack, pushing C records B,
    // and finishing pops back to B. An empty stack gives no screen to return to, so such a flow
    // cannot be finished.
    auto top = navigation->topViewController();
    navigation->pushViewController(presented, true);
    if (!top) return;
    previous_.set(top);
    attach(top);
}

void ViewControllerSegue::attach(const std::shared_ptr<UIViewController>& controller) {
    controller->setAssociated<SegueReference>(ViewControllerSegueKey, sharedAs<ViewControllerSegue>());
    attachedTo_ = controller;
    // From now on the screen hierarchy owns the screens, and the attached controller owns the segue.
    presented_.letGo();
    presenting_.letGo();
    previous_.letGo();
}

// The caller must hold a reference of its own, as the association may be the last one. The
// comparison with this spares a newer segue attached to the same controller.
void ViewControllerSegue::detach() {
    if (auto controller = attachedTo_.lock())
        if (attachedSegue(*controller).get() == this) controller->removeAssociated(ViewControllerSegueKey);
    attachedTo_.reset();
}

void ViewControllerSegue::finish(const ValueDictionary& options) { close(false, options); }

void ViewControllerSegue::cancel(const ValueDictionary& options) { close(true, options); }

void ViewControllerSegue::close(bool canceled, ValueDictionary options) {
    // The flow is not shown, or is closing already.
    if (closing_ || !previous_.get()) return;
    // Dismissing can release the controller that owns this segue; self keeps it alive until the
    // completion has run.
    auto self = sharedAs<ViewControllerSegue>();
    // Set before the animation starts, so that a second finish or cancel during it cannot call the
    // block twice.
    closing_ = true;
    dismiss([self, canceled, options = std::move(options)] {
        if (auto block = self->doneBlock_) block(canceled, options);
        self->detach();
    });
}

void ViewControllerSegue::dismiss(std::function<void()> completion) {
    if (segueKind_ == ViewControllerSegueKind::Modal) {
        auto presenting = presenting_.get();
        auto presented = presented_.get();
        auto navigation = presented ? presented->navigationController() : nullptr;
        // Only the flow's own presentation: with nothing presented, the opener would dismiss itself.
        if (!presenting || !navigation || presenting->presentedViewController() != navigation) {
            // The completion is dropped here, so the flag is taken back and a later finish can try
            // again.
            closing_ = false;
            return;
        }
        presenting->dismissViewControllerAnimated(true, std::move(completion));
        return;
    }
    auto previous = previous_.get();
    if (!previous) return;
    CATransaction::begin();
    // Set before the pop, because a transaction's completion block waits for the animations added
    // after it. Without a navigation controller nothing animates, and the completion still runs.
    CATransaction::setCompletionBlock(std::move(completion));
    if (auto navigation = showNavigationController()) navigation->popToViewController(previous, true);
    CATransaction::commit();
}

// Goes back without closing the flow: the done block is not called and the segue stays attached.
// In a modal flow this ends at its first screen, in a pushed one at the screen beneath it.
void ViewControllerSegue::popToRootViewController(bool animated) {
    auto presented = presented_.get();
    auto previous = previous_.get();
    if (!presented || !previous) return;
    if (auto navigation = presented->navigationController()) navigation->popToViewController(previous, animated);
}

// The search runs from the top of the stack down, not from the given controller, so the innermost
// flow wins: with segues attached to A and C in the stack A, B, C, D, the answer is C's.
std::shared_ptr<ViewControllerSegue> segue(const UIViewController& controller) {
    auto navigation = controller.navigationController();
    if (!navigation) return nullptr;
    const auto& stack = navigation->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (auto found = attachedSegue(**it)) return found;
    return nullptr;
}
