// A navigation controller inside a tab bar controller, with a pushed card screen and an alert on top, drawn
// as a person would see the screen and left as a PNG in the build folder; the test asserts on the view tree.
#include <gtest/gtest.h>

#include "SampleScreen.h"
#include "graphics/UIBezierPath.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/CALayer.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIWindow.h"

#ifndef ZD_TEST_OUTPUT_DIR
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// A tab icon: a rounded outline, or a filled dot.
std::shared_ptr<UIImage> icon(bool round) {
    UIGraphicsBeginImageContextWithOptions({25, 25}, false, 0);
    auto path = round ? UIBezierPath::bezierPathWithOvalInRect(CGRectMake(4, 4, 17, 17))
                      : UIBezierPath::bezierPathWithRoundedRect(CGRectMake(2, 5, 21, 15), 3);
    path->lineWidth = 2;
    UIColor::blackColor()->setStroke();
    path->stroke();
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

std::shared_ptr<UILabel> label(const std::string& text, CGRect frame, std::shared_ptr<UIFont> font) {
    auto l = std::make_shared<UILabel>(frame);
    l->setText(text);
    l->setFont(std::move(font));
    return l;
}

class CardScreen : public UIViewController {
public:
    std::shared_ptr<UILabel> number;
    void loadView() override {
        auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
        view->setBackgroundColor(UIColor::colorWithWhite(0.94f, 1));
        auto cover = std::make_shared<UIImageView>(SampleCardList::makeCover(0));
        cover->setFrame(CGRectMake(16, 80, 343, 216));
        cover->setContentMode(UIViewContentMode::ScaleAspectFit);
        view->addSubview(cover);
        number = label("Карта № 1234 5678", CGRectMake(16, 312, 343, 24), UIFont::boldSystemFontOfSize(18));
        view->addSubview(number);
        view->addSubview(label("Скидка 5% на всё", CGRectMake(16, 340, 343, 20), UIFont::systemFontOfSize(15)));
        setView(view);
    }
};

TEST(ControllerScreenshot, ANavigationStackInATabBarWithAPushedScreenAndAnAlert) {
    auto clock = zdtest::installManualClock();
    // The application's look: orange bars with white titles and buttons, black selected tabs.
    auto orange = UIColor::colorWithRed(1, 0.5f, 0, 1);
    UINavigationBar::appearance().setBarTintColor(orange);
    UINavigationBar::appearance().setTintColor(UIColor::whiteColor());
    UINavigationBar::appearance().setTitleTextAttributes(
        NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}});
    UITabBar::appearance().setTintColor(UIColor::blackColor());

    auto list = SampleCardList::make(8);
    auto listScreen = std::make_shared<UIViewController>();
    listScreen->setView(list->root);
    listScreen->setTitle(std::string("Мои карты"));
    auto cards = std::make_shared<UINavigationController>(listScreen);
    cards->setTabBarItem(std::make_shared<UITabBarItem>(std::string("Мои карты"), icon(false), 0));
    auto offers = std::make_shared<UIViewController>();
    offers->setTabBarItem(std::make_shared<UITabBarItem>(std::string("Скидки"), icon(true), 1));
    auto settings = std::make_shared<UIViewController>();
    settings->setTabBarItem(std::make_shared<UITabBarItem>(std::string("Настройки"), icon(true), 2));
    auto tabs = std::make_shared<UITabBarController>();
    tabs->tabBar()->setTranslucent(false);
    tabs->setViewControllers({cards, offers, settings});
    auto window = zdtest::showController(tabs);

    auto card = std::make_shared<CardScreen>();
    card->setTitle(std::string("Магнит"));
    card->navigationItem()->setRightBarButtonItem(
        std::make_shared<UIBarButtonItem>(std::string("Изменить"), UIBarButtonItemStyle::Plain));
    cards->pushViewController(card, true);
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);

    auto alert = std::make_shared<UIAlertView>(std::string("Удалить карту?"),
                                               std::string("Карта «Магнит» будет удалена с телефона."), nullptr,
                                               std::string("Отмена"), std::vector<std::string>{"Удалить"});
    alert->show();
    zdtest::advanceClock(*clock, UIAlertView::kFadeDuration);

    // The tree as a person sees it: the bar titles the card, its back button names the list, the card screen
    // fills the space between the bars, the tab bar selects the first tab, the alert covers the screen.
    zdtest::layout(tabs->view());
    auto bar = cards->navigationBar();
    EXPECT_EQ(std::dynamic_pointer_cast<UILabel>(bar->titleDisplayView())->text(), "Магнит");
    EXPECT_EQ(bar->backButton()->titleForState(UIControlStateNormal), "Мои карты");
    EXPECT_EQ(bar->frame(), CGRectMake(0, 20, 375, 44));
    EXPECT_TRUE(bar->barTintColor()->isEqual(*orange));
    EXPECT_EQ(card->view()->window(), window);
    EXPECT_EQ(card->number->convertRectToView(card->number->bounds(), nullptr).origin.y, 312);  // under the translucent bar
    EXPECT_EQ(listScreen->view()->window(), nullptr);
    EXPECT_EQ(tabs->tabBar()->frame(), CGRectMake(0, 618, 375, 49));
    EXPECT_EQ(tabs->selectedIndex(), 0);
    auto info = zdtest::visibleAlert();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "Удалить карту?");
    EXPECT_EQ(info->buttons, std::vector<std::string>({"Отмена", "Удалить"}));
    auto remove = alert->buttonWithTitle("Удалить");
    CGRect removeFrame = remove->convertRectToView(remove->bounds(), nullptr);
    EXPECT_TRUE(CGRectContainsRect(CGRectMake(0, 0, 375, 667), removeFrame));
    EXPECT_GT(CGRectGetMidX(removeFrame), 375.0f / 2);  // the other button sits right of the cancel button

    const std::string path = std::string(ZD_TEST_OUTPUT_DIR) + "/uikit-tabs-navigation-alert.png";
    ASSERT_TRUE(zdtest::saveScreenPNG(path, 2));
    auto written = UIImage::imageWithContentsOfFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->CGImage()->width(), 750);
    EXPECT_EQ(written->CGImage()->height(), 1334);

    // The alert answers taps: the screen beneath gets the key back.
    EXPECT_TRUE(zdtest::tapAlertButton("Отмена"));
    zdtest::advanceClock(*clock, UIAlertView::kFadeDuration);
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(UIWindow::keyWindow(), window);
}

}  // namespace
