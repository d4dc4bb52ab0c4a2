// Page view controllers: swipes turn to the pages the data source names, the delegate hears the end of each
// turn, and the pages appear and disappear as children.
#include <gtest/gtest.h>

#include <algorithm>

#include "ControllerTestSupport.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIPageViewController.h"
#include "uikit/UIWindow.h"

namespace {

// Serves as both data source and delegate for the pager under test: it answers neighbour queries
// from one ordered vector and writes turn callbacks to the log the recording pages also use.
// Sharing that log lets the test check how delegate calls interleave with page lifecycle events.
// The log must be set before any turn, since the callbacks dereference it.
class Pages : public UIPageViewControllerDataSource, public UIPageViewControllerDelegate {
public:
    std::vector<std::shared_ptr<UIViewController>> pages;
    std::shared_ptr<EventLog> log;

    // Compares pointers, not titles, and gives -1 for a controller that is not in the vector.
    std::ptrdiff_t indexOf(const std::shared_ptr<UIViewController>& c) const {
        auto it = std::find(pages.begin(), pages.end(), c);
        return it == pages.end() ? -1 : it - pages.begin();
    }
    std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& c) override {
        auto i = indexOf(c);
        // Testing for at least 1 covers both the first page (0) and an unknown controller (-1); P1
        // has index 1 and yields pages[0].
        return i >= 1 ? pages[static_cast<std::size_t>(i - 1)] : nullptr;
    }
    std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& c) override {
        auto i = indexOf(c);
        // The lower bound matters: an unknown controller's -1 would otherwise become index 0 and
        // yield the first page. With two pages, P0 gives 1 < 2 and yields P1, while P1 gives 2 < 2
        // and yields null.
        return i >= 0 && i + 1 < static_cast<std::ptrdiff_t>(pages.size()) ? pages[static_cast<std::size_t>(i + 1)] : nullptr;
    }
    void pageViewControllerWillTransitionToViewControllers(UIPageViewController&,
                                                           const std::vector<std::shared_ptr<UIViewController>>& pending) override {
        log->add("will turn to " + pending.front()->title().value_or(""));
    }
    void pageViewControllerDidFinishAnimating(UIPageViewController& pager, bool finished,
                                              const std::vector<std::shared_ptr<UIViewController>>& previous,
                                              bool completed) override {
        // The destination is read from the pager at call time, so the pager must already hold the
        // new page. The suffix appears if either flag is false, so an exact match without it also
        // proves both were true.
        log->add("turned from " + (previous.empty() ? std::string("none") : previous.front()->title().value_or("")) +
                 " to " + pager.viewControllers().front()->title().value_or("") + (finished && completed ? "" : " (incomplete)"));
    }
};

TEST(PageView, SwipesTurnToThePagesTheDataSourceNames) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto pages = std::make_shared<Pages>();
    pages->log = log;
    pages->pages = {recording("P0", log), recording("P1", log)};
    auto pager = std::make_shared<UIPageViewController>();
    pager->setDataSource(pages);
    pager->setDelegate(pages);

    bool shown = false;
    // With animation off, the completion must run without the clock advancing, as the next check
    // expects.
    pager->setViewControllers({pages->pages[0]}, UIPageViewControllerNavigationDirection::Forward, false,
                              [&](bool finished) { shown = finished; });
    EXPECT_TRUE(shown);
    // No viewDidLoad is expected yet; P0's view loads only once the pager is shown in a window.
    EXPECT_EQ(log->take(), Events({"P0.willMove(parent)", "P0.didMove(parent)"}));  // the delegate hears nothing
    auto window = zdtest::showController(pager);
    EXPECT_EQ(log->take(), Events({"P0.viewDidLoad", "P0.willAppear", "P0.didAppear"}));

    zdtest::swipePage(pager, true);
    EXPECT_EQ(log->take(), Events({"P1.willMove(parent)", "P0.willMove(nil)", "will turn to P1", "P1.viewDidLoad",
                                   "P0.willDisappear", "P1.willAppear"}));
    // The pager reports the new page as soon as the turn starts, while the closing events wait for
    // the clock.
    EXPECT_EQ(pager->viewControllers().front(), pages->pages[1]);
    zdtest::advanceClock(*clock, UIPageViewController::kTransitionDuration);
    EXPECT_EQ(log->take(), Events({"P0.didDisappear", "P1.didAppear", "P0.didMove(nil)", "P1.didMove(parent)",
                                   "turned from P0 to P1"}));
    EXPECT_EQ(pager->childViewControllers(), std::vector<std::shared_ptr<UIViewController>>({pages->pages[1]}));
    EXPECT_EQ(pages->pages[0]->view()->window(), nullptr);

    // No page after the last: nothing happens.
    zdtest::swipePage(pager, true);
    // Gives a turn started by mistake time to finish and log its events before the check for
    // silence.
    zdtest::advanceClock(*clock, UIPageViewController::kTransitionDuration);
    EXPECT_TRUE(log->take().empty());

    zdtest::swipePage(pager, false);
    zdtest::advanceClock(*clock, UIPageViewController::kTransitionDuration);
    EXPECT_EQ(pager->viewControllers().front(), pages->pages[0]);
    // Only the last event is compared, which also requires the delegate to be told after the
    // pages' own events.
    EXPECT_EQ(log->take().back(), "turned from P1 to P0");
    zdtest::swipePage(pager, false);
    zdtest::advanceClock(*clock, UIPageViewController::kTransitionDuration);
    EXPECT_TRUE(log->take().empty());
}

}  // namespace
