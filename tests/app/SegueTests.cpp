// Flows opened through ViewControllerSegue: pushed and modal flows, how their screens reach the segue, and
// how finishing, cancelling and returning to the first screen close them and call the done block.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Segues/ViewControllerSegue.h"
#include "foundation/NSException.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIWindow.h"

namespace {

// Each call adds one entry, so the size of the list tells how many times a flow has answered. The
// two pointers are copied inside the block, because reading the controllers after the call could
// show a later state than the one the block met.
struct DoneCall {
    bool canceled;
    ValueDictionary options;
    // What the screen showed when the block ran.
    std::shared_ptr<UIViewController> top;
    std::shared_ptr<UIViewController> presented;
};

class SegueTest : public ::testing::Test {
protected:
    // The opener is the root of the navigation stack in the window, so one fixture serves both
    // kinds of flow: Show pushes onto that stack and Modal presents from the opener.
    void SetUp() override {
        clock = zdtest::installManualClock();
        opener = screen();
        navigation = std::make_shared<UINavigationController>(opener);
        window = zdtest::showController(navigation);
    }
    static std::shared_ptr<UIViewController> screen() { return std::make_shared<UIViewController>(); }
    // Time moves only here, in steps of 0.05 s, so whatever a test checks between a call and the
    // next settle() is seen with the animation still under way.
    void settle(double seconds = 1.0) { zdtest::advanceClock(*clock, seconds, 0.05); }
    // Records the done block's calls together with what the screen shows at that moment.
    void recordDone(ViewControllerSegue& segue) {
        // The block writes into the fixture through this, and calls is never cleared during a
        // test, so the counts add up over all the flows a test records.
        segue.setDoneBlock([this](bool canceled, const ValueDictionary& options) {
            calls.push_back({canceled, options, navigation->topViewController(), opener->presentedViewController()});
        });
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UIViewController> opener;
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
    std::vector<DoneCall> calls;
};

TEST_F(SegueTest, AModalFlowIsFinishedFromAnyOfItsScreensAndAnswersOnce) {
    auto first = screen(), second = screen(), third = screen();
    auto flow = std::make_shared<ViewControllerSegue>(first, opener);
    flow->present(ViewControllerSegueKind::Modal);
    recordDone(*flow);
    flow.reset();  // the flow's first screen keeps it

    // The presented controller is a navigation controller wrapped around the first screen, not the
    // screen itself. That is what lets the flow push further screens on its own.
    auto flowNavigation = std::dynamic_pointer_cast<UINavigationController>(opener->presentedViewController());
    ASSERT_TRUE(flowNavigation);
    EXPECT_EQ(flowNavigation->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{first});
    EXPECT_FALSE(flowNavigation->navigationBar()->isTranslucent());
    EXPECT_TRUE(flowNavigation->modalPresentationCapturesStatusBarAppearance());
    EXPECT_EQ(flowNavigation->modalPresentationStyle(), UIModalPresentationStyle::FullScreen);
    EXPECT_EQ(flowNavigation->modalTransitionStyle(), UIModalTransitionStyle::CoverVertical);
    settle();
    flowNavigation->pushViewController(second, true);
    flowNavigation->pushViewController(third, true);
    settle();

    // The segue is looked up from a screen that was pushed later and never handed to it. The
    // result is also a strong reference, which keeps the segue alive for the late cancel below,
    // after the first screen has let go of it.
    auto found = segue(*third);
    ASSERT_TRUE(found);
    EXPECT_EQ(segue(*first), found);
    EXPECT_FALSE(segue(*opener)) << "the opener's stack carries no segue";
    EXPECT_EQ(found->presentedViewController(), first);
    EXPECT_EQ(found->presentingViewController(), opener);

    // A double tap on the finishing button: one dismissal, one answer, after the screens are gone.
    found->finish({{"saved", Value(true)}});
    // Both extra calls arrive before the clock has moved, while the dismissal is still running.
    // The first call decides the answer: the recorded entry must be a finish with the saved
    // option, not the empty options or the cancel.
    found->finish({});
    found->cancel({});
    EXPECT_TRUE(calls.empty()) << "not before the dismissal has ended";
    settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].canceled);
    EXPECT_EQ(calls[0].options, (ValueDictionary{{"saved", Value(true)}}));
    EXPECT_FALSE(calls[0].presented) << "the flow was dismissed before the block ran";
    EXPECT_FALSE(opener->presentedViewController());

    // Taken off its screen: nothing reaches it any more, and it cannot answer again.
    EXPECT_FALSE(first->hasAssociated("ViewControllerSegueKey"));
    found->cancel({});
    settle();
    EXPECT_EQ(calls.size(), 1u);
}

// A pushed flow, opened from a screen of the stack or from the navigation controller itself.
class ShowSegueTest : public SegueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ShowSegueTest, APushedFlowIsCancelledBackToItsOpener) {
    // True opens the flow from the navigation controller, false from its root screen. The
    // expectations are the same for both, so the segue has to end up on the opener even when it
    // was given the container.
    bool fromNavigationController = GetParam();
    auto pushed = screen(), deeper = screen();
    auto presenting = fromNavigationController ? std::static_pointer_cast<UIViewController>(navigation) : opener;
    auto flow = std::make_shared<ViewControllerSegue>(pushed, presenting);
    flow->present(ViewControllerSegueKind::Show);
    recordDone(*flow);
    flow.reset();  // the opener keeps it

    EXPECT_EQ(navigation->topViewController(), pushed);
    auto found = segue(*pushed);
    ASSERT_TRUE(found);
    // The pushed screen carries nothing itself and the segue sits on the opener, so a lookup from
    // inside the flow has to reach a screen lower in the stack.
    EXPECT_EQ(segue(*opener), found);
    EXPECT_TRUE(opener->hasAssociated("ViewControllerSegueKey"));
    EXPECT_FALSE(pushed->hasAssociated("ViewControllerSegueKey"));
    navigation->pushViewController(deeper, true);
    settle();
    EXPECT_EQ(segue(*deeper), found);

    found->cancel({});
    // A repeated cancel during the pop must neither pop further nor answer again.
    found->cancel({});
    EXPECT_TRUE(calls.empty()) << "not before the pop has ended";
    settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].canceled);
    EXPECT_TRUE(calls[0].options.empty());
    EXPECT_EQ(calls[0].top, opener) << "the flow's screens were popped before the block ran";
    EXPECT_EQ(navigation->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{opener});
    EXPECT_FALSE(segue(*opener));
    // The segue is detached by now but still held by this test, so a finish that comes too late
    // must leave the count at one.
    found->finish({});
    settle();
    EXPECT_EQ(calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Openers, ShowSegueTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NavigationController" : "ScreenInTheStack"; });

// Both flows are pushed on the same stack: the opener carries the outer segue and the outer screen
// the inner one. Ending the inner flow must uncover the outer one without closing it.
TEST_F(SegueTest, TheNearestSegueAnswersAndTheOuterOneReturnsWhenItEnds) {
    auto outerScreen = screen(), innerScreen = screen();
    auto outer = std::make_shared<ViewControllerSegue>(outerScreen, opener);
    outer->present(ViewControllerSegueKind::Show);
    settle();
    auto inner = std::make_shared<ViewControllerSegue>(innerScreen, outerScreen);
    inner->present(ViewControllerSegueKind::Show);
    settle();

    // Even the opener, which carries the outer segue, is answered with the inner one. While both
    // flows are open, the nearest is counted from the top of the stack, not from the screen that
    // asks.
    for (auto& s : {innerScreen, outerScreen, opener}) EXPECT_EQ(segue(*s), inner);
    inner->finish({});
    settle();
    EXPECT_EQ(navigation->topViewController(), outerScreen);
    EXPECT_EQ(segue(*outerScreen), outer);
    outer->finish({});
    settle();
    EXPECT_EQ(navigation->topViewController(), opener);
    EXPECT_FALSE(segue(*opener));
}

TEST_F(SegueTest, ReturningToTheFirstScreenKeepsTheFlowOpen) {
    // Modal: back to the flow's first screen.
    auto first = screen(), second = screen(), third = screen();
    auto modal = std::make_shared<ViewControllerSegue>(first, opener);
    modal->present(ViewControllerSegueKind::Modal);
    recordDone(*modal);
    settle();
    auto flowNavigation = first->navigationController();
    ASSERT_TRUE(flowNavigation);
    // Pushed without animation, so all three screens are in the stack when the return to the first
    // one starts.
    flowNavigation->pushViewController(second, false);
    flowNavigation->pushViewController(third, false);
    modal->popToRootViewController(true);
    settle();
    EXPECT_EQ(flowNavigation->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{first});
    // Going back to the first screen is not an answer: the done block stays silent and the segue
    // stays attached, so the finish that follows still produces the one call.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(segue(*first), modal);
    modal->finish({});
    settle();
    EXPECT_EQ(calls.size(), 1u);

    // Show: back to the opener, the flow's first screen popped too.
    auto pushed = screen();
    auto show = std::make_shared<ViewControllerSegue>(pushed, opener);
    show->present(ViewControllerSegueKind::Show);
    settle();
    // Without animation the stack is already back to the opener when the call returns, so no
    // settle() is needed before the check.
    show->popToRootViewController(false);
    EXPECT_EQ(navigation->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{opener});
    EXPECT_EQ(segue(*opener), show);
}

TEST_F(SegueTest, AFlowThatCannotBeShownAttachesNothingAndNeverAnswers) {
    // Show from a screen in no navigation stack.
    auto alone = screen();
    auto pushed = screen();
    auto show = std::make_shared<ViewControllerSegue>(pushed, alone);
    show->present(ViewControllerSegueKind::Show);
    recordDone(*show);
    EXPECT_FALSE(pushed->parentViewController());
    EXPECT_FALSE(alone->hasAssociated("ViewControllerSegueKey"));
    // The done block is set although nothing was shown, so the empty list at the end of the test
    // proves that neither of the two flows called it.
    show->finish({});
    show->popToRootViewController(false);
    settle();

    // Modal from a screen that presents another one already: the other one stays.
    auto other = screen();
    // Unanimated, so the opener is already occupied when the modal flow tries to present.
    opener->presentViewController(other, false);
    auto first = screen();
    auto modal = std::make_shared<ViewControllerSegue>(first, opener);
    modal->present(ViewControllerSegueKind::Modal);
    recordDone(*modal);
    EXPECT_FALSE(first->hasAssociated("ViewControllerSegueKey"));
    modal->cancel({});
    settle();
    EXPECT_EQ(opener->presentedViewController(), other);
    EXPECT_TRUE(calls.empty());

    EXPECT_THROW(ViewControllerSegue(nullptr, opener), NSException);
    EXPECT_THROW(ViewControllerSegue(first, nullptr), NSException);
}

// Ownership runs from screen to segue: the first screen holds a modal flow, the opener a pushed
// one. A strong reference back from the segue would close a cycle, and none of the four weak
// pointers would expire.
TEST_F(SegueTest, AnOpenFlowDoesNotKeepItsScreensAlive) {
    std::weak_ptr<UIViewController> weakFirst, weakPushed;
    std::weak_ptr<ViewControllerSegue> weakModal, weakShow;
    {
        // These local pointers end with the block, so afterwards the segues live only through the
        // screens that carry them.
        auto first = screen(), pushed = screen();
        auto modal = std::make_shared<ViewControllerSegue>(first, opener);
        modal->present(ViewControllerSegueKind::Modal);
        auto show = std::make_shared<ViewControllerSegue>(pushed, opener);
        show->present(ViewControllerSegueKind::Show);
        settle();
        weakFirst = first, weakPushed = pushed, weakModal = modal, weakShow = show;
    }
    EXPECT_FALSE(weakModal.expired());
    EXPECT_FALSE(weakShow.expired());
    // The screens go away without their flows being finished.
    window.reset();
    // The window, the stack and the opener are each held by the fixture, and one of them left in
    // place could keep the screens alive and fail the checks below.
    navigation.reset();
    opener.reset();
    settle();
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_TRUE(weakPushed.expired());
    EXPECT_TRUE(weakModal.expired());
    EXPECT_TRUE(weakShow.expired());
}

}  // namespace
