// Tab bar controllers: switching tabs (by tap, asking the delegate, and in code), the selection rule when the
// list changes, and what the tab bar shows.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "foundation/NSException.h"
#include "foundation/NSRange.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIControl.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIWindow.h"

namespace {

// Switches tabs by tap and in code, changes the list of controllers and reads the bar's labels.
// The controllers and this delegate write into one log, so their calls can be compared as a single
// sequence, and each take() empties it for the next step. The delegate logs its question whether
// it allows the switch or refuses it. Views load when their tab is first shown, so what a log
// contains depends on which tabs were shown before.
class Gatekeeper : public UITabBarControllerDelegate {
public:
    // Has to be set before the first tap, as both callbacks write to it.
    std::shared_ptr<EventLog> log;
    bool allow = true;
    bool tabBarControllerShouldSelectViewController(UITabBarController&, const std::shared_ptr<UIViewController>& c) override {
        log->add("should " + c->title().value_or("?"));
        return allow;
    }
    void tabBarControllerDidSelectViewController(UITabBarController&, const std::shared_ptr<UIViewController>& c) override {
        log->add("did " + c->title().value_or("?"));
    }
};

TEST(TabBar, SwitchingTabsAsksTheDelegateAndFollowsThePlatformOrder) {
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto tabs = std::make_shared<UITabBarController>();
    auto gate = std::make_shared<Gatekeeper>();
    gate->log = log;
    tabs->setDelegate(gate);
    tabs->setViewControllers({a, b, c});
    // All the willMove calls come before the first didMove. A becomes selected without a question
    // to the delegate, and no view loads yet.
    EXPECT_EQ(log->take(), Events({"A.willMove(parent)", "B.willMove(parent)", "C.willMove(parent)", "A.didMove(parent)",
                                   "B.didMove(parent)", "C.didMove(parent)"}));
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_EQ(a->tabBarController(), tabs);
    auto window = zdtest::showController(tabs);
    EXPECT_EQ(log->take(), Events({"A.viewDidLoad", "A.willAppear", "A.didAppear"}));
    EXPECT_FALSE(b->isViewLoaded());

    EXPECT_TRUE(zdtest::tapTab(tabs, 1));
    // B loads between A's willDisappear and its own willAppear, because this is its first showing.
    // The delegate's "did" comes after both transitions have ended.
    EXPECT_EQ(log->take(), Events({"should B", "A.willDisappear", "B.viewDidLoad", "B.willAppear", "A.didDisappear",
                                   "B.didAppear", "did B"}));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(b->view()->window(), window);
    EXPECT_EQ(a->view()->window(), nullptr);

    gate->allow = false;
    zdtest::tapTab(tabs, 2);
    // A refused tap leaves the question alone in the log, and the selection stays.
    EXPECT_EQ(log->take(), Events({"should C"}));
    EXPECT_EQ(tabs->selectedViewController(), b);

    // Selecting in code asks nobody.
    tabs->setSelectedIndex(2);
    EXPECT_EQ(log->take(), Events({"B.willDisappear", "C.viewDidLoad", "C.willAppear", "B.didDisappear", "C.didAppear"}));
    // With three tabs, index 7 is out of range and changes nothing, while a controller outside the
    // list throws.
    tabs->setSelectedIndex(7);
    EXPECT_EQ(tabs->selectedViewController(), c);
    EXPECT_THROW(tabs->setSelectedViewController(recording("D", log)), NSException);
}

TEST(TabBar, WhenTheListChangesTheSelectedControllerStaysWhileItIsThereElseTheFirstIsSelected) {
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({a, b, c});
    // Selects the second tab, so that staying selected differs from falling back to the first.
    tabs->setSelectedViewController(b);

    struct Case {
        std::vector<std::shared_ptr<UIViewController>> list;
        std::shared_ptr<UIViewController> selected;
        NSInteger index;
    };
    const Case cases[] = {
        {{c, b}, b, 1},       // still there, at another place
        {{c, a}, c, 0},       // gone: the first
        {{a, b, c}, c, 2},    // the same instances come back; c stays selected
        {{}, nullptr, static_cast<NSInteger>(NSNotFound)},
        {{b}, b, 0},
    };
    // The cases share one tab bar controller, and each starts from the selection the previous one
    // left, so their order matters. The third expects c because the second fell back to it; after
    // the empty list, b is selected as the first of a new list.
    for (const auto& k : cases) {
        tabs->setViewControllers(k.list);
        EXPECT_EQ(tabs->selectedViewController(), k.selected);
        EXPECT_EQ(tabs->selectedIndex(), k.index);
        EXPECT_EQ(tabs->childViewControllers(), k.list);
    }
    // The same controller twice in one list is refused.
    EXPECT_THROW(tabs->setViewControllers({a, a}), NSException);
}

TEST(TabBar, RemovingTheShownTabShowsTheFirstInItsPlace) {
    auto log = std::make_shared<EventLog>();
    auto a = recording("A", log), b = recording("B", log), c = recording("C", log);
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({a, b, c});
    auto window = zdtest::showController(tabs);
    tabs->setSelectedViewController(b);
    // Both A and B have been shown by now, so no viewDidLoad is expected below.
    log->take();
    tabs->setViewControllers({a, c}, true);
    // B's move out of the parent encloses the whole switch: willMove(nil) opens it, and
    // didMove(nil) comes after A has appeared.
    EXPECT_EQ(log->take(), Events({"B.willMove(nil)", "B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear",
                                   "B.didMove(nil)"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(a->view()->window(), window);
}

TEST(TabBar, TheTabBarShowsTheItemsAndASecondTapReturnsAStackToItsRoot) {
    auto log = std::make_shared<EventLog>();
    auto root = recording("Root", log);
    auto nav = std::make_shared<UINavigationController>(root);
    nav->tabBarItem()->setTitle(std::string("Cards"));
    // Black is set for the selected state, so the label's colour tells whether the item is drawn
    // as selected.
    nav->tabBarItem()->setTitleTextAttributes(
        NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}}, UIControlStateSelected);
    auto settings = recording("Settings", log);
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({nav, settings});
    auto window = zdtest::showController(tabs);
    // Gives the stack a second controller for the tap at the end to remove.
    nav->pushViewController(recording("Detail", log), false);

    // Looks the button up again on each call, so it reads what the bar shows now. Labels without
    // text are passed over, and null comes back when none has any.
    auto label = [&](std::size_t i) -> std::shared_ptr<UILabel> {
        auto item = tabs->viewControllers()[i]->tabBarItem();
        auto button = tabs->tabBar()->buttonForItem(*item);
        for (auto& sub : button->subviews())
            if (auto l = std::dynamic_pointer_cast<UILabel>(sub); l && l->text()) return l;
        return nullptr;
    };
    zdtest::layout(tabs->view());
    ASSERT_TRUE(label(0));
    EXPECT_EQ(label(0)->text(), "Cards");
    EXPECT_TRUE(label(0)->textColor()->isEqual(*UIColor::blackColor()));  // the selected state's attributes
    EXPECT_EQ(label(1)->text(), "Settings");                              // the controller's title
    EXPECT_FALSE(label(1)->textColor()->isEqual(*UIColor::blackColor()));

    // Items follow their changes.
    settings->tabBarItem()->setBadgeValue(std::string("3"));
    settings->tabBarItem()->setTitle(std::string("Настройки"));
    // The changed title is read after a layout pass, as the first titles were.
    zdtest::layout(tabs->view());
    EXPECT_EQ(label(1)->text(), "Настройки");

    // The tab bar sits at the bottom; the content reaches under it while it is translucent, else ends above it.
    EXPECT_EQ(tabs->tabBar()->frame(), CGRectMake(0, window->bounds().size.height - 49, window->bounds().size.width, 49));
    // While the bar is translucent, the content keeps the window's full height and runs under it.
    EXPECT_EQ(nav->view()->frame().size.height, window->bounds().size.height);
    tabs->tabBar()->setTranslucent(false);
    // Asks for a new layout explicitly, so the content's height is worked out again; it then ends
    // 49 points higher, at the bar's top edge.
    tabs->view()->setNeedsLayout();
    zdtest::layout(tabs->view());
    EXPECT_EQ(nav->view()->frame().size.height, window->bounds().size.height - 49);

    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // Tab 0 is already selected, so this tap does not switch but takes the stack from two
    // controllers back to its root.
    zdtest::tapTab(tabs, 0);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

}  // namespace
