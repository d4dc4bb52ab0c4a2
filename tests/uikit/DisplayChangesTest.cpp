// What a screen front end asks before drawing: every change that alters the screen counts, drawing and
// setting what is already there do not, clock-driven views say how often they change, animations show.
#include <gtest/gtest.h>

#include <functional>

#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/CALayer.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIDisplayChanges.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

namespace {

// Builds a new image on each call, so setting the result gives an image view an object it did not
// hold before. The 16 pixel values fill the 4 by 4 size.
std::shared_ptr<UIImage> plainImage() {
    return UIImage::imageWithCGImage(CGImage::create(4, 4, std::vector<std::uint32_t>(16, 0xff336699), false), 1);
}

// One window with a view of each kind the tests change. Each test builds its own, so changes made
// in one do not reach another.
struct ChangesScreen {
    std::shared_ptr<UIView> root = std::make_shared<UIView>();
    std::shared_ptr<UILabel> label = std::make_shared<UILabel>(CGRectMake(10, 10, 200, 30));
    std::shared_ptr<UIView> box = std::make_shared<UIView>(CGRectMake(10, 50, 100, 100));
    std::shared_ptr<UIView> other = std::make_shared<UIView>(CGRectMake(10, 200, 100, 100));
    std::shared_ptr<UIImageView> image = std::make_shared<UIImageView>(CGRectMake(200, 50, 40, 40));
    std::shared_ptr<UIScrollView> scroll = std::make_shared<UIScrollView>(CGRectMake(0, 300, 375, 200));
    std::shared_ptr<UIWindow> window;

    ChangesScreen() {
        label->setText("Text");
        // Content 1000 high in a view 200 high leaves offsets up to 800, so the 100 set by a test
        // lies within range.
        scroll->setContentSize({375, 1000});
        for (auto& v : std::vector<std::shared_ptr<UIView>>{label, box, other, image, scroll}) root->addSubview(v);
        // Shown last, once the whole tree is in place.
        window = zdtest::showInWindow(root);
    }
};

TEST(DisplayChanges, EveryChangeThatAltersTheScreenCounts) {
    ChangesScreen s;
    // The rows run in order on the same screen and build on each other. The sublayer rows need the
    // one added before them, and come before the row that adds a subview, so front() finds that
    // sublayer. The box stays hidden from the third row on, so the later changes to it must count
    // although it does not show. Hiding the window comes last.
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a label's text", [&] { s.label->setText("Other"); }},
        {"a background colour", [&] { s.box->setBackgroundColor(UIColor::redColor()); }},
        {"hiding", [&] { s.box->setHidden(true); }},
        {"alpha", [&] { s.box->setAlpha(0.5f); }},
        {"the frame", [&] { s.box->setFrame(CGRectMake(20, 60, 100, 100)); }},
        {"the centre", [&] { s.box->setCenter({100, 100}); }},
        {"the transform", [&] { s.box->setTransform(CGAffineTransformMakeScale(2, 2)); }},
        {"a layer's corner radius", [&] { s.box->layer()->setCornerRadius(8); }},
        {"a layer's border colour", [&] { s.box->layer()->setBorderColor(UIColor::blueColor()->CGColor()); }},
        {"a sublayer added", [&] { s.box->layer()->addSublayer(CALayer::layer()); }},
        {"a sublayer's colour", [&] { s.box->layer()->sublayers().front()->setBackgroundColor(UIColor::redColor()->CGColor()); }},
        {"a sublayer removed", [&] { s.box->layer()->sublayers().front()->removeFromSuperlayer(); }},
        {"a mask", [&] { s.box->layer()->setMask(CALayer::layer()); }},
        {"an image", [&] { s.image->setImage(plainImage()); }},
        {"a scroll offset", [&] { s.scroll->setContentOffset({0, 100}); }},
        {"a subview added", [&] { s.box->addSubview(std::make_shared<UIView>()); }},
        {"a subview removed", [&] { s.other->removeFromSuperview(); }},
        {"the order of subviews", [&] { s.root->sendSubviewToBack(s.label); }},
        {"marked for display", [&] { s.box->setNeedsDisplay(); }},
        {"marked for layout", [&] { s.box->setNeedsLayout(); }},
        {"a window hidden", [&] { s.window->setHidden(true); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Read afresh for each row, so a change that does not count cannot pass on the strength of
        // an earlier one. Only a rise is required, as one change may count more than once.
        auto before = UIDisplayChanges::generation();
        c.change();
        EXPECT_GT(UIDisplayChanges::generation(), before);
    }
}

TEST(DisplayChanges, DrawingAndSettingWhatIsThereDoNotCount) {
    ChangesScreen s;
    UIViewRenderer::imageOfScreen(2);  // the first picture lays the tree out
    auto before = UIDisplayChanges::generation();
    UIViewRenderer::imageOfScreen(2);
    s.box->setFrame(s.box->frame());
    // A new view has alpha 1 and is not hidden, so this line and the next set the values already
    // there.
    s.box->setAlpha(1);
    s.box->setHidden(false);
    s.scroll->setContentOffset(s.scroll->contentOffset());
    s.window->layoutIfNeeded();
    // One comparison covers all the steps since the baseline: a single count from the second
    // picture, a setter or the layout would break the equality.
    EXPECT_EQ(UIDisplayChanges::generation(), before);
}

TEST(DisplayChanges, ClockDrivenViewsSayHowOftenTheyChangeWhileTheyShow) {
    auto clock = zdtest::installManualClock();
    ChangesScreen s;
    auto spinner = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::Gray);
    s.box->addSubview(spinner);
    // The spinner is in the tree but not started, and 0 stands for nothing on show that changes
    // with the clock.
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 0);

    spinner->startAnimating();
    // The interval is in seconds between changes: twelve a second gives 1/12.
    EXPECT_DOUBLE_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 1.0 / 12);
    // Hides the spinner's superview while the spinner itself goes on animating, so the answer must
    // take hidden ancestors into account.
    s.box->setHidden(true);
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 0);
    s.box->setHidden(false);
    spinner->stopAnimating();
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 0);

    // Ten frames a second, played once: nothing changes after the second is over.
    s.image->setAnimationImages({plainImage(), plainImage(), plainImage(), plainImage(), plainImage(), plainImage(),
                                 plainImage(), plainImage(), plainImage(), plainImage()});
    // Ten images spread over 1 second give each 0.1 seconds, which is the interval expected below.
    s.image->setAnimationDuration(1);
    s.image->setAnimationRepeatCount(1);
    s.image->startAnimating();
    EXPECT_DOUBLE_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 0.1);
    // 1.5 seconds is past the single 1-second round. Nobody calls stopAnimating, so the interval
    // has to drop to 0 from the elapsed time alone.
    clock->advance(1.5);
    EXPECT_EQ(UIDisplayChanges::clockFrameInterval(*s.window), 0);
}

TEST(DisplayChanges, ViewAnimationsShowUntilTheirTimeIsOver) {
    auto clock = zdtest::installManualClock();
    ChangesScreen s;
    // Building and showing the screen must start no animation, or the check after the block would
    // prove nothing.
    EXPECT_FALSE(UIDisplayChanges::isAnimating());
    UIView::animateWithDuration(0.3, [&] { s.box->setAlpha(0.2f); });
    EXPECT_TRUE(UIDisplayChanges::isAnimating());
    // Advances by exactly the duration, so an animation counts as over at its end time and not
    // only after it.
    zdtest::advanceClock(*clock, 0.3);
    EXPECT_FALSE(UIDisplayChanges::isAnimating());
}

}  // namespace
