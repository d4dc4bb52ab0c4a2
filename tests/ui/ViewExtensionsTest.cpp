// View and button extensions, and the dimming veil of a waiting screen.
#include <gtest/gtest.h>

#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIButton+HitTest.h"
#include "ui/Categories/UIView+Extensions.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/CAAnimation.h"
#include "uikit/CALayer.h"
#include "uikit/UIScreen.h"
#include "uikit/UITableView.h"
#include "uikit/UITextField.h"
#include "uikit/UIWindow.h"

namespace {

TEST(ViewExtensions, LayerAttributesAreSetOnTheView) {
    // The scale belongs to the shared main screen, not to this view. It is set first because
    // setShouldRasterize copies it to the layer, where the last check reads 3.
    UIScreen::mainScreen()->setScale(3);
    auto view = std::make_shared<UIView>(CGRectMake(0, 0, 50, 50));
    auto& layer = *view->layer();

    // Clipping follows the sign of the radius: 8 turns it on, 0 and -2 turn it off, and the
    // negative radius is still stored as given. With 8 first, the 0 that follows has to clear a
    // flag that was really set.
    for (auto [radius, clips] : {std::pair{8.0f, true}, std::pair{0.0f, false}, std::pair{-2.0f, false}}) {
        setCornerRadius(*view, radius);
        EXPECT_EQ(cornerRadius(*view), radius);
        EXPECT_EQ(layer.masksToBounds(), clips) << radius;
    }

    setBorderWidth(*view, 1.5f);
    EXPECT_EQ(layer.borderWidth(), 1.5f);
    setBorderColor(*view, UIColor::redColor());
    ASSERT_NE(borderColor(*view), nullptr);
    EXPECT_TRUE(borderColor(*view)->isEqual(*UIColor::redColor()));
    // Null removes the layer's colour altogether, and the getter then returns null too, not a
    // colour object wrapped round nothing. The shadow colour below takes null the same way.
    setBorderColor(*view, nullptr);
    EXPECT_FALSE(layer.borderColor().has_value());
    EXPECT_EQ(borderColor(*view), nullptr);

    setShadowColor(*view, UIColor::blackColor());
    EXPECT_TRUE(shadowColor(*view)->isEqual(*UIColor::blackColor()));
    setShadowColor(*view, nullptr);
    EXPECT_EQ(shadowColor(*view), nullptr);
    setShadowOffset(*view, CGSizeMake(0, 2));
    setShadowRadius(*view, 4);
    setShadowOpacity(*view, 0.3f);
    EXPECT_EQ(shadowOffset(*view), CGSizeMake(0, 2));
    EXPECT_EQ(layer.shadowRadius(), 4);
    EXPECT_EQ(shadowOpacity(*view), 0.3f);

    // Turning rasterisation off still takes the screen's scale.
    setShouldRasterize(*view, false);
    EXPECT_FALSE(shouldRasterize(*view));
    EXPECT_EQ(layer.rasterizationScale(), 3);
}

TEST(ViewExtensions, SubtreeSearchesArePreOrderAndDepthFirst) {
    auto clock = zdtest::installManualClock();
    auto root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
    // The views go into a window first, because a text field outside any window cannot become
    // first responder.
    auto window = zdtest::showInWindow(root);
    auto first = std::make_shared<UIView>(CGRectMake(0, 0, 320, 100));
    auto nestedField = std::make_shared<UITextField>(CGRectMake(0, 0, 200, 30));
    auto secondField = std::make_shared<UITextField>(CGRectMake(0, 200, 200, 30));
    // This field lies one level deeper than secondField but in an earlier branch. Depth-first
    // order reaches it first; a search level by level would pick secondField.
    first->addSubview(nestedField);
    root->addSubview(first);
    root->addSubview(secondField);

    beginEditing(*root);
    EXPECT_TRUE(nestedField->isFirstResponder());
    // A view that can take the focus itself is chosen over its subviews.
    secondField->addSubview(std::make_shared<UITextField>(CGRectMake(0, 0, 10, 10)));
    beginEditing(*secondField);
    EXPECT_TRUE(secondField->isFirstResponder());
    // Nothing to focus: nothing changes.
    auto label = std::make_shared<UIView>();
    root->addSubview(label);
    beginEditing(*label);
    EXPECT_TRUE(secondField->isFirstResponder());

    // With no scroll view in the tree the answer is null. A table counts as one, being a subclass,
    // and the search begins with the view it is given, so the table also finds itself.
    EXPECT_EQ(firstScrollView(*root), nullptr);
    auto table = std::make_shared<UITableView>(CGRectMake(0, 300, 320, 100));
    auto holder = std::make_shared<UIView>();
    holder->addSubview(table);
    root->addSubview(holder);
    EXPECT_EQ(firstScrollView(*root), table);
    EXPECT_EQ(firstScrollView(*table), table);
}

TEST(ButtonHitTest, InsetsMoveTheTouchAreaUnlessTheButtonIsOff) {
    auto button = std::make_shared<UIButton>(CGRectMake(100, 100, 44, 44));
    EXPECT_EQ(hitTestEdgeInsets(*button), UIEdgeInsetsZero);
    // Points are in the button's own coordinates, so (-10, -10) lies up and to the left of its
    // corner wherever the button stands in its parent.
    EXPECT_FALSE(button->pointInside(CGPointMake(-10, -10), nullptr));

    // Negative insets grow the area: 44 points with 10 added at both ends run from -10 to 54. The
    // near edge belongs to the area and the far edge does not, so -10 and 53.5 hit while 54
    // misses.
    setHitTestEdgeInsets(*button, {-10, -10, -10, -10});
    EXPECT_EQ(hitTestEdgeInsets(*button), (UIEdgeInsets{-10, -10, -10, -10}));
    EXPECT_TRUE(button->pointInside(CGPointMake(-10, -10), nullptr));
    EXPECT_TRUE(button->pointInside(CGPointMake(53.5f, 53.5f), nullptr));
    EXPECT_FALSE(button->pointInside(CGPointMake(54, 20), nullptr));

    // A disabled button falls back to its plain bounds: the point in the added margin misses, and
    // (20, 20) still hits. A hidden button loses the margin as well.
    button->setEnabled(false);
    EXPECT_FALSE(button->pointInside(CGPointMake(-10, -10), nullptr));
    EXPECT_TRUE(button->pointInside(CGPointMake(20, 20), nullptr));
    button->setEnabled(true);
    button->setHidden(true);
    EXPECT_FALSE(button->pointInside(CGPointMake(-10, -10), nullptr));
    button->setHidden(false);

    // Positive insets shrink the area; another button without insets keeps the platform's test.
    setHitTestEdgeInsets(*button, {10, 10, 10, 10});
    EXPECT_FALSE(button->pointInside(CGPointMake(5, 5), nullptr));
    auto plain = std::make_shared<UIButton>(CGRectMake(0, 0, 44, 44));
    EXPECT_TRUE(plain->pointInside(CGPointMake(5, 5), nullptr));
    EXPECT_FALSE(plain->pointInside(CGPointMake(-1, 5), nullptr));
}

// The screen is a bare NSObject because the veil is looked up by the object that presented it,
// which need not be a controller. With the manual clock a fade ends only when a test advances
// time.
struct Dimming : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<NSObject> screen = std::make_shared<NSObject>();
    std::shared_ptr<UIView> host = std::make_shared<UIView>(CGRectMake(0, 0, 320, 480));
};

TEST_F(Dimming, TheVeilFadesInAndOutAndLeavesTheHierarchy) {
    dismissShadowAnimated(*screen, true);  // nothing to lift
    EXPECT_EQ(shadowView(*screen), nullptr);

    presentShadowWithTintColor(*screen, host, UIColor::blackColor(), true);
    auto veil = shadowView(*screen);
    ASSERT_NE(veil, nullptr);
    EXPECT_EQ(veil->superview(), host);
    EXPECT_EQ(veil->frame(), host->bounds());
    // The view has its final alpha at once; the fade is only an animation on the layer, starting
    // from 0 and running half a second.
    EXPECT_FLOAT_EQ(veil->alpha(), ShadowViewAlpha);
    auto fade = std::dynamic_pointer_cast<CABasicAnimation>(veil->layer()->animationForKey("opacity"));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 0.5);
    EXPECT_EQ(fade->fromValue(), Value(0.0));

    // The host grows (a rotation, a resize): the veil follows.
    host->setFrame(CGRectMake(0, 0, 480, 320));
    EXPECT_EQ(veil->frame(), CGRectMake(0, 0, 480, 320));

    // Dismissing forgets the veil straight away, so shadowView is null, yet the view stays in its
    // host until the fade is over. That gap is what lets a new veil appear while the old one is
    // leaving.
    dismissShadowAnimated(*screen, true);
    EXPECT_EQ(shadowView(*screen), nullptr);
    EXPECT_EQ(veil->superview(), host);  // still fading out
    EXPECT_FLOAT_EQ(veil->alpha(), 0);
    // Presented again meanwhile: a new veil; the old one leaves when its fade ends.
    presentShadowWithTintColor(*screen, host, UIColor::blackColor(), false);
    auto second = shadowView(*screen);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, veil);
    EXPECT_FLOAT_EQ(second->alpha(), ShadowViewAlpha);
    // Ends the first veil's fade. Its completion must remove that veil and no other, although the
    // screen's current veil is by now the second one.
    zdtest::advanceClock(*clock, 0.5);
    EXPECT_EQ(veil->superview(), nullptr);
    EXPECT_EQ(second->superview(), host);

    // Without animation the veil leaves during the call, with no need to advance the clock.
    dismissShadowAnimated(*screen, false);
    EXPECT_EQ(second->superview(), nullptr);
}

TEST_F(Dimming, PresentingTwiceReusesTheVeilAndEachScreenLiftsItsOwn) {
    presentShadowWithTintColor(*screen, host, UIColor::blackColor(), false);
    auto veil = shadowView(*screen);
    auto cover = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
    // The cover now lies above the veil. Presenting again must bring the same veil back to the
    // front, with the new colour and the host's new size, and add no third subview.
    host->addSubview(cover);
    host->setBounds(CGRectMake(0, 0, 300, 300));
    presentShadowWithTintColor(*screen, host, UIColor::redColor(), true);
    EXPECT_EQ(shadowView(*screen), veil);
    EXPECT_EQ(host->subviews().back(), veil);
    EXPECT_EQ(host->subviews().size(), 2u);
    EXPECT_EQ(veil->backgroundColor(), UIColor::redColor());
    EXPECT_EQ(veil->frame(), CGRectMake(0, 0, 300, 300));
    EXPECT_FLOAT_EQ(veil->alpha(), ShadowViewAlpha);

    // Another screen over the same host: lifting one veil leaves the other.
    auto other = std::make_shared<NSObject>();
    // The host now carries two veils, told apart only by the object each was presented for.
    presentShadowWithTintColor(*other, host, UIColor::blackColor(), false);
    dismissShadowAnimated(*screen, false);
    EXPECT_EQ(veil->superview(), nullptr);
    EXPECT_EQ(shadowView(*other)->superview(), host);
}

}  // namespace
