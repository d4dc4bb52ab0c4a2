// Full-screen presentations animated by a TransitionManager: the start and end of each view in every
// transition, both directions with one manager, and the duration on the clock.
#include <gtest/gtest.h>

#include <memory>

#include "app/Segues/TransitionManager.h"
#include "graphics/NSValue.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/CAAnimation.h"
#include "uikit/CALayer.h"
#include "uikit/UIView.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

namespace {

// The value an animation of the view's layer started from.
Value animatedFrom(const UIView& view, const char* key) {
    // A view takes its final value as soon as the animation is added, so the start can only be
    // read from the animation on the layer. An empty Value means that no basic animation runs
    // under that key.
    auto animation = std::dynamic_pointer_cast<CABasicAnimation>(view.layer()->animationForKey(key));
    return animation ? animation->fromValue() : Value();
}

// Without an animation the result is nullopt, which equals no transform, so the comparisons in the
// tests fail instead of reading a missing value.
std::optional<CGAffineTransform> transformFrom(const UIView& view) {
    auto boxed = animatedFrom(view, "transform").objectAs<NSValue>();
    if (!boxed) return std::nullopt;
    return boxed->CGAffineTransformValue();
}

class TransitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = zdtest::installManualClock();
        below = std::make_shared<UIViewController>();
        above = std::make_shared<UIViewController>();
        window = zdtest::showController(below);
        size = window->bounds().size;
    }
    // Steps of 0.01 s are fine enough to stop just before and just after the 0.3 s end of a
    // transition.
    void advance(double seconds) { zdtest::advanceClock(*clock, seconds, 0.01); }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UIViewController> below, above;
    std::shared_ptr<UIWindow> window;
    CGSize size;
};

// The duration is exactly 0.3 and does not depend on the context, which may even be null.
TEST_F(TransitionTest, TheDurationIsAlwaysAThirdOfASecond) {
    TransitionManager manager(TransitionManager::Transition::Cover);
    EXPECT_EQ(manager.transitionDuration(nullptr), 0.3);
    auto container = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    UIViewControllerContextTransitioning context(container, nullptr, nullptr, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(manager.transitionDuration(&context), 0.3);
}

// Cover moves along the vertical axis, Stacked along the horizontal one.
struct Slide {
    TransitionManager::Transition transition;
    bool vertical;
};

class SlideTransitionTest : public TransitionTest, public ::testing::WithParamInterface<Slide> {
protected:
    // A slide covers the whole window along its axis. In a window of 320 by 480, by(+1) is (0,
    // 480) for Cover, just below the window, and (320, 0) for Stacked, just right of it; by(-1) is
    // the opposite side.
    CGAffineTransform by(CGFloat sign) const {
        return GetParam().vertical ? CGAffineTransformMakeTranslation(0, sign * size.height)
                                   : CGAffineTransformMakeTranslation(sign * size.width, 0);
    }
};

TEST_P(SlideTransitionTest, PresentsForwardAndDismissesBackAlongOneAxis) {
    auto manager = std::make_shared<TransitionManager>(GetParam().transition);
    above->setTransitioningDelegate(manager);

    // Until the clock moves, transformFrom() gives where a view starts and transform() where it
    // will end.
    below->presentViewController(above, true);
    // The new screen comes in from the forward side while the old one leaves to the other side.
    EXPECT_EQ(transformFrom(*above->view()), by(+1));
    EXPECT_EQ(above->view()->transform(), CGAffineTransformIdentity);
    EXPECT_EQ(below->view()->transform(), by(-1));
    advance(0.29);
    EXPECT_FALSE(above->isAppeared()) << "a third of a second, not the platform's own duration";
    // 0.29 and 0.02 add up to 0.31, just past the end.
    advance(0.02);
    EXPECT_TRUE(above->isAppeared());
    EXPECT_EQ(below->view()->transform(), CGAffineTransformIdentity) << "reset once the transition completed";

    // The dismissal mirrors the presentation: the lower screen returns from the side it left by,
    // and the upper one goes back to where it came from. The same manager has to tell the two
    // directions apart.
    above->dismissViewControllerAnimated(true);
    EXPECT_EQ(transformFrom(*below->view()), by(-1));
    EXPECT_EQ(below->view()->transform(), CGAffineTransformIdentity);
    EXPECT_EQ(above->view()->transform(), by(+1));
    advance(0.31);
    EXPECT_TRUE(below->isAppeared());
    EXPECT_FALSE(below->presentedViewController());
    EXPECT_EQ(above->view()->transform(), CGAffineTransformIdentity);
    EXPECT_EQ(below->view()->transform(), CGAffineTransformIdentity);
}

INSTANTIATE_TEST_SUITE_P(Transitions, SlideTransitionTest,
                         ::testing::Values(Slide{TransitionManager::Transition::Cover, true},
                                           Slide{TransitionManager::Transition::Stacked, false}),
                         [](const auto& info) { return info.param.vertical ? "Cover" : "Stacked"; });

// Only the arriving screen fades. The other keeps its full alpha, so the window's background does
// not show through halfway.
TEST_F(TransitionTest, DissolveFadesTheArrivingScreenInOverTheOther) {
    auto manager = std::make_shared<TransitionManager>(TransitionManager::Transition::Dissolve);
    above->setTransitioningDelegate(manager);

    below->presentViewController(above, true);
    EXPECT_EQ(animatedFrom(*above->view(), "opacity").asDouble(), 0.0);
    EXPECT_EQ(above->view()->alpha(), 1);
    EXPECT_EQ(below->view()->alpha(), 1);
    advance(0.31);
    EXPECT_TRUE(above->isAppeared());

    // The dismissal fades the screen below in over the presented one, which stays opaque underneath.
    above->dismissViewControllerAnimated(true);
    EXPECT_EQ(animatedFrom(*below->view(), "opacity").asDouble(), 0.0);
    // Later subviews are drawn over earlier ones, so the returning screen has to be last in the
    // container for its fade to be seen.
    auto views = below->view()->superview()->subviews();
    ASSERT_GE(views.size(), 2u);
    EXPECT_EQ(views.back(), below->view()) << "on top";
    EXPECT_EQ(above->view()->alpha(), 1);
    EXPECT_EQ(above->view()->transform(), CGAffineTransformIdentity);
    advance(0.31);
    EXPECT_TRUE(below->isAppeared());
    EXPECT_FALSE(below->presentedViewController());
}

// A context lacking a view gives nothing to animate, but it must still be completed, since the
// presentation ends only through that call.
TEST_F(TransitionTest, WithoutItsViewsATransitionCompletesAtOnce) {
    TransitionManager manager(TransitionManager::Transition::Stacked);
    bool completed = false;
    auto context = std::make_shared<UIViewControllerContextTransitioning>(
        std::make_shared<UIView>(CGRectMake(0, 0, 10, 10)), nullptr, nullptr, std::make_shared<UIView>(), nullptr, true,
        [&](bool done) { completed = done; });
    // The clock is not advanced before the check, so the completion has to come from within this
    // call, and with true, because the flag takes the value passed to it.
    manager.animateTransition(*context);
    EXPECT_TRUE(completed);
}

}  // namespace
