// The life cycle of view controllers in every transition: a window's root, push and pop, presentation and
// dismissal (nested too), child controllers, custom transitions, and transitions interrupted by the next one.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "foundation/NSException.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIViewControllerTransitioning.h"
#include "uikit/UIWindow.h"

namespace {

TEST(ControllerLifecycle, AWindowsRootAppearsAndDisappearsWithTheWindow) {
    // The recording controllers write their calls into this shared log. Each take() returns what
    // was added since the previous one, so every expected list covers just the step before it.
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log);
    EXPECT_FALSE(a->isViewLoaded());

    auto window = std::make_shared<UIWindow>();
    window->setRootViewController(a);
    EXPECT_EQ(log->take(), Events({"A.viewDidLoad"}));  // loaded once, not shown while the window is hidden
    window->makeKeyAndVisible();
    EXPECT_EQ(log->take(), Events({"A.willAppear", "A.didAppear"}));
    EXPECT_EQ(a->view()->window(), window);
    // The responder chain goes from a controller's view to the controller itself.
    EXPECT_EQ(a->view()->nextResponder(), a);

    auto b = recording("B", log);
    window->setRootViewController(b);
    // The new view is loaded before the old controller hears anything, and both "will" calls come
    // before either "did" call.
    EXPECT_EQ(log->take(), Events({"B.viewDidLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(a->view()->window(), nullptr);
    EXPECT_EQ(b->view()->frame(), window->bounds());

    window->setHidden(true);
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "B.didDisappear"}));
    // Hiding a window that is hidden already must not send the disappearing calls a second time.
    window->setHidden(true);
    EXPECT_TRUE(log->take().empty());
    // Losing the window, or being hidden with it, does not unload a view: each was loaded once.
    EXPECT_EQ(a->loads, 1);
    EXPECT_EQ(b->loads, 1);
}

TEST(ControllerLifecycle, PushAndPopEndAfterTheAnimation) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log);
    auto b = recording("B", log);
    auto nav = std::make_shared<UINavigationController>(a);
    auto window = zdtest::showController(nav);
    // The navigation controller is not a recording one, so only its child shows up in the log.
    EXPECT_EQ(log->take(), Events({"A.viewDidLoad", "A.willAppear", "A.didAppear"}));
    EXPECT_EQ(a->navigationController(), nav);

    nav->pushViewController(b, true);
    // The calls up to willAppear are made inside the push itself. The "did" calls are held back
    // until the animation ends.
    EXPECT_EQ(log->take(), Events({"B.willMove(parent)", "B.viewDidLoad", "A.willDisappear", "B.willAppear"}));
    EXPECT_EQ(nav->topViewController(), b);  // the stack changes at once
    EXPECT_TRUE(b->isMovingToParentViewController());
    // Checks both sides of the end: at half the duration nothing is logged, and the second half
    // brings all the remaining calls.
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration / 2);
    EXPECT_TRUE(log->take().empty());
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration / 2);
    // The leaving controller finishes first, then the arriving one, and the move to the parent is
    // confirmed last.
    EXPECT_EQ(log->take(), Events({"A.didDisappear", "B.didAppear", "B.didMove(parent)"}));
    EXPECT_FALSE(b->isMovingToParentViewController());
    EXPECT_EQ(a->view()->window(), nullptr);
    EXPECT_EQ(b->view()->window(), window);

    // The popped controller is returned at once, although its transition is still running and its
    // "did" calls are yet to come.
    EXPECT_EQ(nav->popViewControllerAnimated(true), b);
    EXPECT_EQ(log->take(), Events({"B.willMove(nil)", "B.willDisappear", "A.willAppear"}));
    EXPECT_TRUE(b->isMovingFromParentViewController());
    // The stack drops the controller when the pop starts; its parent link and window are checked
    // only after the animation.
    EXPECT_EQ(nav->viewControllers(), std::vector<std::shared_ptr<UIViewController>>({a}));
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);
    EXPECT_EQ(log->take(), Events({"B.didDisappear", "A.didAppear", "B.didMove(nil)"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(b->view()->window(), nullptr);

    // Only the root is left: nothing to pop.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    // This call returns a list of popped controllers, so "nothing popped" is an empty list here
    // and null for the single pop.
    EXPECT_TRUE(nav->popToRootViewControllerAnimated(true).empty());
    EXPECT_TRUE(log->take().empty());
}

TEST(ControllerLifecycle, StackChangesWithoutAnimationEndBeforeTheCallReturns) {
    // No manual clock is installed: without animation every call must be complete as soon as the
    // method returns.
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto nav = std::make_shared<UINavigationController>(a);
    auto window = zdtest::showController(nav);
    nav->pushViewController(b, false);
    log->take();

    // Replacing the top with a new controller is a push.
    nav->setViewControllers({a, c}, false);
    // The stack goes from A, B to A, C. A is covered before and after, so it hears nothing. The
    // arrival is announced before the removal, but the removal is confirmed first.
    EXPECT_EQ(log->take(), Events({"C.willMove(parent)", "B.willMove(nil)", "C.viewDidLoad", "B.willDisappear",
                                   "C.willAppear", "B.didDisappear", "C.didAppear", "B.didMove(nil)",
                                   "C.didMove(parent)"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(c->parentViewController(), nav);

    // Pushing what is in the stack already is refused.
    EXPECT_THROW(nav->pushViewController(c, false), NSException);

    // B left the stack in the replacement above, so it may be pushed again; the stack is now A, C,
    // B.
    nav->pushViewController(b, false);
    log->take();
    auto popped = nav->popToRootViewControllerAnimated(false);
    // The popped controllers are listed from bottom to top, not in the order in which a person
    // would close them.
    EXPECT_EQ(popped, std::vector<std::shared_ptr<UIViewController>>({c, b}));
    // C was covered, so it gets only the two move calls. The appearance calls go to B, which
    // leaves the screen, and to A, which returns.
    EXPECT_EQ(log->take(), Events({"C.willMove(nil)", "B.willMove(nil)", "B.willDisappear", "A.willAppear",
                                   "B.didDisappear", "A.didAppear", "C.didMove(nil)", "B.didMove(nil)"}));
    EXPECT_EQ(nav->childViewControllers(), std::vector<std::shared_ptr<UIViewController>>({a}));
}

TEST(ControllerLifecycle, APushWhileAnotherAnimatesEndsTheFirstOne) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto nav = std::make_shared<UINavigationController>(a);
    auto window = zdtest::showController(nav);
    log->take();
    nav->pushViewController(b, true);
    log->take();
    nav->pushViewController(c, true);
    // The clock has not moved, so the first three entries come from the second push finishing the
    // first one. B is therefore fully shown before it is told to disappear, and no controller gets
    // its calls out of order.
    EXPECT_EQ(log->take(), Events({"A.didDisappear", "B.didAppear", "B.didMove(parent)", "C.willMove(parent)",
                                   "C.viewDidLoad", "B.willDisappear", "C.willAppear"}));
    // If the first animation ended a second time here, its calls would show up again in the next
    // list.
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);
    EXPECT_EQ(log->take(), Events({"B.didDisappear", "C.didAppear", "C.didMove(parent)"}));
    EXPECT_EQ(b->view()->window(), nullptr);
}

TEST(ControllerLifecycle, PresentationAndDismissalEndAfterTheAnimation) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log);
    auto window = zdtest::showController(a);
    log->take();

    a->presentViewController(b, true, [&] { log->add("presented"); });
    // With the default style the presented view covers the screen, so the presenter is told that
    // it will disappear.
    EXPECT_EQ(log->take(), Events({"B.viewDidLoad", "A.willDisappear", "B.willAppear"}));
    EXPECT_TRUE(b->isBeingPresented());
    // The links in both directions are set when the presentation starts, not when it ends.
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_EQ(b->view()->window(), window);
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration / 2);
    EXPECT_TRUE(log->take().empty());
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration / 2);
    // The arriving controller finishes before the leaving one, the reverse of a push. The
    // completion runs after both.
    EXPECT_EQ(log->take(), Events({"B.didAppear", "A.didDisappear", "presented"}));
    EXPECT_FALSE(b->isBeingPresented());
    EXPECT_EQ(a->view()->window(), nullptr);  // covered: out of the window
    // Events the presented controller does not handle go on to its presenter.
    EXPECT_EQ(b->nextResponder(), a);

    // B presents nothing itself, so its dismiss call closes B.
    b->dismissViewControllerAnimated(true, [&] { log->add("dismissed"); });
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "A.willAppear"}));
    EXPECT_TRUE(b->isBeingDismissed());
    EXPECT_EQ(a->view()->window(), window);  // back beneath while the presented one leaves
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration);
    EXPECT_EQ(log->take(), Events({"A.didAppear", "B.didDisappear", "dismissed"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(b->view()->window(), nullptr);
    // The presenter's view is the only one left, so the presentation leaves no helper view behind
    // in the window.
    EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>({a->view()}));
}

TEST(ControllerLifecycle, DismissingFromBelowTakesEveryPresentedControllerAbove) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto window = zdtest::showController(a);
    // Builds the chain A, B, C without animation, so both presentations are over before the
    // dismissal starts.
    a->presentViewController(b, false);
    b->presentViewController(c, false);
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentedViewController(), c);
    log->take();

    // Only the top one animates; the covered middle one hears nothing.
    a->dismissViewControllerAnimated(true, [&] { log->add("done"); });
    EXPECT_EQ(log->take(), Events({"C.willDisappear", "A.willAppear"}));
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration);
    EXPECT_EQ(log->take(), Events({"A.didAppear", "C.didDisappear", "done"}));
    // Both controllers must lose their links and their window, including B, which was removed
    // without any call in the log.
    for (auto& controller : {std::static_pointer_cast<UIViewController>(b), std::static_pointer_cast<UIViewController>(c)}) {
        EXPECT_EQ(controller->presentingViewController(), nullptr);
        EXPECT_EQ(controller->presentedViewController(), nullptr);
        EXPECT_EQ(controller->view()->window(), nullptr);
    }
    EXPECT_EQ(a->presentedViewController(), nullptr);

    // From the middle: only what it presents goes, and it comes back on screen.
    a->presentViewController(b, false);
    b->presentViewController(c, false);
    log->take();
    // B presents C, so here the same call closes C and leaves B in place, unlike a dismissal on a
    // controller that presents nothing.
    b->dismissViewControllerAnimated(false, [&] { log->add("done"); });
    // A stays covered by B throughout and therefore does not appear in the list.
    EXPECT_EQ(log->take(), Events({"C.willDisappear", "B.willAppear", "B.didAppear", "C.didDisappear", "done"}));
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->view()->window(), window);

    // Nothing presented and not presented: the completion still runs.
    bool ran = false;
    // The presented controller is B, which no longer presents anything, so this closes B itself. A
    // is then left with nothing to dismiss for the next call.
    a->presentedViewController()->dismissViewControllerAnimated(false);
    a->dismissViewControllerAnimated(false, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ControllerLifecycle, ChildrenOfContainersPresentFromTheTopAndDismissTheirPresentedContainer) {
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log);
    auto nav = std::make_shared<UINavigationController>(a);
    auto window = zdtest::showController(nav);
    auto presentedNav = std::make_shared<UINavigationController>(b);
    a->presentViewController(presentedNav, false);
    EXPECT_EQ(presentedNav->presentingViewController(), nav);  // the top of a's ancestors presents
    EXPECT_EQ(nav->presentedViewController(), presentedNav);
    // The link is held between the two containers, but their children report it too: A sees what
    // its container presents, and B sees who presented its container.
    EXPECT_EQ(a->presentedViewController(), presentedNav);
    EXPECT_EQ(b->presentingViewController(), nav);
    log->take();

    // Presenting again while presenting is refused: nothing happens, the completion does not run.
    bool ran = false;
    // The navigation controller is already presenting, so C is turned away. The empty log below
    // shows that its view was not even loaded.
    a->presentViewController(recording("C", log), false, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(nav->presentedViewController(), presentedNav);
    // A controller already shown cannot be presented.
    EXPECT_THROW(nav->presentViewController(a, false), NSException);
    // Covers both refusals: neither the ignored call nor the one that throws may send a life cycle
    // call first.
    EXPECT_TRUE(log->take().empty());

    // A screen inside the presented stack closes the whole stack.
    b->dismissViewControllerAnimated(false);
    // The call climbs from B to the container that was presented, and A reappears inside the
    // container beneath.
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "A.willAppear", "A.didAppear", "B.didDisappear"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST(ControllerLifecycle, AControllerPresentedOverTheScreenLeavesThePresenterShown) {
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log);
    auto window = zdtest::showController(a);
    log->take();
    // Set before presenting, because the style decides whether the presenter is taken off the
    // screen.
    b->setModalPresentationStyle(UIModalPresentationStyle::OverFullScreen);
    a->presentViewController(b, false);
    EXPECT_EQ(log->take(), Events({"B.viewDidLoad", "B.willAppear", "B.didAppear"}));
    EXPECT_EQ(a->view()->window(), window);
    b->dismissViewControllerAnimated(false);
    // A never disappeared, so it gets no appearing calls when B goes away.
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "B.didDisappear"}));
}

TEST(ControllerLifecycle, ChildControllersAppearWithTheirParentAndWhenTheirViewIsShown) {
    auto log = std::make_shared<EventLog>();
    auto parent = recording("P", log), child = recording("C", log);
    auto window = zdtest::showController(parent);
    log->take();

    // Sends willMove(parent) by itself. The matching didMove is left to the caller, once the view
    // is in place.
    parent->addChildViewController(child);
    // Asking for the view loads it, and adding it to a parent already on screen sends both
    // appearing calls at once.
    parent->view()->addSubview(child->view());
    child->didMoveToParentViewController(parent);
    EXPECT_EQ(log->take(), Events({"C.willMove(parent)", "C.viewDidLoad", "C.willAppear", "C.didAppear", "C.didMove(parent)"}));
    EXPECT_EQ(child->parentViewController(), parent);
    EXPECT_EQ(child->view()->nextResponder(), child);
    // The chain climbs from the child controller to the view that contains its view, not straight
    // to the parent controller.
    EXPECT_EQ(child->nextResponder(), parent->view());

    window->setHidden(true);
    // The parent comes before the child in each phase, and both hear "will" before either hears
    // "did".
    EXPECT_EQ(log->take(), Events({"P.willDisappear", "C.willDisappear", "P.didDisappear", "C.didDisappear"}));
    window->setHidden(false);
    EXPECT_EQ(log->take(), Events({"P.willAppear", "C.willAppear", "P.didAppear", "C.didAppear"}));

    // Removal mirrors adding: the caller announces the move, taking the view out sends the
    // disappearing calls, and removing the child from the parent sends didMove(nil).
    child->willMoveToParentViewController(nullptr);
    child->view()->removeFromSuperview();
    child->removeFromParentViewController();
    EXPECT_EQ(log->take(), Events({"C.willMove(nil)", "C.willDisappear", "C.didDisappear", "C.didMove(nil)"}));
    EXPECT_TRUE(parent->childViewControllers().empty());

    // A child whose view is never put on screen never appears.
    auto measuring = recording("M", log);
    parent->addChildViewController(measuring);
    // Called only to load the view, which is never added to another view.
    measuring->view();
    window->setHidden(true);
    // M never appeared, so hiding the window must not tell it that it disappears.
    EXPECT_EQ(log->take(), Events({"M.willMove(parent)", "M.viewDidLoad", "P.willDisappear", "P.didDisappear"}));
}

// An animator that moves the arriving view in and records what the context gave it.
class SlideAnimator : public NSObject, public UIViewControllerAnimatedTransitioning, public UIViewControllerTransitioningDelegate {
public:
    // Must be set before the first animated transition, since animateTransition writes to it
    // without a check.
    std::shared_ptr<EventLog> log;
    // Gets one entry per animated transition, so its size also tells how often the animator ran.
    std::vector<std::shared_ptr<UIView>> containers;
    // Set by the two delegate methods below and read by animateTransition for its log entry. This
    // works because the delegate is asked for an animator before the animation starts.
    bool presenting = true;

    // Ignores the context and gives a fixed time; the test advances its clock by the same 0.3 to
    // reach the end.
    double transitionDuration(const UIViewControllerContextTransitioning*) override { return 0.3; }
    // Logs the direction and both titles, puts both views into the container, fades the arriving
    // one in and reports the end to the context when the animation finishes.
    void animateTransition(UIViewControllerContextTransitioning& context) override {
        auto from = context.viewControllerForKey(UITransitionContextFromViewControllerKey);
        auto to = context.viewControllerForKey(UITransitionContextToViewControllerKey);
        log->add(std::string(presenting ? "present " : "dismiss ") + from->title().value_or("") + "->" +
                 to->title().value_or(""));
        containers.push_back(context.containerView());
        auto fromView = context.viewForKey(UITransitionContextFromViewKey);
        auto toView = context.viewForKey(UITransitionContextToViewKey);
        // A view has one superview, so this takes the leaving view out of its old place. The
        // arriving view is added second and thus lies on top.
        context.containerView()->addSubview(fromView);
        context.containerView()->addSubview(toView);
        // The start value has to be set outside the animation block; the block then animates from
        // 0 to 1.
        toView->setAlpha(0);
        // The completion runs after this method has returned, so it holds a shared pointer to the
        // context instead of the reference.
        auto ctx = std::static_pointer_cast<UIViewControllerContextTransitioning>(context.shared_from_this());
        // The end must be reported in the completion: the remaining life cycle calls and the
        // caller's own completion follow from it.
        UIView::animateWithDuration(transitionDuration(&context), [toView] { toView->setAlpha(1); },
                                    [ctx](bool) { ctx->completeTransition(true); });
    }
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForPresentedController(
        const std::shared_ptr<UIViewController>&, const std::shared_ptr<UIViewController>&,
        const std::shared_ptr<UIViewController>&) override {
        presenting = true;
        // One object is both delegate and animator, so it returns itself and must be owned by a
        // shared pointer. The dynamic cast crosses from one base class to another.
        return std::dynamic_pointer_cast<UIViewControllerAnimatedTransitioning>(shared_from_this());
    }
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<UIViewController>&) override {
        // Switches the log entry to "dismiss"; the animation itself is the same in both
        // directions.
        presenting = false;
        return std::dynamic_pointer_cast<UIViewControllerAnimatedTransitioning>(shared_from_this());
    }
};

TEST(ControllerLifecycle, ATransitioningDelegatesAnimatorRunsPresentationAndDismissal) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log);
    auto window = zdtest::showController(a);
    auto animator = std::make_shared<SlideAnimator>();
    animator->log = log;
    // The delegate is set on the controller that will be presented, and it serves both the
    // presentation and the dismissal.
    b->setTransitioningDelegate(animator);
    log->take();

    a->presentViewController(b, true, [&] { log->add("presented"); });
    // The animator starts last, after both controllers have been told what is about to happen.
    EXPECT_EQ(log->take(), Events({"B.viewDidLoad", "A.willDisappear", "B.willAppear", "present A->B"}));
    // Ends the test here if the animator did not run, as the next line reads the first entry.
    ASSERT_EQ(animator->containers.size(), 1u);
    auto container = animator->containers[0];
    EXPECT_EQ(container->window(), window);
    EXPECT_EQ(b->view()->superview(), container);
    zdtest::advanceClock(*clock, 0.3);
    EXPECT_EQ(log->take(), Events({"B.didAppear", "A.didDisappear", "presented"}));
    // The animator moved the presenting view into the container; it is out of the window now.
    EXPECT_EQ(a->view()->window(), nullptr);

    b->dismissViewControllerAnimated(true, [&] { log->add("dismissed"); });
    // On the way back the roles are swapped: B is now the "from" controller and A the "to"
    // controller.
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "A.willAppear", "dismiss B->A"}));
    zdtest::advanceClock(*clock, 0.3);
    EXPECT_EQ(log->take(), Events({"A.didAppear", "B.didDisappear", "dismissed"}));
    // The presenting view is back in its place as the window's root view.
    EXPECT_EQ(a->view()->superview(), window);
    EXPECT_EQ(window->rootView(), a->view());
    // The local pointer keeps the container alive, so the test can see that it was detached from
    // the window.
    EXPECT_EQ(container->superview(), nullptr);

    // Without animation no animator is asked.
    EXPECT_EQ(animator->containers.size(), 2u);
    a->presentViewController(b, false);
    // The count stays at 2, one for the animated presentation and one for the dismissal, although
    // the delegate is still set.
    EXPECT_EQ(animator->containers.size(), 2u);
    EXPECT_EQ(a->presentedViewController(), b);
}

TEST(ControllerLifecycle, MemoryWarningsReachLoadedControllers) {
    struct Warned : RecordingController {
        using RecordingController::RecordingController;
        int warnings = 0;
        // Counts calls instead of logging them, so a controller warned twice would fail the test.
        void didReceiveMemoryWarning() override { ++warnings; }
    };
    auto log = std::make_shared<EventLog>();
    // C is created but never added to a stack or presented, so nothing leads from the navigation
    // controller to it.
    auto a = std::make_shared<Warned>("A", log), b = std::make_shared<Warned>("B", log), c = std::make_shared<Warned>("C", log);
    auto nav = std::make_shared<UINavigationController>(a);
    auto window = zdtest::showController(nav);
    nav->presentViewController(b, false);
    // The warning spreads from the container to its child A and to the presented B, once each. A
    // is covered by B at this point but still has its view loaded.
    nav->deliverMemoryWarning();
    EXPECT_EQ(a->warnings, 1);
    EXPECT_EQ(b->warnings, 1);
    EXPECT_EQ(c->warnings, 0);  // not loaded, not shown
}

}  // namespace
