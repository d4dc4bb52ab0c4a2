// Storyboards as a registry of scene factories, and segues: the destination is prepared before it loads and
// appears, then shown as the segue's kind says.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "foundation/NSException.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UIWindow.h"

namespace {

// Registers a small storyboard of scene factories and runs its segues, checking the order of
// preparing, loading and appearing through one event log that the scenes' controllers share.
// ListController writes a card into the destination while preparing it, and DetailController logs
// that card when its view loads and when it appears, so a wrong order would show as an empty card.
// Tests empty the log with take() before the step they compare. The last test uses no storyboard
// and gives its source controller segue templates directly.
constexpr NSInteger kTitleTag = 10;
// Ties the Embed segue to the view that takes the child: the segue is registered with this tag,
// and the holder's view loader must put it on a view.
constexpr NSInteger kContainerTag = 20;

// A detail scene: its view (from the scene's view loader) has a title label; it logs the card it was given
// when its view loads and when it appears.
class DetailController : public RecordingController {
public:
    using RecordingController::RecordingController;
    // Filled by the source's prepareForSegue; stays empty when the scene is instantiated directly.
    std::string card;
    // The scene factory sets this to the same log it passes to the constructor, so both kinds of
    // entries fall into one order. It must be set before the view loads, because viewDidLoad uses
    // it.
    std::shared_ptr<EventLog> events;
    // Null until the view loader has run; viewDidLoad writes to it, so the loader has to assign it
    // first.
    std::shared_ptr<UILabel> titleLabel;  // an outlet

    void viewDidLoad() override {
        // The base goes first, which puts "Detail.viewDidLoad" ahead of "loaded with" in the log.
        RecordingController::viewDidLoad();
        titleLabel->setText(card);
        events->add("loaded with " + card);
    }
    void viewWillAppear(bool animated) override {
        RecordingController::viewWillAppear(animated);
        events->add("appearing with " + card);
    }
};

class ListController : public RecordingController {
public:
    using RecordingController::RecordingController;
    std::shared_ptr<EventLog> events;
    // The answer to shouldPerformSegueWithIdentifier, which the triggered segues below are checked
    // against.
    bool allowSegues = true;
    std::shared_ptr<NSObject> lastSender;
    // Identifiers of the segues that got as far as preparing, including those that log no event.
    std::vector<std::string> prepared;

    // Handles both shapes of destination: a detail scene itself, or a navigation stack with one on
    // top. Each branch gives a different card, so a test can tell which one ran; the stack branch
    // logs nothing.
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override {
        prepared.push_back(segue.identifier());
        lastSender = sender;
        EXPECT_EQ(segue.sourceViewController().get(), this);
        if (auto detail = std::dynamic_pointer_cast<DetailController>(segue.destinationViewController())) {
            detail->card = "Магнит";
            events->add("prepared " + segue.identifier());
        }
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(segue.destinationViewController()))
            if (auto detail = std::dynamic_pointer_cast<DetailController>(nav->topViewController())) detail->card = "Лента";
    }
    bool shouldPerformSegueWithIdentifier(std::string_view, const std::shared_ptr<NSObject>&) override { return allowSegues; }
};

// Registers the "Cards" storyboard: the list (initial) with its segues, the detail and a modal stack.
std::shared_ptr<EventLog> registerCards() {
    // The factories capture this log by value and so keep it alive. Tests run in one process
    // register the same names again, each time with a new log, and rely on the latest registration
    // being used.
    auto log = std::make_shared<EventLog>();
    UIStoryboard::registerScene("Cards", "List", [log](UIStoryboard&) {
        auto list = std::make_shared<ListController>("List", log);
        list->events = log;
        list->registerSegue("Detail", UIStoryboardSegueKind::Show, "Detail");
        // The segue's identifier and the scene it leads to differ here: "Detail.Modal" opens the
        // scene "Detail.Root".
        list->registerSegue("Detail.Modal", UIStoryboardSegueKind::PresentModally, "Detail.Root");
        return list;
    });
    UIStoryboard::registerScene("Cards", "Holder", [log](UIStoryboard&) {
        auto holder = std::make_shared<ListController>("Holder", log);
        holder->events = log;
        holder->registerSegue("Banner", UIStoryboardSegueKind::Embed, "Detail", kContainerTag);
        // Runs when the view is first asked for, not when the scene is made. The container is 100
        // high, which is the height the embedded child is expected to take.
        holder->setViewLoader([](UIViewController& c) {
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
            auto container = std::make_shared<UIView>(CGRectMake(0, 0, 375, 100));
            container->setTag(kContainerTag);
            view->addSubview(container);
            c.setView(view);
        });
        return holder;
    });
    UIStoryboard::registerScene("Cards", "Detail", [log](UIStoryboard&) {
        auto detail = std::make_shared<DetailController>("Detail", log);
        detail->events = log;
        detail->setViewLoader([](UIViewController& c) {
            auto view = std::make_shared<UIView>(CGRectMake(0, 0, 375, 667));
            auto label = std::make_shared<UILabel>(CGRectMake(10, 10, 200, 20));
            label->setTag(kTitleTag);
            view->addSubview(label);
            // The cast holds because this loader is set on the DetailController made just above
            // and on nothing else.
            static_cast<DetailController&>(c).titleLabel = label;
            c.setView(view);
        });
        return detail;
    });
    UIStoryboard::registerScene("Cards", "Detail.Root", [](UIStoryboard& storyboard) {
        // Builds its root through the storyboard it is handed, so the inner detail gets its log
        // and view loader from its own factory.
        return std::make_shared<UINavigationController>(storyboard.instantiateViewControllerWithIdentifier("Detail"));
    });
    UIStoryboard::setInitialScene("Cards", "List");
    return log;
}

TEST(Storyboard, ScenesAreMadeByStoryboardNameAndIdentifier) {
    registerCards();
    auto storyboard = UIStoryboard::storyboardWithName("Cards");
    EXPECT_EQ(storyboard->name(), "Cards");
    auto list = std::dynamic_pointer_cast<ListController>(storyboard->instantiateInitialViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->storyboard(), storyboard);
    auto detail = std::dynamic_pointer_cast<DetailController>(storyboard->instantiateViewControllerWithIdentifier("Detail"));
    ASSERT_TRUE(detail);
    EXPECT_NE(detail, storyboard->instantiateViewControllerWithIdentifier("Detail"));  // a new one each time
    // The view loader builds the view and connects the outlet when the view is first asked for.
    EXPECT_FALSE(detail->isViewLoaded());
    // Asking for the view runs the loader, which sets the outlet compared here.
    EXPECT_EQ(detail->view()->viewWithTag(kTitleTag), detail->titleLabel);
    EXPECT_EQ(detail->loads, 1);

    EXPECT_THROW(storyboard->instantiateViewControllerWithIdentifier("Missing"), NSException);
    // Has to come before the next statement, which registers a scene under this name.
    EXPECT_THROW(UIStoryboard::storyboardWithName("Offers"), NSException);
    UIStoryboard::registerScene("Offers", "Card", [](UIStoryboard&) { return std::make_shared<UIViewController>(); });
    EXPECT_EQ(UIStoryboard::storyboardWithName("Offers")->instantiateInitialViewController(), nullptr);  // no initial scene
}

TEST(Storyboard, ASegueHandsTheDestinationToPrepareBeforeItLoadsAndAppears) {
    // Transitions wait for this clock, so the test can look at the log in the middle of one.
    auto clock = zdtest::installManualClock();
    auto log = registerCards();
    auto list = std::dynamic_pointer_cast<ListController>(UIStoryboard::storyboardWithName("Cards")->instantiateInitialViewController());
    auto nav = std::make_shared<UINavigationController>(list);
    auto window = zdtest::showController(nav);
    // Drops the entries from the first showing, leaving the segue's own.
    log->take();

    auto cell = std::make_shared<UIView>();
    list->performSegueWithIdentifier("Detail", cell);
    auto detail = std::dynamic_pointer_cast<DetailController>(nav->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(list->lastSender, cell);
    // The did-appear and did-disappear entries are absent because the clock has not moved since
    // the push.
    EXPECT_EQ(log->take(), Events({"prepared Detail", "Detail.willMove(parent)", "Detail.viewDidLoad", "loaded with Магнит",
                                   "List.willDisappear", "Detail.willAppear", "appearing with Магнит"}));
    EXPECT_EQ(detail->titleLabel->text(), "Магнит");
    // Lets the push finish before the pop below.
    zdtest::advanceClock(*clock, UINavigationController::kTransitionDuration);

    // A modal segue presents its destination (here a navigation stack whose top is prepared too).
    nav->popViewControllerAnimated(false);
    list->performSegueWithIdentifier("Detail.Modal", nullptr);
    // The list sits inside the navigation controller, and it is that outer controller that
    // presents.
    auto presented = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(std::dynamic_pointer_cast<DetailController>(presented->topViewController())->card, "Лента");
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration);

    // A segue the scene does not define is a fault; one a control triggers may be refused by the source.
    EXPECT_THROW(list->performSegueWithIdentifier("Missing", nullptr), NSException);
    // Clears the presentation, so the counts below speak of the list's own stack.
    presented->dismissViewControllerAnimated(false);
    list->allowSegues = false;
    // A refusal returns false and pushes nothing: the stack stays at one controller, then grows to
    // two once allowed.
    EXPECT_FALSE(list->triggerSegueWithIdentifier("Detail", nullptr));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    list->allowSegues = true;
    EXPECT_TRUE(list->triggerSegueWithIdentifier("Detail", nullptr));
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // Neither the unknown segue nor the refused one reached prepareForSegue, which leaves three
    // entries out of five attempts.
    EXPECT_EQ(list->prepared, Events({"Detail", "Detail.Modal", "Detail"}));
}

TEST(Storyboard, EmbedSeguesMakeTheChildBeforeTheSourcesViewDidLoad) {
    auto log = registerCards();
    auto list = UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Holder");
    // Loading the view is enough to run the embed segue; no window is needed.
    list->view();
    auto events = log->take();
    // Guards the iterator range below, which takes the first four entries.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 4),
              Events({"prepared Banner", "Detail.willMove(parent)", "Detail.viewDidLoad", "loaded with Магнит"}));
    // The entries between the first four and this last one are left open; what counts is that the
    // child is loaded before the source's viewDidLoad.
    EXPECT_EQ(events.back(), "Holder.viewDidLoad");
    ASSERT_EQ(list->childViewControllers().size(), 1u);
    auto child = list->childViewControllers()[0];
    EXPECT_EQ(child->view()->superview(), list->view()->viewWithTag(kContainerTag));
    // The child takes the container's size, not the 667 points its own loader gave it.
    EXPECT_EQ(child->view()->frame(), CGRectMake(0, 0, 375, 100));
}

TEST(Storyboard, ShowingFromOutsideANavigationStackPresentsAndCustomSeguesPerformThemselves) {
    auto log = std::make_shared<EventLog>();
    auto source = recording("Source", log);
    auto window = zdtest::showController(source);
    UIViewController::SegueTemplate show;
    // The template makes its destination from a closure, so no scene has to be registered.
    show.destination = [log](UIViewController&) { return recording("Shown", log); };
    source->registerSegue("Show", show);
    source->performSegueWithIdentifier("Show", nullptr);
    ASSERT_TRUE(source->presentedViewController());
    EXPECT_EQ(source->presentedViewController()->title(), "Shown");
    // Removes the first presentation, otherwise the null check at the end could not hold.
    source->dismissViewControllerAnimated(false);

    class CountingSegue : public UIStoryboardSegue {
    public:
        using UIStoryboardSegue::UIStoryboardSegue;
        // Must be set before perform runs, which increments through it.
        int* performed = nullptr;
        // Does not call the base, so the count is the segue's whole effect and nothing gets
        // presented.
        void perform() override { ++*performed; }
    };
    int performed = 0;
    UIViewController::SegueTemplate custom;
    custom.kind = UIStoryboardSegueKind::Custom;
    custom.destination = [log](UIViewController&) { return recording("Custom", log); };
    // Replaces the segue object itself. It captures the local counter by reference, so the segue
    // may be performed only while this test's scope lives.
    custom.segue = [&performed](const std::string& id, const std::shared_ptr<UIViewController>& s,
                                const std::shared_ptr<UIViewController>& d) {
        auto segue = std::make_shared<CountingSegue>(id, s, d);
        segue->performed = &performed;
        return segue;
    };
    source->registerSegue("Custom", custom);
    source->performSegueWithIdentifier("Custom", nullptr);
    EXPECT_EQ(performed, 1);
    EXPECT_EQ(source->presentedViewController(), nullptr);
}

}  // namespace
