// Navigation controllers: the bar follows the top screen, its buttons act, the hooks wrap every stack operation,
// the content is laid out under or below the bar (a screen's scroll view and web page starting below it, and
// below a translucent tab bar it reaches under), and appearance proxies reach new bars and items; the bar's
// title stays in its middle, its item images take the tint, and what lies beneath a translucent bar shows
// through blurred.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ControllerTestSupport.h"
#include "TestServers.h"
#include "graphics/UIFont.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITableView.h"
#include "uikit/UITableViewController.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWebView.h"
#include "uikit/UIWindow.h"

namespace {

std::optional<std::string> barTitle(const std::shared_ptr<UINavigationController>& nav) {
    zdtest::layout(nav->view());
    auto label = std::dynamic_pointer_cast<UILabel>(nav->navigationBar()->titleDisplayView());
    return label ? label->text() : std::nullopt;
}

std::optional<std::string> backTitle(const std::shared_ptr<UINavigationController>& nav) {
    zdtest::layout(nav->view());
    auto button = nav->navigationBar()->backButton();
    return button ? button->titleForState(UIControlStateNormal) : std::nullopt;
}

TEST(Navigation, TheBarShowsTheTopScreensItemAndItsButtonsAct) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto cards = recording("Cards", log), card = recording("Card", log);
    auto nav = std::make_shared<UINavigationController>(cards);
    auto window = zdtest::showController(nav);
    EXPECT_EQ(barTitle(nav), "Cards");
    EXPECT_EQ(backTitle(nav), std::nullopt);

    int edits = 0;
    auto edit = std::make_shared<UIBarButtonItem>(std::string("Edit"), UIBarButtonItemStyle::Plain);
    edit->setHandler([&](UIBarButtonItem&) { ++edits; });
    card->navigationItem()->setRightBarButtonItem(edit);
    nav->pushViewController(card, true);
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);
    EXPECT_EQ(barTitle(nav), "Card");
    EXPECT_EQ(backTitle(nav), "Cards");  // the screen below's title
    EXPECT_TRUE(zdtest::tapBarButtonItem(edit));
    EXPECT_EQ(edits, 1);
    edit->setEnabled(false);
    zdtest::layout(nav->view());
    zdtest::tapBarButtonItem(edit);
    EXPECT_EQ(edits, 1);

    // Changes of the shown item reach the bar at once.
    card->setTitle(std::string("Магнит"));
    EXPECT_EQ(barTitle(nav), "Магнит");
    cards->navigationItem()->setBackBarButtonItem(std::make_shared<UIBarButtonItem>(std::string("Back"), UIBarButtonItemStyle::Plain));
    EXPECT_EQ(backTitle(nav), "Back");
    auto close = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Cancel);
    card->navigationItem()->setLeftBarButtonItem(close);
    EXPECT_EQ(backTitle(nav), std::nullopt);  // a left item takes the back button's place
    card->navigationItem()->setLeftBarButtonItem(nullptr);

    // The back button pops, animated.
    EXPECT_TRUE(zdtest::tapBackButton(nav));
    EXPECT_EQ(nav->topViewController(), cards);
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);
    EXPECT_EQ(log->events.back(), "Card.didMove(nil)");
    EXPECT_EQ(barTitle(nav), "Cards");
    EXPECT_EQ(edit->view(), nullptr);  // no longer shown
}

// Hooks that log each call with the top screen at that moment.
class LoggingHooks : public UINavigationControllerHooks {
public:
    std::vector<std::string> calls;
    std::optional<UIStatusBarStyle> style;

    static std::string top(UINavigationController& nav) {
        auto t = nav.topViewController();
        return t ? t->title().value_or("?") : "none";
    }
    static std::string name(UINavigationStackOperation op) {
        switch (op) {
            case UINavigationStackOperation::Push: return "push";
            case UINavigationStackOperation::Pop: return "pop";
            case UINavigationStackOperation::PopToViewController: return "popTo";
            case UINavigationStackOperation::PopToRoot: return "popToRoot";
            case UINavigationStackOperation::SetViewControllers: return "set";
        }
        return "?";
    }
    void navigationControllerWillChangeStack(UINavigationController& nav, UINavigationStackOperation op) override {
        calls.push_back("will " + name(op) + " " + top(nav));
    }
    void navigationControllerDidChangeStack(UINavigationController& nav, UINavigationStackOperation op) override {
        calls.push_back("did " + name(op) + " " + top(nav));
    }
    void navigationControllerWillLayoutSubviews(UINavigationController& nav) override { calls.push_back("layout " + top(nav)); }
    std::optional<UIStatusBarStyle> navigationControllerPreferredStatusBarStyle(const UINavigationController&) override {
        return style;
    }
};

TEST(Navigation, HooksWrapEveryStackOperationAndTheLayout) {
    auto hooks = std::make_shared<LoggingHooks>();
    UINavigationController::addHooks(hooks);
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto nav = std::make_shared<UINavigationController>(a);
    // Before the first layout nothing has run.
    nav->pushViewController(b, false);
    EXPECT_EQ(hooks->calls, Events({"will push A", "did push B"}));
    hooks->calls.clear();
    auto window = zdtest::showController(nav);
    ASSERT_FALSE(hooks->calls.empty());
    EXPECT_EQ(hooks->calls.front(), "layout B");
    hooks->calls.clear();

    struct Case {
        std::function<void()> operation;
        Events calls;
    };
    const Case cases[] = {
        {[&] { nav->popViewControllerAnimated(false); }, {"will pop B", "layout A", "did pop A"}},
        // Popping the root changes nothing, and the hooks still run around it.
        {[&] { nav->popViewControllerAnimated(false); }, {"will pop A", "did pop A"}},
        {[&] { nav->setViewControllers({a, b, c}, false); }, {"will set A", "layout C", "did set C"}},
        {[&] { nav->popToViewController(b, false); }, {"will popTo C", "layout B", "did popTo B"}},
        {[&] { nav->popToRootViewControllerAnimated(false); }, {"will popToRoot B", "layout A", "did popToRoot A"}},
        {[&] { nav->setViewControllers({}, false); }, {"will set A", "layout none", "did set none"}},
    };
    for (const auto& c : cases) {
        c.operation();
        EXPECT_EQ(hooks->calls, c.calls);
        hooks->calls.clear();
    }

    // The hooks may answer the status-bar style for every navigation controller.
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::Default);
    hooks->style = UIStatusBarStyle::LightContent;
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    UINavigationController::removeHooks(hooks);
    nav->pushViewController(a, false);
    EXPECT_TRUE(hooks->calls.empty());
}

TEST(Navigation, ContentLiesBelowAnOpaqueBarAndUnderATranslucentOne) {
    auto log = std::make_shared<EventLog>();
    auto plain = recording("Plain", log);
    auto nav = std::make_shared<UINavigationController>(plain);
    nav->navigationBar()->setTranslucent(false);
    auto window = zdtest::showController(nav);
    const CGFloat width = window->bounds().size.width, height = window->bounds().size.height;
    EXPECT_EQ(nav->navigationBar()->frame(), CGRectMake(0, 20, width, 44));  // below the status bar
    EXPECT_EQ(plain->view()->convertRectToView(plain->view()->bounds(), nullptr), CGRectMake(0, 64, width, height - 64));

    // Under a translucent bar, a scroll view keeps its content clear of the bar.
    nav->navigationBar()->setTranslucent(true);
    auto list = std::make_shared<UIViewController>();
    auto table = std::make_shared<UITableView>();
    list->setView(table);
    nav->pushViewController(list, false);
    EXPECT_EQ(table->convertRectToView(table->bounds(), nullptr).origin.y, 0);
    EXPECT_EQ(table->contentInset().top, 64);
    EXPECT_EQ(table->contentOffset().y, -64);

    // A screen that does not extend under bars stays below it.
    auto below = recording("Below", log);
    below->setEdgesForExtendedLayout(UIRectEdgeNone);
    nav->pushViewController(below, false);
    EXPECT_EQ(below->view()->convertRectToView(below->view()->bounds(), nullptr).origin.y, 64);

    // Hiding the status bar moves the bar up; hiding the bar gives the content the whole screen.
    UIApplication::sharedApplication()->setStatusBarHidden(true);
    EXPECT_EQ(nav->navigationBar()->frame().origin.y, 0);
    EXPECT_EQ(below->view()->convertRectToView(below->view()->bounds(), nullptr).origin.y, 44);
    nav->setNavigationBarHidden(true);
    EXPECT_EQ(below->view()->convertRectToView(below->view()->bounds(), nullptr), CGRectMake(0, 0, width, height));
    UIApplication::sharedApplication()->setStatusBarHidden(false);  // the tests after this one have it shown
}

TEST(Navigation, AnswersForRotationAndTheStatusBarFollowTheTopScreen) {
    struct Landscape : UIViewController {
        UIInterfaceOrientationMask supportedInterfaceOrientations() const override { return UIInterfaceOrientationMaskLandscape; }
        bool shouldAutorotate() const override { return false; }
    };
    auto nav = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    EXPECT_TRUE(nav->shouldAutorotate());
    nav->pushViewController(std::make_shared<Landscape>(), false);
    EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskLandscape);
    EXPECT_FALSE(nav->shouldAutorotate());

    nav->navigationBar()->setBarStyle(UIBarStyle::Black);
    EXPECT_EQ(nav->preferredStatusBarStyle(), UIStatusBarStyle::LightContent);
    EXPECT_EQ(nav->statusBarAppearanceUpdateCount(), 0u);
    nav->setNeedsStatusBarAppearanceUpdate();
    nav->setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(nav->statusBarAppearanceUpdateCount(), 2u);
}

TEST(Navigation, AppearanceProxiesAreCopiedIntoNewBarsAndItems) {
    auto before = std::make_shared<UINavigationBar>();
    auto& bars = UINavigationBar::appearance();
    bars.setBarTintColor(UIColor::orangeColor());
    bars.setTintColor(UIColor::whiteColor());
    bars.setTitleTextAttributes(NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}});
    auto arrow = UIImage::imageWithCGImage(CGImage::create(8, 8, std::vector<std::uint32_t>(64, 0xffffffff), true), 1);
    UIBarButtonItem::appearance().setTitleTextAttributes({{std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}},
                                                         UIControlStateNormal);
    UIBarButtonItem::appearance().setBackButtonBackgroundImage(arrow, UIControlStateNormal, UIBarMetrics::Default);
    UITabBar::appearance().setTintColor(UIColor::blackColor());

    auto after = std::make_shared<UINavigationBar>();
    EXPECT_TRUE(after->barTintColor()->isEqual(*UIColor::orangeColor()));
    EXPECT_TRUE(after->tintColor()->isEqual(*UIColor::whiteColor()));
    ASSERT_TRUE(after->titleTextAttributes());
    EXPECT_EQ(before->barTintColor(), nullptr);  // bars made earlier keep their look
    EXPECT_FALSE(before->titleTextAttributes());

    auto item = std::make_shared<UIBarButtonItem>(std::string("Save"), UIBarButtonItemStyle::Plain);
    ASSERT_TRUE(item->titleTextAttributesForState(UIControlStateNormal));
    EXPECT_EQ(item->backButtonBackgroundImageForState(UIControlStateNormal, UIBarMetrics::Default), arrow);
    EXPECT_TRUE(std::make_shared<UITabBar>()->tintColor()->isEqual(*UIColor::blackColor()));

    // A navigation controller's bar takes them too, and its back button shows the appearance's image.
    auto log = std::make_shared<EventLog>();
    auto nav = std::make_shared<UINavigationController>(recording("Root", log));
    nav->pushViewController(recording("Next", log), false);
    auto window = zdtest::showController(nav);
    auto back = nav->navigationBar()->backButton();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->backgroundImageForState(UIControlStateNormal), arrow);
    EXPECT_TRUE(back->titleColorForState(UIControlStateNormal)->isEqual(*UIColor::whiteColor()));
}

TEST(Navigation, ABackImageResizableInWidthIsDrawnOnceCentredInTheBackButton) {
    // A 13 × 21 arrow whose top row is red, made resizable with the whole arrow as its left cap.
    std::vector<std::uint32_t> pixels(13 * 21, 0xffffffff);
    std::fill(pixels.begin(), pixels.begin() + 13, 0xffff0000);
    auto arrow = UIImage::imageWithCGImage(CGImage::create(13, 21, std::move(pixels), true), 1);
    UIBarButtonItem::appearance().setBackButtonBackgroundImage(arrow->resizableImageWithCapInsets(UIEdgeInsetsMake(0, 13, 0, 0)),
                                                               UIControlStateNormal, UIBarMetrics::Default);
    auto log = std::make_shared<EventLog>();
    auto nav = std::make_shared<UINavigationController>(recording("Root", log));
    nav->pushViewController(recording("Next", log), false);
    auto window = zdtest::showController(nav);
    zdtest::layout(nav->view());
    auto back = nav->navigationBar()->backButton();
    ASSERT_TRUE(back);
    const CGFloat height = back->bounds().size.height;
    ASSERT_GT(height, 21);

    auto image = UIViewRenderer::imageOfView(*back, 2)->CGImage();
    std::vector<int> redRows;
    for (int y = 0; y < image->height(); ++y) {
        auto p = image->pixelAt(6, y);
        if (p.r > 200 && p.g < 80 && p.b < 80) redRows.push_back(y);
    }
    // One arrow: its red row once (two pixels at scale 2), where the centred arrow's top lies.
    ASSERT_FALSE(redRows.empty());
    EXPECT_LE(redRows.back() - redRows.front(), 1);
    EXPECT_NEAR(redRows.front(), (height - 21), 1.0);
    // Below the arrow nothing of it is drawn again.
    EXPECT_EQ(image->pixelAt(6, static_cast<int>(2 * (height + 21) / 2) + 1).a, 0);
}

TEST(Navigation, ATableScreenServesItsTableAndClearsTheSelectionWhenItComesBack) {
    struct Rows : UITableViewController {
        std::vector<NSInteger> selected;
        NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override { return 3; }
        std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
            auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Cell");
            cell->textLabel()->setText("Row " + std::to_string(p.row));
            return cell;
        }
        void tableViewDidSelectRowAtIndexPath(UITableView&, const NSIndexPath& p) override { selected.push_back(p.row); }
    };
    auto rows = std::make_shared<Rows>();
    auto nav = std::make_shared<UINavigationController>(rows);
    auto window = zdtest::showController(nav);
    auto table = rows->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->dataSource(), rows);
    EXPECT_EQ(table->delegate(), rows);
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);

    EXPECT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({0, 1})));
    EXPECT_EQ(rows->selected, std::vector<NSInteger>({1}));
    nav->pushViewController(std::make_shared<UIViewController>(), false);
    EXPECT_TRUE(table->indexPathForSelectedRow());  // kept while another screen is on top
    nav->popViewControllerAnimated(false);
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

// Rows "Row 0", "Row 1", ... of a plain table.
struct NumberedRows : UITableViewDataSource {
    NSInteger tableViewNumberOfRowsInSection(UITableView&, NSInteger) override { return 30; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&, const NSIndexPath& p) override {
        auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, "Cell");
        cell->textLabel()->setText("Row " + std::to_string(p.row));
        return cell;
    }
};

// The count of dark pixels (all channels below 100) of the screen's picture within a window rectangle.
int darkPixels(const CGImage& screen, CGRect rect, CGFloat scale) {
    int count = 0;
    for (int y = std::max(0, static_cast<int>(rect.origin.y * scale)); y < std::min<int>(screen.height(), static_cast<int>(CGRectGetMaxY(rect) * scale)); ++y)
        for (int x = std::max(0, static_cast<int>(rect.origin.x * scale)); x < std::min<int>(screen.width(), static_cast<int>(CGRectGetMaxX(rect) * scale)); ++x) {
            auto p = screen.pixelAt(x, y);
            if (p.r < 100 && p.g < 100 && p.b < 100) ++count;
        }
    return count;
}

CGRect inWindow(const UIView& view) { return view.convertRectToView(view.bounds(), nullptr); }

TEST(Navigation, TheFirstScrollViewOfAScreenAndAWebPageStartBelowATranslucentBar) {
    zdtest::RawHTTPServer server;
    const std::string page = "<html><body><p>Thank you for your feedback.</p></body></html>";
    server.setReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                    "\r\nConnection: close\r\n\r\n" + page);
    auto rows = std::make_shared<NumberedRows>();
    struct Case {
        const char* name;
        CGFloat scrollViewTop;  // where the scroll view lies in the screen's view
        std::function<std::shared_ptr<UIView>(UIView& root)> content;  // the first line to show, once loaded
        CGFloat inset;
    };
    std::shared_ptr<UIWebView> web;
    const Case cases[] = {
        {"a table filling a plain screen", 0,
         [&](UIView& root) -> std::shared_ptr<UIView> {
             auto table = std::static_pointer_cast<UITableView>(root.subviews().front());
             return table->cellForRowAtIndexPath({0, 0});
         },
         64},
        {"a web page filling a plain screen", 0,
         [&](UIView&) -> std::shared_ptr<UIView> {
             for (auto& v : web->subviews())
                 if (auto label = std::dynamic_pointer_cast<UILabel>(v); label && label->text()) return label;
             return nullptr;
         },
         64},
        {"a table laid out below the bar already", 64,
         [&](UIView& root) -> std::shared_ptr<UIView> {
             auto table = std::static_pointer_cast<UITableView>(root.subviews().front());
             return table->cellForRowAtIndexPath({0, 0});
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<UIViewController>();
        auto root = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
        root->setBackgroundColor(UIColor::whiteColor());
        screen->setView(root);
        CGRect frame = CGRectMake(0, c.scrollViewTop, 375, 667 - c.scrollViewTop);
        std::shared_ptr<UIScrollView> scroll;
        if (std::string(c.name).find("web") != std::string::npos) {
            web = std::make_shared<UIWebView>(frame);
            web->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            root->addSubview(web);
            web->loadRequest(NSURLRequest(NSURL::URLWithString(server.baseURL() + "/feedback")));
            ASSERT_TRUE(zdtest::runMainUntil([&] { return !web->isLoading(); }));
            scroll = web->scrollView();
        } else {
            auto table = std::make_shared<UITableView>(frame, UITableViewStyle::Plain);
            table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            table->setDataSource(rows);
            root->addSubview(table);
            scroll = table;
        }
        root->addSubview(std::make_shared<UIView>(CGRectMake(0, 600, 10, 10)));  // not the first subview
        auto nav = std::make_shared<UINavigationController>(screen);
        auto window = zdtest::showController(nav);
        zdtest::layout(nav->view());
        EXPECT_EQ(scroll->contentInset().top, c.inset);
        auto first = c.content(*root);
        ASSERT_TRUE(first);
        // The first line shows whole below the bar, where the screen draws it.
        const CGFloat barBottom = CGRectGetMaxY(inWindow(*nav->navigationBar()));
        CGRect line = inWindow(*first);
        EXPECT_GE(line.origin.y, barBottom);
        auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
        EXPECT_GT(darkPixels(*picture, CGRectIntersection(line, CGRectMake(0, barBottom, 375, 603)), 2), 20);
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/navigation-under-bar-" +
                                          std::to_string(&c - cases) + ".png"));
    }
}

TEST(Navigation, TheTitleStaysInTheMiddleAndALongBackTitleGivesWayToTheShortOne) {
    struct Case {
        const char* language;
        std::string below, title;  // the screen below's title (the back title) and the top one's
        std::string backShown;     // what the back button shows
    };
    const Case cases[] = {
        {"en", "Settings", "Feedback", "Settings"},
        {"ru", "Очень длинное название раздела", "Обратная связь", "Назад"},
        {"uk", "Налаштування особистого кабінету", "Зворотний зв'язок", "Назад"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        UIKitLocalization::setLanguage(c.language);
        auto log = std::make_shared<EventLog>();
        auto nav = std::make_shared<UINavigationController>(recording(c.below, log));
        nav->pushViewController(recording(c.title, log), false);
        auto window = zdtest::showController(nav);
        zdtest::layout(nav->view());
        auto bar = nav->navigationBar();
        auto title = bar->titleDisplayView();
        auto back = bar->backButton();
        ASSERT_TRUE(title && back);
        EXPECT_EQ(back->titleForState(UIControlStateNormal), c.backShown);
        // Centred on the bar, whole, and clear of the back button.
        EXPECT_NEAR(CGRectGetMidX(title->frame()), bar->bounds().size.width / 2, 0.5);
        EXPECT_GE(title->frame().size.width, title->sizeThatFits({1000, 44}).width - 0.5);
        EXPECT_LE(CGRectGetMaxX(back->frame()), title->frame().origin.x);
    }
    UIKitLocalization::setLanguage("en");
}

TEST(Navigation, BarItemImagesAreDrawnInTheItemsTint) {
    // A white arrow: invisible on a white bar in its own colour.
    auto arrow = UIImage::imageWithCGImage(CGImage::create(12, 20, std::vector<std::uint32_t>(240, 0xffffffff), true), 1);
    auto screen = recording("Conditions", std::make_shared<EventLog>());
    auto item = std::make_shared<UIBarButtonItem>(arrow, UIBarButtonItemStyle::Plain);
    item->setTintColor(UIColor::blackColor());
    screen->navigationItem()->setLeftBarButtonItem(item);
    auto nav = std::make_shared<UINavigationController>(screen);
    nav->navigationBar()->setBarTintColor(UIColor::whiteColor());
    auto window = zdtest::showController(nav);
    zdtest::layout(nav->view());
    auto shown = nav->navigationBar()->viewForBarButtonItem(*item);
    ASSERT_TRUE(shown);
    auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
    CGRect frame = inWindow(*shown);
    // Black where the arrow is, 12 × 20 points of it.
    EXPECT_GE(darkPixels(*picture, frame, 2), 12 * 20 * 4 * 9 / 10);
    // In another tint, in that colour.
    item->setTintColor(UIColor::redColor());
    zdtest::layout(nav->view());
    shown = nav->navigationBar()->viewForBarButtonItem(*item);
    picture = UIViewRenderer::imageOfScreen(2)->CGImage();
    auto middle = picture->pixelAt(static_cast<int>(CGRectGetMidX(inWindow(*shown)) * 2), static_cast<int>(CGRectGetMidY(inWindow(*shown)) * 2));
    EXPECT_GT(middle.r, 200);
    EXPECT_LT(middle.g, 60);
}

// A back button that shows only its arrow, the bar's own or a screen's arrow item behind a negative space,
// stands at the bar's margin and takes touches over at least 44 x 44 points from the bar's very edge; a tap
// beyond it reaches the title or the item next to it, not the back button. The right items take touches over
// 44 x 44 points each, the rightmost from the bar's edge.
TEST(Navigation, AnArrowOnlyBackButtonAndTheOtherBarButtonsTakeTouchesOverATouchTarget) {
    enum class Back { BarsOwnArrow, ArrowItemBehindNegativeSpace, ArrowBesideALeftItem };
    struct Tap {
        CGFloat x, y;  // in the bar; a negative x counts from its right edge
        const char* reaches;  // "back", "close", "globe", "action" or "" (nothing: the title)
    };
    const std::vector<Tap> taps = {
        {4, 22, "back"}, {12, 22, "back"}, {20, 22, "back"}, {30, 22, "back"}, {40, 22, "back"},
        {12, 2, "back"}, {30, 42, "back"}, {187, 22, ""}, {-2, 22, "globe"}, {-4, 42, "globe"},
    };
    for (Back kind : {Back::BarsOwnArrow, Back::ArrowItemBehindNegativeSpace, Back::ArrowBesideALeftItem}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::map<std::string, int> reached;
        auto counting = [&](const char* name) {
            return [&reached, name](UIBarButtonItem&) { ++reached[name]; };
        };
        auto bar = std::make_shared<UINavigationBar>(CGRectMake(0, 20, 375, UINavigationBar::kHeight));
        bar->setBackAction([&] { ++reached["back"]; });
        auto below = std::make_shared<UINavigationItem>(std::string("Settings"));
        auto top = std::make_shared<UINavigationItem>(std::string("Card order"));
        std::shared_ptr<UIBarButtonItem> arrowItem, close;
        switch (kind) {
            case Back::BarsOwnArrow:
                below->setBackBarButtonItem(std::make_shared<UIBarButtonItem>(std::string(), UIBarButtonItemStyle::Plain));
                break;
            case Back::ArrowItemBehindNegativeSpace: {
                // As screens set their own arrow: a space of -8 points, then a 13 x 21 arrow image.
                auto space = std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::FixedSpace);
                space->setWidth(-8);
                auto arrow = UIImage::imageWithCGImage(CGImage::create(13, 21, std::vector<std::uint32_t>(13 * 21, 0xffffffff), true), 1);
                arrowItem = std::make_shared<UIBarButtonItem>(arrow, UIBarButtonItemStyle::Plain);
                arrowItem->setHandler(counting("back"));
                top->setLeftBarButtonItems({space, arrowItem});
                break;
            }
            case Back::ArrowBesideALeftItem:
                below->setBackBarButtonItem(std::make_shared<UIBarButtonItem>(std::string(), UIBarButtonItemStyle::Plain));
                close = std::make_shared<UIBarButtonItem>(std::string("Close"), UIBarButtonItemStyle::Plain);
                close->setHandler(counting("close"));
                top->setLeftBarButtonItem(close);
                top->setLeftItemsSupplementBackButton(true);
                break;
        }
        auto icon = UIImage::imageWithCGImage(CGImage::create(22, 22, std::vector<std::uint32_t>(22 * 22, 0xff000000), true), 1);
        auto globe = std::make_shared<UIBarButtonItem>(icon, UIBarButtonItemStyle::Plain);
        globe->setHandler(counting("globe"));
        auto action = std::make_shared<UIBarButtonItem>(icon, UIBarButtonItemStyle::Plain);
        action->setHandler(counting("action"));
        top->setRightBarButtonItems({globe, action});
        bar->setItems({below, top});
        auto window = zdtest::showInWindow(bar, true);
        zdtest::layout(bar);

        // The arrow stands at the bar's margin, not at the screen's edge.
        auto arrowView = arrowItem ? bar->viewForBarButtonItem(*arrowItem) : std::shared_ptr<UIView>(bar->backButton());
        ASSERT_TRUE(arrowView);
        EXPECT_EQ(arrowView->frame().origin.x, 8);
        EXPECT_LE(arrowView->frame().size.width, 21);  // the arrow alone

        auto tapAt = [&](CGPoint inBar) {
            reached.clear();
            zdtest::tapPoint(window, bar->convertPointToView(inBar, nullptr));
            std::string what;
            for (const auto& [name, count] : reached) what += name + "×" + std::to_string(count) + " ";
            return what;
        };
        auto expected = [](const std::string& name) { return name.empty() ? std::string() : name + "×1 "; };
        for (const auto& t : taps) {
            const CGPoint p = CGPointMake(t.x < 0 ? 375 + t.x : t.x, t.y);
            EXPECT_EQ(tapAt(p), expected(t.reaches)) << "at " << p.x << ", " << p.y;
        }
        // The title is there, beyond the arrow's touches.
        auto title = bar->titleDisplayView();
        ASSERT_TRUE(title);
        EXPECT_GE(title->frame().origin.x, 44);
        if (close) {
            auto closeView = bar->viewForBarButtonItem(*close);
            ASSERT_TRUE(closeView);
            EXPECT_GE(closeView->frame().origin.x, 44);
            EXPECT_EQ(tapAt(CGPointMake(closeView->frame().origin.x + 1, 22)), expected("close"));
            EXPECT_EQ(tapAt(CGPointMake(CGRectGetMidX(closeView->frame()), 42)), expected("close"));
        }
        // Each right item over 44 x 44 points about its middle, the rightmost from the bar's edge.
        for (const auto& [item, name] : {std::pair{globe, "globe"}, std::pair{action, "action"}}) {
            auto view = bar->viewForBarButtonItem(*item);
            ASSERT_TRUE(view);
            const CGFloat mid = CGRectGetMidX(view->frame());
            const CGFloat from = std::min<CGFloat>(mid - 21.5f, 375 - 43.5f), to = std::min<CGFloat>(mid + 21.5f, 374.5f);
            for (CGPoint p : {CGPointMake(from, 22), CGPointMake(to, 22), CGPointMake(mid, 1), CGPointMake(mid, 43)})
                EXPECT_EQ(tapAt(p), expected(name)) << name << " at " << p.x << ", " << p.y;
        }
    }
}

TEST(Navigation, RowsUnderATranslucentBarShowThroughBlurred) {
    // Black text rows scrolled under the bar: what shows through the bar has no sharp edges.
    auto rows = std::make_shared<NumberedRows>();
    auto screen = std::make_shared<UIViewController>();
    auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 667), UITableViewStyle::Plain);
    table->setDataSource(rows);
    screen->setView(table);
    auto nav = std::make_shared<UINavigationController>(screen);
    auto window = zdtest::showController(nav);
    zdtest::layout(nav->view());
    table->setContentOffset(CGPointMake(0, 100));
    zdtest::layout(nav->view());
    auto picture = UIViewRenderer::imageOfScreen(2)->CGImage();
    auto gray = picture->copyGray();
    // The bar from below the status bar to above its shadow line, where no item or title is drawn.
    int sharpest = 0;
    for (int y = 2 * 22; y < 2 * 62; ++y)
        for (int x = 2 * 2; x < 2 * 120; ++x) {
            int here = gray[static_cast<std::size_t>(y * picture->width() + x)];
            int right = gray[static_cast<std::size_t>(y * picture->width() + x + 1)];
            sharpest = std::max(sharpest, std::abs(here - right));
        }
    EXPECT_LE(sharpest, 2);
    // Below the bar the rows are sharp.
    int below = 0;
    for (int y = 2 * 70; y < 2 * 200; ++y)
        for (int x = 2 * 2; x < 2 * 120; ++x)
            below = std::max(below, std::abs(gray[static_cast<std::size_t>(y * picture->width() + x)] -
                                             gray[static_cast<std::size_t>(y * picture->width() + x + 1)]));
    EXPECT_GT(below, 100);
}

}  // namespace

namespace {

// The largest step in grey between neighbouring pixels of the screen's picture within a window rectangle.
int sharpestEdge(const CGImage& screen, CGRect rect, CGFloat scale) {
    auto gray = screen.copyGray();
    int sharpest = 0;
    for (int y = static_cast<int>(rect.origin.y * scale); y < static_cast<int>(CGRectGetMaxY(rect) * scale); ++y)
        for (int x = static_cast<int>(rect.origin.x * scale); x + 1 < static_cast<int>(CGRectGetMaxX(rect) * scale); ++x) {
            const auto at = static_cast<std::size_t>(y * screen.width() + x);
            sharpest = std::max(sharpest, std::abs(gray[at] - gray[at + 1]));
        }
    return sharpest;
}

}  // namespace

TEST(Navigation, RowsReachUnderATranslucentTabBarBlurredAndTheLastScrollsAboveIt) {
    struct Case {
        const char* name;
        bool translucent;
        UIRectEdge edges;  // the screen's edgesForExtendedLayout
        bool underBar;     // whether the screen's table reaches under the tab bar
    };
    const Case cases[] = {
        {"a translucent tab bar", true, UIRectEdgeAll, true},
        {"an opaque tab bar", false, UIRectEdgeAll, false},
        {"a screen keeping its edges clear of bars", true, UIRectEdgeNone, false},
    };
    auto rows = std::make_shared<NumberedRows>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = std::make_shared<UIViewController>();
        auto table = std::make_shared<UITableView>(CGRectMake(0, 0, 375, 667), UITableViewStyle::Plain);
        table->setDataSource(rows);
        screen->setView(table);
        screen->setEdgesForExtendedLayout(c.edges);
        auto nav = std::make_shared<UINavigationController>(screen);
        auto tabs = std::make_shared<UITabBarController>();
        tabs->tabBar()->setTranslucent(c.translucent);
        tabs->setViewControllers({nav, std::make_shared<UIViewController>()});
        auto window = zdtest::showController(tabs);
        zdtest::layout(tabs->view());
        const CGRect bar = inWindow(*tabs->tabBar());
        EXPECT_EQ(bar, CGRectMake(0, 618, 375, 49));
        EXPECT_EQ(CGRectGetMaxY(inWindow(*table)), c.underBar ? 667 : 618);

        // Scrolled to the end, the last row shows whole above the tab bar.
        table->setContentOffset(table->maximumContentOffset());
        zdtest::layout(tabs->view());
        auto last = table->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(29, 0));
        ASSERT_TRUE(last);
        EXPECT_LE(CGRectGetMaxY(inWindow(*last)), bar.origin.y);
        if (!c.underBar) continue;

        // The rows show through the bar, blurred: it changes as they move beneath it, with no sharp edge.
        const CGRect free = CGRectMake(2, bar.origin.y + 2, 150, 10);  // above the tabs' titles and images
        table->setContentOffset(CGPointMake(0, table->contentOffset().y - 40));
        zdtest::layout(tabs->view());
        auto before = UIViewRenderer::imageOfScreen(2)->CGImage();
        table->setContentOffset(CGPointMake(0, table->contentOffset().y - 15));
        zdtest::layout(tabs->view());
        auto after = UIViewRenderer::imageOfScreen(2)->CGImage();
        EXPECT_LE(sharpestEdge(*before, free, 2), 2);
        EXPECT_LE(sharpestEdge(*after, free, 2), 2);
        int changed = 0;
        for (int y = static_cast<int>(free.origin.y * 2); y < static_cast<int>(CGRectGetMaxY(free) * 2); ++y)
            for (int x = static_cast<int>(free.origin.x * 2); x < static_cast<int>(CGRectGetMaxX(free) * 2); ++x)
                changed += before->pixelAt(x, y).r != after->pixelAt(x, y).r;
        EXPECT_GT(changed, 0);
    }
}
