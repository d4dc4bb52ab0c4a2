// Per-screen looks of the navigation bar: what the top screen asks for is on the bar, what it leaves unset is
// the bar's look at the controller's first layout, and the status-bar style follows the top screen.
#include <gtest/gtest.h>

#include "graphics/UIGraphics.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"

namespace {

// Each call draws a new 4 × 4 image, so two images of the same colour are still different objects.
// The image has to be fetched before the context is ended.
std::shared_ptr<UIImage> filled(std::shared_ptr<UIColor> color) {
    UIGraphicsBeginImageContextWithOptions({4, 4}, false, 1);
    color->setFill();
    UIRectFill(CGRectMake(0, 0, 4, 4));
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

NSAttributes whiteTitles() {
    return NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}};
}

NSAttributes blackTitles() {
    return NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}};
}

// Two nulls do not count as the same, so a colour that is unexpectedly missing on the bar fails
// the check.
bool same(const std::shared_ptr<UIColor>& a, const std::shared_ptr<UIColor>& b) { return a && b && a->isEqual(*b); }

// The application's look, set on the appearance proxy at start-up: every bar starts with it.
struct NavigationBarAppearance : ::testing::Test {
    std::shared_ptr<ManualClock> clock = zdtest::installManualClock();
    std::shared_ptr<UIColor> orange = UIColor::colorWithRed(1, 0.5f, 0, 1);
    std::shared_ptr<UIImage> orangeBackground = filled(orange);
    // Same pixels as the background but a separate object, so a mix-up of the two would show in
    // the pointer comparisons.
    std::shared_ptr<UIImage> orangeShadow = filled(orange);

    // Runs before each test body, and so before any controller and its bar are created; a bar made
    // earlier would not start with these values.
    void SetUp() override {
        auto& appearance = UINavigationBar::appearance();
        appearance.setBarTintColor(orange);
        appearance.setTintColor(UIColor::whiteColor());
        appearance.setTitleTextAttributes(whiteTitles());
        appearance.setBackgroundImage(orangeBackground, UIBarMetrics::Default);
        appearance.setShadowImage(orangeShadow);
    }

    // Colours are compared by value and images by identity, so a redrawn copy of the background
    // would not pass.
    void expectStartingLook(const UINavigationBar& bar) {
        EXPECT_TRUE(same(bar.barTintColor(), orange));
        EXPECT_TRUE(same(bar.tintColor(), UIColor::whiteColor()));
        EXPECT_EQ(bar.titleTextAttributes(), whiteTitles());
        EXPECT_EQ(bar.backgroundImageForBarPosition(UIBarPosition::Any, UIBarMetrics::Default), orangeBackground);
        EXPECT_EQ(bar.shadowImage(), orangeShadow);
    }
};

// A light screen (the card detail style): every aspect set.
std::shared_ptr<UIViewController> lightScreen(const std::shared_ptr<UIImage>& background,
                                              const std::shared_ptr<UIImage>& shadow) {
    // The values are put on the screen's navigation item before any controller holds it, so they
    // wait there until the screen is on top. A null background or shadow leaves that aspect unset.
    auto screen = std::make_shared<UIViewController>();
    auto item = screen->navigationItem();
    setBarTintColor(*item, UIColor::whiteColor());
    setTintColor(*item, UIColor::blackColor());
    setBackgroundImage(*item, background);
    setShadowImage(*item, shadow);
    setTitleTextAttributes(*item, blackTitles());
    setStatusBarStyle(*item, UIStatusBarStyle::Default);
    return screen;
}

TEST_F(NavigationBarAppearance, TheTopScreensValuesWinAndUnsetOnesFallBackToTheFirstLook) {
    auto root = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(root);
    // Showing the controller lays it out for the first time, which is when the bar's present look
    // is kept as the fallback.
    auto window = zdtest::showController(nav);
    const auto& bar = *nav->navigationBar();
    expectStartingLook(bar);
    EXPECT_EQ(adjustingNavigationController(*root->navigationItem()), nav);

    auto whiteBackground = filled(UIColor::whiteColor());
    auto greyShadow = filled(UIColor::grayColor());
    auto light = lightScreen(whiteBackground, greyShadow);
    nav->pushViewController(light, true);
    // At once, not at the end of the transition.
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::whiteColor()));
    EXPECT_TRUE(same(bar.tintColor(), UIColor::blackColor()));
    EXPECT_EQ(bar.backgroundImageForBarPosition(UIBarPosition::Any, UIBarMetrics::Default), whiteBackground);
    EXPECT_EQ(bar.shadowImage(), greyShadow);
    EXPECT_EQ(bar.titleTextAttributes(), blackTitles());
    EXPECT_EQ(adjustingNavigationController(*light->navigationItem()), nav);
    // Only the top screen's item is tied to the controller, so the push has to release the root's
    // item as well as attach the new one.
    EXPECT_EQ(adjustingNavigationController(*root->navigationItem()), nullptr);
    // Lets the animated push finish before the stack is changed again.
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);

    // Unsetting a value while on top brings that aspect back to the first look at once; the others stay.
    auto item = light->navigationItem();
    setBarTintColor(*item, nullptr);
    setTitleTextAttributes(*item, std::nullopt);
    setBackgroundImage(*item, nullptr);
    EXPECT_TRUE(same(bar.barTintColor(), orange));
    EXPECT_EQ(bar.titleTextAttributes(), whiteTitles());
    EXPECT_EQ(bar.backgroundImageForBarPosition(UIBarPosition::Any, UIBarMetrics::Default), orangeBackground);
    EXPECT_TRUE(same(bar.tintColor(), UIColor::blackColor()));
    // The getter returns what the item asked for, not what the bar shows: null here, while the bar
    // is orange.
    EXPECT_EQ(barTintColor(*item), nullptr);
    EXPECT_TRUE(same(tintColor(*item), UIColor::blackColor()));

    // Back on the root, which set nothing: exactly the first look.
    nav->popViewControllerAnimated(false);
    expectStartingLook(bar);
    EXPECT_EQ(adjustingNavigationController(*item), nullptr);

    // A screen below the top changes nothing on screen until it is on top again.
    auto blue = std::make_shared<UIViewController>();
    // This screen sets nothing itself, so the bar shows the first look while it is on top.
    nav->pushViewController(blue, false);
    setBarTintColor(*root->navigationItem(), UIColor::blueColor());
    // The blue belongs to the covered root, so it must wait until the pop below.
    EXPECT_TRUE(same(bar.barTintColor(), orange));
    nav->popToRootViewControllerAnimated(false);
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::blueColor()));

    // Replacing the stack and popping to a screen follow the new top too.
    nav->setViewControllers({root, light}, false);
    // The light screen's bar tint was unset earlier, so its black tint colour is the aspect that
    // proves it was applied.
    EXPECT_TRUE(same(bar.tintColor(), UIColor::blackColor()));
    nav->popToViewController(root, false);
    // The root asks only for a bar tint, so its tint colour falls back to the white of the first
    // look.
    EXPECT_TRUE(same(bar.tintColor(), UIColor::whiteColor()));
}

TEST_F(NavigationBarAppearance, NothingIsAppliedBeforeTheFirstLayoutWhichTakesTheSnapshot) {
    auto root = std::make_shared<UIViewController>();
    auto nav = std::make_shared<UINavigationController>(root);
    auto light = lightScreen(filled(UIColor::whiteColor()), nullptr);
    nav->pushViewController(light, false);
    // Attached, but the bar keeps its look until the controller's first layout.
    EXPECT_EQ(adjustingNavigationController(*light->navigationItem()), nav);
    expectStartingLook(*nav->navigationBar());
    // The pushed screen asks for the default style, but before the first layout the controller
    // still answers with its fallback.
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);

    auto window = zdtest::showController(nav);
    const auto& bar = *nav->navigationBar();
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::whiteColor()));
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::Default);
    // The snapshot is the look from before the top screen applied its own.
    nav->popViewControllerAnimated(false);
    // Had the snapshot been taken after the light screen was applied, the white bar tint would
    // come back here instead of orange.
    expectStartingLook(bar);
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
}

TEST_F(NavigationBarAppearance, PoppingTheOnlyScreenAppliesItAgainAndAnEmptyStackKeepsTheLook) {
    auto root = std::make_shared<UIViewController>();
    setBarTintColor(*root->navigationItem(), UIColor::redColor());
    auto nav = std::make_shared<UINavigationController>(root);
    auto window = zdtest::showController(nav);
    const auto& bar = *nav->navigationBar();
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::redColor()));

    // Changes the bar behind the controller's back, so that applying the root's values again
    // becomes visible.
    nav->navigationBar()->setBarTintColor(UIColor::greenColor());
    // The last screen cannot be popped, so the call returns null and the root stays on top, yet
    // its red is written to the bar again.
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::redColor()));
    EXPECT_EQ(adjustingNavigationController(*root->navigationItem()), nav);

    nav->setViewControllers({}, false);
    EXPECT_EQ(adjustingNavigationController(*root->navigationItem()), nullptr);
    // With no top screen there is nothing to apply, so the bar stays red and does not return to
    // the orange first look.
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::redColor()));
    // Unattached, the root's values only wait.
    setBarTintColor(*root->navigationItem(), UIColor::yellowColor());
    EXPECT_TRUE(same(bar.barTintColor(), UIColor::redColor()));
}

TEST_F(NavigationBarAppearance, EachControllerKeepsItsOwnStatusBarStyleAndAsksForUpdatesOnlyOnChange) {
    auto first = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    auto second = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    auto w1 = zdtest::showController(first);
    auto w2 = zdtest::showController(second);
    EXPECT_EQ(first->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    EXPECT_EQ(second->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    // Later counts are measured from here, so updates asked for while the controller was being
    // shown do not matter.
    std::size_t updates = first->statusBarAppearanceUpdateCount();

    auto item = first->topViewController()->navigationItem();
    setStatusBarStyle(*item, UIStatusBarStyle::Default);
    EXPECT_EQ(first->preferredStatusBarStyle(), UIStatusBarStyle::Default);
    EXPECT_EQ(first->statusBarAppearanceUpdateCount(), updates + 1);
    setStatusBarStyle(*item, UIStatusBarStyle::Default);
    // The same style set again is not a change and must not ask for another update.
    EXPECT_EQ(first->statusBarAppearanceUpdateCount(), updates + 1);
    EXPECT_EQ(second->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    EXPECT_EQ(second->statusBarAppearanceUpdateCount(), 0u);

    setStatusBarStyle(*item, std::nullopt);
    EXPECT_EQ(first->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    // Unsetting moves the style from the default one back to light content, so it counts as the
    // second change.
    EXPECT_EQ(first->statusBarAppearanceUpdateCount(), updates + 2);
}

TEST_F(NavigationBarAppearance, AnItemThatOutlivesItsControllerForgetsIt) {
    auto screen = std::make_shared<UIViewController>();
    auto item = screen->navigationItem();
    {
        auto nav = std::make_shared<UINavigationController>(screen);
        auto window = zdtest::showController(nav);
        EXPECT_EQ(adjustingNavigationController(*item), nav);
        // The window gives up its hold on the controller, so the controller can be destroyed at
        // the end of this block while the outer screen keeps the item alive.
        window->setRootViewController(nullptr);
    }
    // The item has to report null here rather than a controller that no longer exists.
    EXPECT_EQ(adjustingNavigationController(*item), nullptr);
    setBarTintColor(*item, UIColor::redColor());  // reaches no controller
    // The value is still stored on the item, ready for a later controller.
    EXPECT_TRUE(same(barTintColor(*item), UIColor::redColor()));
}

}  // namespace
