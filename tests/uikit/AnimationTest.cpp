// Animations on the clock: end states at once, completions after their time, transactions.
#include <gtest/gtest.h>

#include "testing/TestSupport.h"
#include "uikit/CAAnimation.h"
#include "uikit/CALayer.h"
#include "uikit/CATransaction.h"
#include "graphics/NSValue.h"
#include "uikit/UIView.h"

namespace {

// Drives view and layer animations from a clock moved by hand, so each expectation belongs to an
// exact instant and nothing waits in real time. The tests change a value inside an animation
// block, read it back at once, look up the matching record on the layer by its key, then advance
// the clock until the record is gone and the completion has run. Each test installs its clock
// before it animates, and the completions write into the test's own locals, so they must not run
// after it returns.
TEST(Animation, EndStateAppliesAtOnceAndTheCompletionFollowsAtItsDuration) {
    auto clock = zdtest::installManualClock();
    auto veil = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
    // Set outside any animation block, so this is the starting point the record must report as its
    // fromValue of 0.0.
    veil->setAlpha(0);
    std::vector<bool> finished;
    UIView::animateWithDuration(0.5, [&] { veil->setAlpha(0.15f); }, [&](bool f) { finished.push_back(f); });
    EXPECT_FLOAT_EQ(veil->alpha(), 0.15f);
    auto record = std::dynamic_pointer_cast<CABasicAnimation>(veil->layer()->animationForKey("opacity"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->duration(), 0.5);
    EXPECT_EQ(record->fromValue(), Value(0.0));
    EXPECT_EQ(UIView::runningAnimationCount(), 1u);

    // 0.49 s falls just short of the 0.5 s duration; the further 0.01 s reaches it.
    zdtest::advanceClock(*clock, 0.49);
    EXPECT_TRUE(finished.empty());
    zdtest::advanceClock(*clock, 0.01);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(veil->layer()->animationForKey("opacity"), nullptr);
    EXPECT_EQ(UIView::runningAnimationCount(), 0u);

    // A delay adds to the time; frame changes are recorded as position and bounds.
    finished.clear();
    // 0.3 s and 0.2 s put the end at 0.5 s, so the completion is still due after 0.4 s and arrives
    // 0.1 s later.
    UIView::animateWithDuration(0.3, 0.2, UIViewAnimationOptionCurveEaseOut,
                                [&] { veil->setFrame(CGRectMake(10, 10, 50, 50)); },
                                [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(veil->frame(), CGRectMake(10, 10, 50, 50));
    EXPECT_TRUE(veil->layer()->animationForKey("position"));
    EXPECT_TRUE(veil->layer()->animationForKey("bounds"));
    zdtest::advanceClock(*clock, 0.4);
    EXPECT_TRUE(finished.empty());
    zdtest::advanceClock(*clock, 0.1);
    EXPECT_EQ(finished.size(), 1u);
}

TEST(Animation, WithoutAnimationsTheCompletionFollowsOnTheMainQueue) {
    auto clock = zdtest::installManualClock();
    auto v = std::make_shared<UIView>();
    bool done = false;
    // The switch belongs to UIView as a whole, so it goes back on right after the call; left off,
    // it would also affect the transition below.
    UIView::setAnimationsEnabled(false);
    UIView::animateWithDuration(5, [&] { v->setAlpha(0.5f); }, [&](bool) { done = true; });
    UIView::setAnimationsEnabled(true);
    EXPECT_EQ(v->alpha(), 0.5f);
    EXPECT_FALSE(done);  // not inside the call
    EXPECT_EQ(v->layer()->animationKeys().size(), 0u);
    // The clock has not moved, so the 5 s duration plays no part here.
    zdtest::drainMain();
    EXPECT_TRUE(done);

    // A cross-dissolve transition: the content changes at once, the completion after the duration.
    done = false;
    UIView::transitionWithView(v, 0.4, UIViewAnimationOptionTransitionCrossDissolve, [&] { v->setTag(5); },
                               [&](bool) { done = true; });
    EXPECT_EQ(v->tag(), 5);
    EXPECT_TRUE(v->layer()->animationForKey("transition"));
    zdtest::advanceClock(*clock, 0.4);
    EXPECT_TRUE(done);
}

TEST(Animation, TransactionsCompleteWhenTheirAnimationsHaveEnded) {
    auto clock = zdtest::installManualClock();
    auto v = std::make_shared<UIView>();
    std::vector<std::string> order;
    CATransaction::begin();
    CATransaction::setCompletionBlock([&] { order.push_back("transaction"); });
    UIView::animateWithDuration(0.35, [&] { v->setAlpha(0.2f); }, [&](bool) { order.push_back("view"); });
    CATransaction::commit();
    EXPECT_TRUE(order.empty());
    zdtest::advanceClock(*clock, 0.35);
    EXPECT_EQ(order, (std::vector<std::string>{"view", "transaction"}));

    // Nothing to animate: the completion runs right after the commit.
    order.clear();
    CATransaction::begin();
    CATransaction::setCompletionBlock([&] { order.push_back("empty"); });
    CATransaction::commit();
    EXPECT_EQ(order, std::vector<std::string>{"empty"});

    // An endless layer animation stays until removed; removing it tells its completion.
    auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
    spin->setFromValue(0.0);
    spin->setToValue(2 * 3.14159265358979);
    spin->setDuration(4);
    // With the largest float as its count, 1000 s (250 turns of 4 s) does not exhaust the
    // animation.
    spin->setRepeatCount(std::numeric_limits<float>::max());
    std::vector<bool> stopped;
    spin->setCompletion([&](bool f) { stopped.push_back(f); });
    v->layer()->addAnimation(spin, "Spin");
    zdtest::advanceClock(*clock, 1000);
    EXPECT_EQ(v->layer()->animationForKey("Spin"), spin);
    v->layer()->removeAnimationForKey("Spin");
    EXPECT_EQ(v->layer()->animationForKey("Spin"), nullptr);
    // The flag is false because the animation was taken away before it finished.
    EXPECT_EQ(stopped, std::vector<bool>{false});
}

}  // namespace
