// What every screen shares: leaving through returnAnimated, the application's back and close arrows,
// pictured bar buttons, the portrait-only answers, the veil of a waiting screen and alerts that report to
// blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/NSAttributedString.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UIActionSheet+Blocks.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "ui/Core/UIViewController+BarButtons.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"

namespace {

// Draws a filled square of the given side in points. The scale 0 stands for the screen's own
// scale, so the picture may have more pixels than points, and false keeps the background
// transparent. The image must be taken before the context ends, and each begin needs its end, or
// later drawing would land in the wrong context.
std::shared_ptr<UIImage> square(CGFloat side, const std::shared_ptr<UIColor>& color) {
    UIGraphicsBeginImageContextWithOptions({side, side}, false, 0);
    color->setFill();
    UIRectFill(CGRectMake(0, 0, side, side));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// Members are initialised in the order they are declared, and that order matters: the manual clock
// is in place before any window exists, and the root exists before it is shown. Keep it when
// adding members.
struct ControllerExtensions : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window = zdtest::showController(root);

    // Moves the manual clock on by one second, which lets the animations started by these tests
    // finish. A check on the outcome of an animated step belongs after this call.
    void settle() { zdtest::advanceClock(*clock, 1); }
};

// ---- Leaving a screen

TEST_F(ControllerExtensions, ReturningPopsWhenThereIsSomethingToPopElseDismisses) {
    // A pushed screen of a presented stack is popped.
    auto first = std::make_shared<UIViewController>();
    auto second = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(first);
    root->presentViewController(nav, false);
    nav->pushViewController(second, false);
    returnAnimated(*second, true);
    settle();
    EXPECT_EQ(nav->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{first});
    EXPECT_EQ(root->presentedViewController(), nav);

    // The first screen of the presented stack takes the whole stack away.
    returnAnimated(*first, true);
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The stack was dismissed as a whole, so it still holds its first screen; nothing was popped
    // from it.
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // A presented screen without a stack is dismissed itself.
    auto single = std::make_shared<UIViewController>();
    root->presentViewController(single, false);
    // Without animation the dismissal is complete when the call returns, so no settle() is needed.
    returnAnimated(*single, false);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(ControllerExtensions, TheRootGetsTheDownArrowAndDeeperScreensTheBackArrowBehindASpacer) {
    auto first = std::make_shared<UIViewController>();
    auto second = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(first);
    root->presentViewController(nav, false);
    nav->pushViewController(second, false);

    // The flag only matters for deeper screens, so the first screen must get its arrow either way.
    // The items are cleared each time so that the arrow from the previous round can't satisfy the
    // checks.
    for (bool flag : {true, false}) {
        first->navigationItem()->setLeftBarButtonItems({});
        assignBackButtonImage(*first, flag);
        const auto& items = first->navigationItem()->leftBarButtonItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->image(), UIImage::imageNamed("ic-down-white"));
        EXPECT_EQ(items[0]->style(), UIBarButtonItemStyle::Plain);
        EXPECT_EQ(items[0]->action()->actionName(), "backButtonTouch:");
        // dynamic_cast to const void* gives the address of the complete object, so the comparison
        // holds whichever base class the pointer is typed as.
        EXPECT_EQ(items[0]->target(), dynamic_cast<const void*>(first.get()));
    }

    assignBackButtonImage(*second);
    const auto& items = second->navigationItem()->leftBarButtonItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->systemItem(), UIBarButtonSystemItem::FixedSpace);
    // A fixed space of negative width pulls the arrow 8 points towards the screen edge. The arrow
    // is therefore item 1, and code that looks for it at index 0 finds the spacer.
    EXPECT_EQ(items[0]->width(), -8);
    EXPECT_FALSE(items[0]->action());
    EXPECT_EQ(items[1]->image(), UIImage::imageNamed("ic-back-white"));
    // Two null images would also compare equal above, so this makes sure the picture really
    // exists.
    ASSERT_NE(items[1]->image(), nullptr);
    EXPECT_EQ(items[1]->action()->actionName(), "backButtonTouch:");
    EXPECT_EQ(items[1]->target(), dynamic_cast<const void*>(second.get()));

    // Without the flag a deeper screen keeps what it has.
    auto own = std::make_shared<UIBarButtonItem>(std::string("Close"), UIBarButtonItemStyle::Plain);
    second->navigationItem()->setLeftBarButtonItem(own);
    assignBackButtonImage(*second, false);
    EXPECT_EQ(second->navigationItem()->leftBarButtonItems(), std::vector<std::shared_ptr<UIBarButtonItem>>{own});

    // Tapping the arrows: the back arrow pops, the down arrow closes the presented stack.
    assignBackButtonImage(*second);
    // The bar is laid out again before each tap because its items or the top screen have just
    // changed.
    zdtest::layout(nav->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(second->navigationItem()->leftBarButtonItems()[1]));
    settle();
    EXPECT_EQ(nav->topViewController(), first);
    zdtest::layout(nav->view());
    ASSERT_TRUE(zdtest::tapBarButtonItem(first->navigationItem()->leftBarButtonItem()));
    settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Neither arrow keeps its screen alive.
    std::weak_ptr<UIViewController> gone = second;
    // The stack released this screen when it was popped, so the local pointer is the last owner.
    // If the arrow held its target strongly, screen, navigation item and button would keep each
    // other alive and the weak pointer would not expire.
    second.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(ControllerExtensions, AScreenThatLeavesItsOwnWayTakesOverTheBackArrow) {
    auto first = std::make_shared<UIViewController>();
    auto second = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(first);
    root->presentViewController(nav, false);
    nav->pushViewController(second, false);
    int ownReturns = 0;
    // A block registered under ReturnAnimatedAction is run in place of the usual return: the
    // counter goes up and the stack keeps its top screen.
    second->registerAction(std::string(ReturnAnimatedAction), [&](const std::shared_ptr<NSObject>&) { ++ownReturns; });
    assignBackButtonImage(*second);
    second->navigationItem()->leftBarButtonItems()[1]->sendAction();
    EXPECT_EQ(ownReturns, 1);
    EXPECT_EQ(nav->topViewController(), second);
}

// ---- Pictured bar buttons

TEST(BarButtons, AnIconAndATextAreDrawnSideBySideIntoOnePicture) {
    auto red = square(20, UIColor::redColor());
    NSAttributes font{{std::string(NSFontAttributeName), Value(UIFont::systemFontOfSize(17))}};
    // Measures the text without a width limit, giving the one-line size that the pictures below
    // are compared with.
    CGSize text = NSStringBoundingRectWithSize("Save", {CGFLOAT_MAX_VALUE, CGFLOAT_MAX_VALUE},
                                               NSStringDrawingUsesLineFragmentOrigin, font)
                      .size;
    // A text measured as zero wide would let the width checks below pass without proving anything.
    ASSERT_GT(text.width, 0);

    // An icon alone keeps the gap on its right.
    auto iconOnly = barButtonWithImage(red, std::nullopt);
    EXPECT_EQ(iconOnly->style(), UIBarButtonItemStyle::Plain);
    EXPECT_FALSE(iconOnly->action());
    ASSERT_NE(iconOnly->image(), nullptr);
    // 20 points of icon plus a gap of 4 make 24; the height is the icon's own.
    EXPECT_EQ(iconOnly->image()->size(), CGSizeMake(24, 20));
    auto pixels = iconOnly->image()->CGImage();
    CGFloat scale = iconOnly->image()->scale();
    // Pixels are addressed in device units, so points are multiplied by the scale. Point 10 lies
    // in the middle of the icon, and point 22 falls in the gap between 20 and 24, which must stay
    // transparent.
    EXPECT_EQ(pixels->pixelAt(static_cast<int>(10 * scale), static_cast<int>(10 * scale)).r, 255);
    EXPECT_EQ(pixels->pixelAt(static_cast<int>(22 * scale), static_cast<int>(10 * scale)).a, 0);

    // A text alone starts at the left edge and is as high as it measures.
    auto textOnly = barButtonWithImage(nullptr, std::string("Save"), UIColor::blackColor());
    CGSize size = textOnly->image()->size();
    EXPECT_NEAR(size.width, text.width, 1);
    EXPECT_NEAR(size.height, text.height, 1);
    int firstInk = -1;
    // Searches column by column from the left for the first pixel that isn't fully transparent.
    // The break leaves only the inner loop; the test on firstInk in the outer condition ends the
    // search. If nothing was drawn, firstInk stays -1 and the next check fails.
    for (int x = 0; x < textOnly->image()->CGImage()->width() && firstInk < 0; ++x)
        for (int y = 0; y < textOnly->image()->CGImage()->height(); ++y)
            if (textOnly->image()->CGImage()->pixelAt(x, y).a > 0) {
                firstInk = x;
                break;
            }
    EXPECT_GE(firstInk, 0);
    // Up to three points are allowed because a glyph may start slightly right of its origin.
    EXPECT_LT(firstInk, static_cast<int>(3 * scale));

    // Both: the icon, the gap, then the text; the icon centred on the taller text line.
    auto both = barButtonWithImage(square(10, UIColor::redColor()), std::string("Save"));
    EXPECT_NEAR(both->image()->size().width, 10 + 4 + text.width, 1);
    EXPECT_NEAR(both->image()->size().height, std::max<CGFloat>(10, text.height), 1);
    CGFloat middle = both->image()->size().height / 2;
    EXPECT_EQ(both->image()->CGImage()->pixelAt(static_cast<int>(5 * scale), static_cast<int>(middle * scale)).r, 255);
    EXPECT_EQ(both->image()->CGImage()->pixelAt(static_cast<int>(5 * scale), 0).a, 0);
}

// ---- Rotation

TEST(Rotation, EveryScreenIsPortraitOnlyAndAStackAsksItsTopScreen) {
    auto screen = std::make_shared<UIViewController>();
    EXPECT_TRUE(screen->shouldAutorotate());
    EXPECT_EQ(screen->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
    // Overrides just this one answer, so a refusal from the stack can only come from its top
    // screen.
    struct Refusing : UIViewController {
        bool shouldAutorotate() const override { return false; }
    };
    auto nav = std::make_shared<UINavigationController>(screen);
    EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
    nav->pushViewController(std::make_shared<Refusing>(), false);
    EXPECT_FALSE(nav->shouldAutorotate());
    EXPECT_EQ(nav->preferredInterfaceOrientationForPresentation(), UIInterfaceOrientation::Portrait);
}

// ---- The veil of a waiting screen

TEST_F(ControllerExtensions, AScreenInAStackVeilsTheBarTooAndKeepsTheVeilItself) {
    auto screen = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(screen);
    root->presentViewController(nav, false);
    zdtest::layout(nav->view());

    presentShadowWithTintColor(*screen, UIColor::blackColor(), false);
    // The veil is looked up on the screen that asked for it, although it lies in the stack's view.
    // Asking the stack finds nothing, so a veil has to be dismissed through the same screen that
    // presented it.
    auto veil = shadowView(*screen);
    ASSERT_NE(veil, nullptr);
    EXPECT_EQ(shadowView(*nav), nullptr);
    EXPECT_EQ(veil->superview(), nav->view());
    EXPECT_EQ(veil->frame(), nav->view()->bounds());
    EXPECT_EQ(nav->view()->subviews().back(), veil);  // above the bar
    EXPECT_FLOAT_EQ(veil->alpha(), ShadowViewAlpha);
    dismissShadowAnimated(*screen, true);
    settle();
    // The local pointer keeps the veil alive after it is dismissed, so its missing superview can
    // still be checked. The removal was animated, hence the settle() before it.
    EXPECT_EQ(veil->superview(), nullptr);

    // Without a stack the screen's own view is veiled.
    auto single = std::make_shared<UIViewController>();
    // This screen is never shown, so its view has to be loaded by hand before a veil can be placed
    // in it.
    single->loadViewIfNeeded();
    presentShadowWithTintColor(*single, UIColor::blackColor(), false);
    EXPECT_EQ(shadowView(*single)->superview(), single->view());
    dismissShadowAnimated(*single, false);
    EXPECT_EQ(shadowView(*single), nullptr);
}

// ---- Alerts and action sheets reporting to blocks

struct Recorder : UIAlertViewDelegate {
    int calls = 0;
    void alertViewDidDismissWithButtonIndex(UIAlertView&, NSInteger) override { ++calls; }
};

TEST_F(ControllerExtensions, AnAlertHandsTheChosenButtonToItsBlockOnceDismissed) {
    auto alert = std::make_shared<UIAlertView>(std::string("Cancel editing?"), std::nullopt, nullptr,
                                               std::string("No"), std::vector<std::string>{"Yes"});
    std::vector<NSInteger> chosen;
    // The block gets the alert itself and the index of the button. It captures locals by
    // reference, so it must not run after this test returns.
    showWithHandler(*alert, [&](UIAlertView& shown, NSInteger index) {
        EXPECT_EQ(&shown, alert.get());
        chosen.push_back(index);
    });
    ASSERT_TRUE(zdtest::visibleAlert());
    ASSERT_TRUE(zdtest::tapAlertButton("No"));
    EXPECT_TRUE(chosen.empty());  // still fading out
    settle();
    EXPECT_EQ(chosen, std::vector<NSInteger>{alert->cancelButtonIndex()});

    // Shown again with no block: it replaces the earlier delegate and block, shows, dismisses, calls nothing.
    auto recorder = std::make_shared<Recorder>();
    alert->setDelegate(recorder);
    showWithHandler(*alert, nullptr);
    ASSERT_TRUE(zdtest::tapAlertButton("Yes"));
    settle();
    EXPECT_FALSE(zdtest::visibleAlert());
    // Still one entry from the first showing: a null block clears the earlier one and doesn't
    // leave it to fire again.
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_EQ(recorder->calls, 0);
}

TEST_F(ControllerExtensions, AnAlertsBlockKeepsWhatItCapturesForAsLongAsTheAlertLives) {
    auto screen = std::make_shared<UIViewController>();
    std::weak_ptr<UIViewController> weak = screen;
    auto alert = std::make_shared<UIAlertView>(std::string("Warning"), std::nullopt, nullptr, std::string("Ok"));
    // The block captures the screen by value and so shares ownership of it.
    showWithHandler(*alert, [screen](UIAlertView&, NSInteger) {});
    screen.reset();
    ASSERT_TRUE(zdtest::tapAlertButton("Ok"));
    settle();
    // Dismissal alone doesn't release the block; it goes when the alert is destroyed. A block that
    // captured its own alert by shared pointer would therefore keep both alive for good.
    EXPECT_FALSE(weak.expired());
    alert.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ControllerExtensions, AnActionSheetHandsTheClickedButtonToItsBlockBeforeItGoes) {
    auto sheet = std::make_shared<UIActionSheet>(std::nullopt, nullptr, std::string("Cancel"),
                                                 std::string("Delete card"), std::vector<std::string>{"Share"});
    std::vector<std::string> clicked;
    // Unlike an alert, a sheet reports at the click, before it is dismissed. The suffix records
    // whether it was still visible at that moment, and the result is checked before settle() for
    // the same reason.
    showInView(*sheet, root->view(), [&](UIActionSheet& shown, NSInteger index) {
        clicked.push_back(*shown.buttonTitleAtIndex(index) + (shown.isVisible() ? " while shown" : ""));
    });
    ASSERT_TRUE(zdtest::tapAlertButton("Share"));
    EXPECT_EQ(clicked, std::vector<std::string>{"Share while shown"});
    settle();
    EXPECT_FALSE(zdtest::visibleAlert());
    // Finishing the dismissal doesn't call the block a second time.
    EXPECT_EQ(clicked.size(), 1u);
}

}  // namespace
