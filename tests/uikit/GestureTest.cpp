// Gesture recognisers driven by touches: taps by count, pans, pinches, rotations, and their delegate.
#include <gtest/gtest.h>

#include <cmath>

#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITouchDispatcher.h"
#include "uikit/UIWindow.h"

namespace {

// GoogleTest builds a new fixture for each test, so no taps or clock time carry over. Members are
// initialised in the order they are declared, which puts the manual clock in place before the
// first view is made.
struct Gestures : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIView> root = std::make_shared<UIView>();
    std::shared_ptr<UIView> pad = std::make_shared<UIView>(CGRectMake(50, 100, 250, 250));
    std::shared_ptr<UIWindow> window;
    void SetUp() override {
        root->addSubview(pad);
        window = zdtest::showInWindow(root);
    }
    // A pause longer than the taps' interval.
    void pause() { zdtest::advanceClock(*clock, 1); }
};

struct Footer : NSObject {
    int switched = 0;
    void versionTouchRecognized(UITapGestureRecognizer& r) {
        // Counts the recognised state only, so a report in another state would not add to the
        // number.
        if (r.state() == UIGestureRecognizerState::Recognized) ++switched;
    }
};

TEST_F(Gestures, ATapRecogniserForSixTapsFiresOnTheSixthTapOnly) {
    auto footer = std::make_shared<Footer>();
    auto six = UIGestureRecognizer::make<UITapGestureRecognizer>(footer, &Footer::versionTouchRecognized);
    six->setNumberOfTapsRequired(6);
    pad->addGestureRecognizer(six);

    zdtest::tap(pad, 5);
    EXPECT_EQ(footer->switched, 0);
    pause();  // the five taps lapse
    // If the five earlier taps had not lapsed, this one would be the sixth and would fire.
    zdtest::tap(pad, 1);
    EXPECT_EQ(footer->switched, 0);
    pause();
    zdtest::tap(pad, 6);
    EXPECT_EQ(footer->switched, 1);
    zdtest::tap(pad, 1);  // a seventh tap starts counting again
    EXPECT_EQ(footer->switched, 1);
    pause();
    // Twelve taps make two full rounds of six, which takes the count from 1 to 3.
    zdtest::tap(pad, 12);
    EXPECT_EQ(footer->switched, 3);
    EXPECT_EQ(six->state(), UIGestureRecognizerState::Possible);

    // Taps on another view do not count.
    pause();
    auto other = std::make_shared<UIView>(CGRectMake(0, 400, 100, 100));
    root->addSubview(other);
    // Three taps on each view with no pause between them make six in all, so the recogniser would
    // fire if it counted taps wherever they land.
    for (int i = 0; i < 3; ++i) zdtest::tap(pad);
    for (int i = 0; i < 3; ++i) zdtest::tap(other);
    EXPECT_EQ(footer->switched, 3);
}

TEST_F(Gestures, TapsCountFingersAndADisabledRecogniserIsSkipped) {
    int doubles = 0, twoFinger = 0;
    auto doubleTap = std::make_shared<UITapGestureRecognizer>();
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->addHandler([&](UIGestureRecognizer&) { ++doubles; });
    auto twoFingerTap = std::make_shared<UITapGestureRecognizer>();
    twoFingerTap->setNumberOfTouchesRequired(2);
    twoFingerTap->addHandler([&](UIGestureRecognizer& r) {
        ++twoFinger;
        EXPECT_EQ(r.numberOfTouches(), 2u);
    });
    pad->addGestureRecognizer(doubleTap);
    pad->addGestureRecognizer(twoFingerTap);

    // The second argument is the number of taps and the third the number of fingers: here two taps
    // with one finger, below one tap with two.
    zdtest::tap(pad, 2, 1);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(twoFinger, 0);
    pause();
    zdtest::tap(pad, 1, 2);
    EXPECT_EQ(twoFinger, 1);
    EXPECT_EQ(doubles, 0 + 1);
    pause();
    // The same double tap as before would bring the count to 2 if the recogniser still took part.
    doubleTap->setEnabled(false);
    zdtest::tap(pad, 2, 1);
    EXPECT_EQ(doubles, 1);
}

TEST_F(Gestures, PanReportsItsTranslationWhichCanBeSetBack) {
    std::vector<UIGestureRecognizerState> states;
    std::vector<CGPoint> steps;
    auto pan = std::make_shared<UIPanGestureRecognizer>();
    pan->addHandler([&](UIGestureRecognizer& r) {
        // The cast holds because this handler is added to the pan recogniser only.
        auto& p = static_cast<UIPanGestureRecognizer&>(r);
        states.push_back(p.state());
        // Each report moves by the movement since the previous one.
        steps.push_back(p.translationInView(pad));
        // Without this the translation would keep growing from the start of the drag. With six
        // equal steps the x values would read 10, 20 and so on to 60, and their sum would be 210
        // instead of 60.
        p.setTranslation(CGPointZero, pad);
    });
    pad->addGestureRecognizer(pan);
    zdtest::drag(pad, {60, -30}, 6);
    // An assertion that stops the test, since front() and back() on an empty vector are undefined.
    // Three reports leave room for at least one between the beginning and the end.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), UIGestureRecognizerState::Began);
    EXPECT_EQ(states.back(), UIGestureRecognizerState::Ended);
    CGPoint total{0, 0};
    for (auto& s : steps) {
        total.x += s.x;
        total.y += s.y;
    }
    // The steps add up to the whole drag, so the movement made before the pan passed its threshold
    // is reported too.
    EXPECT_NEAR(total.x, 60, 1e-3);
    EXPECT_NEAR(total.y, -30, 1e-3);

    // A drag shorter than the pan's threshold is not a pan.
    states.clear();
    // Moves about 5.7 points in all, the diagonal of 4 by 4.
    zdtest::drag(pad, {4, 4}, 2);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(pan->state(), UIGestureRecognizerState::Possible);
}

TEST_F(Gestures, PinchAndRotationGoTogetherOnlyWhenTheDelegateAllows) {
    // Two switches that the test flips between gestures: allow lets another recogniser run
    // alongside, and begin lets the recogniser start at all.
    struct Simultaneous : UIGestureRecognizerDelegate {
        bool allow = true;
        bool begin = true;
        bool gestureRecognizerShouldBegin(UIGestureRecognizer&) override { return begin; }
        bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&, UIGestureRecognizer&) override {
            return allow;
        }
    };
    auto delegate = std::make_shared<Simultaneous>();
    CGFloat lastScale = 0, lastRotation = 0;
    CGPoint lastLocation;
    auto pinch = std::make_shared<UIPinchGestureRecognizer>();
    pinch->addHandler([&](UIGestureRecognizer& r) {
        lastScale = static_cast<UIPinchGestureRecognizer&>(r).scale();
        lastLocation = r.locationInView(pad);
    });
    auto rotation = std::make_shared<UIRotationGestureRecognizer>();
    // Only the rotation gets the delegate. The pinch has none, so the consent of one side has to
    // be enough for both to run, and refusing to begin affects the rotation alone.
    rotation->setDelegate(delegate);
    rotation->addHandler([&](UIGestureRecognizer& r) { lastRotation = static_cast<UIRotationGestureRecognizer&>(r).rotation(); });
    pad->addGestureRecognizer(pinch);
    pad->addGestureRecognizer(rotation);

    // The fingers go from 100 to 150 points apart, a scale of 1.5. They move along a straight
    // line, so the rotation must stay at 0.
    zdtest::pinch(pad, 100, 150);
    EXPECT_NEAR(lastScale, 1.5, 1e-4);
    EXPECT_NEAR(lastLocation.x, 125, 1e-3);  // the middle of the fingers, in the view
    EXPECT_NEAR(lastLocation.y, 125, 1e-3);
    EXPECT_EQ(lastRotation, 0);

    // Turning fingers: both recognise, since the rotation's delegate allows it.
    lastScale = 0;
    zdtest::rotate(pad, 0.5f);
    EXPECT_NEAR(lastRotation, 0.5, 1e-4);

    // Without that permission the first to begin wins; a delegate that refuses keeps it from beginning.
    delegate->allow = false;
    lastRotation = 0;
    // These touches are sent by hand to fix the order of events. The points are in the window, and
    // both lie in the pad, which spans 50 to 300 across and 100 to 350 down.
    UITouchDispatcher::shared().send(window, {{0, {100, 200}, UITouchPhase::Began}, {1, {200, 200}, UITouchPhase::Began}});
    // The fingers spread from 100 to 140 points apart at the same height, so there is a scale of
    // 1.4 but no angle, and only the pinch has grounds to begin.
    UITouchDispatcher::shared().send(window, {{0, {80, 200}, UITouchPhase::Moved}, {1, {220, 200}, UITouchPhase::Moved}});
    EXPECT_EQ(pinch->state(), UIGestureRecognizerState::Began);
    // Now the line between the fingers runs 140 across and 40 down, a turn of about 0.28 radians.
    // The rotation would report it if the running pinch did not keep it out.
    UITouchDispatcher::shared().send(window, {{0, {80, 180}, UITouchPhase::Moved}, {1, {220, 220}, UITouchPhase::Moved}});
    UITouchDispatcher::shared().send(window, {{0, {80, 180}, UITouchPhase::Ended}, {1, {220, 220}, UITouchPhase::Ended}});
    EXPECT_EQ(lastRotation, 0);
    delegate->begin = false;
    zdtest::rotate(pad, 0.5f);
    EXPECT_EQ(lastRotation, 0);
}

}  // namespace

namespace {

// Names the view that the scroll view scales and counts the zoom callbacks.
struct Zoomer : UIScrollViewDelegate {
    std::shared_ptr<UIView> content;
    int zooms = 0;
    std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView&) override { return content; }
    void scrollViewDidZoom(UIScrollView&) override { ++zooms; }
};

TEST_F(Gestures, AScrollViewZoomsItsContentWithAPinchWithinItsLimits) {
    auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 300, 300));
    auto zoomer = std::make_shared<Zoomer>();
    zoomer->content = std::make_shared<UIView>(CGRectMake(0, 0, 600, 600));
    scroll->addSubview(zoomer->content);
    scroll->setContentSize({600, 600});
    scroll->setDelegate(zoomer);
    // At the minimum of 0.5 the 600-point content measures 300 and exactly fills the view; the
    // maximum of 1 is its natural size.
    scroll->setMinimumZoomScale(0.5f);
    scroll->setMaximumZoomScale(1);
    // With bouncing off for both scrolling and zooming, values stop at their limits, so the checks
    // need no wait for a spring back.
    scroll->setBounces(false);
    scroll->setBouncesZoom(false);
    root->addSubview(scroll);
    zdtest::layout(root);
    scroll->pinchGestureRecognizer();

    scroll->setZoomScale(0.5f);
    EXPECT_EQ(scroll->contentSize(), CGSizeMake(300, 300));
    EXPECT_EQ(zoomer->content->frame(), CGRectMake(0, 0, 300, 300));

    // Spreading the fingers zooms in, never past the maximum.
    zdtest::pinch(scroll, 60, 150);
    // The fingers spread by 150 / 60 = 2.5, which would take 0.5 to 1.25; the limit holds it at 1.
    EXPECT_FLOAT_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(scroll->contentSize(), CGSizeMake(600, 600));
    // More than two callbacks show that the delegate hears of the zoom while the pinch goes on,
    // not just once at its end.
    EXPECT_GT(zoomer->zooms, 2);

    // Zooming to a rectangle fills the view with it, within the limits, its middle in the middle.
    scroll->zoomToRect(CGRectMake(200, 200, 400, 400), false);
    // 300 points of view over 400 of content give 0.75. The rectangle's middle at 400 then lies at
    // 300, and taking off half the view, 150, leaves the offset of 150.
    EXPECT_FLOAT_EQ(scroll->zoomScale(), 0.75f);
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(150, 150));
    scroll->zoomToRect(CGRectMake(0, 0, 100, 100), false);  // would be 3: the maximum holds
    EXPECT_FLOAT_EQ(scroll->zoomScale(), 1);
    // At scale 1 the rectangle's middle is at 50, and centring it would need an offset of 50 - 150
    // = -100, which is held at 0.
    EXPECT_EQ(scroll->contentOffset(), CGPointZero);  // the middle of the rectangle as far as the content allows

    // Dragging without bouncing stops at the edges.
    zdtest::scroll(scroll, {0, 1000});
    // The content is 600 high and the view 300, so 300 is the furthest offset, however long the
    // drag.
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 300));
}

}  // namespace
