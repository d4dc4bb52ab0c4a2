// Alerts, action sheets, alert controllers and the share sheet: what tests read of them, taps by button title,
// the delegates' and handlers' order, and the key window while they are shown.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "foundation/NSException.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActionSheet.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIAlertController.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIButton.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIWindow.h"

namespace {

// One delegate serves alerts and sheets and writes to a single log, so the tests can check the
// order across callbacks. The log has to be set before anything is shown, as every callback
// dereferences it.
class AlertDelegate : public UIAlertViewDelegate, public UIActionSheetDelegate {
public:
    std::shared_ptr<EventLog> log;
    void alertViewClickedButtonAtIndex(UIAlertView&, NSInteger i) override { log->add("clicked " + std::to_string(i)); }
    void willPresentAlertView(UIAlertView&) override { log->add("willPresent"); }
    void didPresentAlertView(UIAlertView&) override { log->add("didPresent"); }
    void alertViewWillDismissWithButtonIndex(UIAlertView&, NSInteger i) override { log->add("willDismiss " + std::to_string(i)); }
    void alertViewDidDismissWithButtonIndex(UIAlertView& a, NSInteger i) override {
        // The suffix appears only if the alert still calls itself visible. The test expects plain
        // "didDismiss 1", and so also checks that the alert is down by then.
        log->add("didDismiss " + std::to_string(i) + (a.isVisible() ? " visible" : ""));
    }
    void actionSheetClickedButtonAtIndex(UIActionSheet& s, NSInteger i) override {
        log->add("sheet clicked " + std::to_string(i) + (s.isVisible() ? " while shown" : ""));
    }
    void actionSheetDidDismissWithButtonIndex(UIActionSheet&, NSInteger i) override {
        log->add("sheet didDismiss " + std::to_string(i));
    }
};

// A null target converts to window coordinates, which makes frames of buttons with different
// superviews comparable.
CGRect windowFrame(const std::shared_ptr<UIView>& v) { return v->convertRectToView(v->bounds(), nullptr); }

TEST(Alerts, AnAlertViewIsReadAndTappedByTitleAndTellsItsDelegateInOrder) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto window = zdtest::showController(recording("Screen", log));
    // Taking empties the log, so what was recorded while the screen appeared does not mix with the
    // alert's events.
    log->take();
    auto delegate = std::make_shared<AlertDelegate>();
    delegate->log = log;
    {
        // The cancel button takes index 0 and the others follow: "Confirm" is 1 and "Never", added
        // later, is 2. Index 3 is past the end and gives no title instead of failing.
        auto alert = std::make_shared<UIAlertView>(std::string("Log in"), std::string("Account confirmation is required"),
                                                   delegate, std::string("Later"), std::vector<std::string>{"Confirm"});
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        EXPECT_EQ(alert->addButtonWithTitle("Never"), 2);
        EXPECT_EQ(alert->buttonTitleAtIndex(2), "Never");
        EXPECT_EQ(alert->buttonTitleAtIndex(3), std::nullopt);
        alert->show();
    }  // the shown alert keeps itself alive
    // The first callback comes from within show, the second only once the fade has run. No clock
    // time passes between show and this check.
    EXPECT_EQ(log->take(), Events({"willPresent"}));
    zdtest::advanceClock(*clock, UIAlertView::kFadeDuration);
    EXPECT_EQ(log->take(), Events({"didPresent"}));

    auto info = zdtest::visibleAlert();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, "UIAlertView");
    EXPECT_EQ(info->title, "Log in");
    EXPECT_EQ(info->message, "Account confirmation is required");
    EXPECT_EQ(info->buttons, Events({"Later", "Confirm", "Never"}));
    EXPECT_NE(UIWindow::keyWindow(), window);  // the alert's window is the key window while it is shown
    // A title that matches no button gives false and presses nothing; the exact log after the next
    // tap would show a stray click.
    EXPECT_FALSE(zdtest::tapAlertButton("Missing"));

    // The click and the coming dismissal are told during the tap, in that order. The end of the
    // dismissal waits for the fade, and after it the screen's window is the key window again.
    EXPECT_TRUE(zdtest::tapAlertButton("Confirm"));
    EXPECT_EQ(log->take(), Events({"clicked 1", "willDismiss 1"}));
    zdtest::advanceClock(*clock, UIAlertView::kFadeDuration);
    EXPECT_EQ(log->take(), Events({"didDismiss 1"}));
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(UIWindow::keyWindow(), window);
    EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
}

TEST(Alerts, AnActionSheetNumbersItsButtonsAsThePlatformDoesAndShowsCancelLast) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto screen = recording("Screen", log);
    auto window = zdtest::showController(screen);
    auto delegate = std::make_shared<AlertDelegate>();
    delegate->log = log;
    log->take();

    // Numbers follow creation: the destructive button is 0, cancel is 1, and a button added later
    // gets 2. Code that acts on an index must not take cancel for the last one, although it is
    // drawn last.
    auto sheet = std::make_shared<UIActionSheet>(std::nullopt, delegate, std::string("Cancel"), std::string("Remove card"));
    EXPECT_EQ(sheet->addButtonWithTitle("Modify card"), 2);
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->cancelButtonIndex(), 1);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 2);
    sheet->showInView(screen->view());
    auto info = zdtest::visibleAlert();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, "UIActionSheet");
    // This list is in index order, while the positions compared below are in screen order from top
    // to bottom: "Remove card", "Modify card", "Cancel".
    EXPECT_EQ(info->buttons, Events({"Remove card", "Cancel", "Modify card"}));
    // The buttons have to be laid out before their frames are read.
    zdtest::layout(sheet);
    EXPECT_GT(windowFrame(sheet->buttonWithTitle("Cancel")).origin.y, windowFrame(sheet->buttonWithTitle("Modify card")).origin.y);
    EXPECT_GT(windowFrame(sheet->buttonWithTitle("Modify card")).origin.y, windowFrame(sheet->buttonWithTitle("Remove card")).origin.y);

    // The sheet tells the click while it is still shown.
    EXPECT_TRUE(zdtest::tapAlertButton("Modify card"));
    EXPECT_EQ(log->take(), Events({"sheet clicked 2 while shown"}));
    zdtest::advanceClock(*clock, UIActionSheet::kFadeDuration);
    EXPECT_EQ(log->take(), Events({"sheet didDismiss 2"}));
    EXPECT_FALSE(sheet->isVisible());
}

TEST(Alerts, AnAlertControllerIsPresentedOverTheScreenAndCallsTheHandlerAfterItHasGone) {
    auto clock = zdtest::installManualClock();
    auto log = std::make_shared<EventLog>();
    auto screen = recording("Screen", log);
    auto window = zdtest::showController(screen);
    log->take();

    auto alert = UIAlertController::alertControllerWithTitle(std::string("Warning"), std::string("Obsolete phone number"),
                                                             UIAlertControllerStyle::Alert);
    alert->addAction(UIAlertAction::actionWithTitle(std::string("Later"), UIAlertActionStyle::Cancel));
    // The handler writes to the same log as the screen, so the checks below can tell the tap from
    // the moment the handler runs.
    alert->addAction(UIAlertAction::actionWithTitle(std::string("Facebook login"), UIAlertActionStyle::Default,
                                                    [&](UIAlertAction& a) { log->add("handler " + *a.title()); }));
    // An alert takes a single cancel action. The refused one is not kept, as the list of two
    // buttons below confirms.
    EXPECT_THROW(alert->addAction(UIAlertAction::actionWithTitle(std::string("Close"), UIAlertActionStyle::Cancel)), NSException);
    screen->presentViewController(alert, true);
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration);
    EXPECT_TRUE(log->take().empty());  // the screen stays shown beneath
    EXPECT_EQ(screen->view()->window(), window);

    auto info = zdtest::visibleAlert();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, "UIAlertController");
    EXPECT_EQ(info->title, "Warning");
    EXPECT_EQ(info->buttons, Events({"Later", "Facebook login"}));
    // Two buttons side by side, the cancel button on the left.
    zdtest::layout(alert->view());
    auto later = windowFrame(alert->buttonWithTitle("Later")), login = windowFrame(alert->buttonWithTitle("Facebook login"));
    EXPECT_EQ(later.origin.y, login.origin.y);
    EXPECT_LT(later.origin.x, login.origin.x);

    // The tap only starts the dismissal. The log stays empty until the presentation time has
    // passed, and by the time the handler's entry is checked the screen presents nothing.
    EXPECT_TRUE(zdtest::tapAlertButton("Facebook login"));
    EXPECT_TRUE(log->take().empty());
    zdtest::advanceClock(*clock, UIViewController::kPresentationDuration);
    EXPECT_EQ(log->take(), Events({"handler Facebook login"}));
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_FALSE(zdtest::visibleAlert());
}

TEST(Alerts, TwoButtonsWhoseTitlesDoNotFitSideBySideStandOneUnderTheOther) {
    struct Case {
        std::string later, login;
        bool sideBySide;
    };
    // A short pair fits side by side; the longer login titles, in three languages, force the
    // buttons into a stack.
    const Case cases[] = {
        {"Later", "Log in", true},
        {"Later", "Log in with Facebook", false},
        {"Позже", "Войти через Facebook", false},
        {"Пізніше", "Увійти через Facebook", false},
    };
    auto screen = recording("Screen", std::make_shared<EventLog>());
    auto window = zdtest::showController(screen);
    // With animations off, presenting and dismissing finish without time passing, so this test
    // installs no manual clock.
    UIView::setAnimationsEnabled(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        auto alert = UIAlertController::alertControllerWithTitle(std::string("Sign in"), std::nullopt, UIAlertControllerStyle::Alert);
        alert->addAction(UIAlertAction::actionWithTitle(c.later, UIAlertActionStyle::Cancel));
        alert->addAction(UIAlertAction::actionWithTitle(c.login, UIAlertActionStyle::Default));
        screen->presentViewController(alert, false);
        zdtest::layout(alert->view());
        auto later = alert->buttonWithTitle(c.later), login = alert->buttonWithTitle(c.login);
        ASSERT_TRUE(later && login);
        // Every title shows whole.
        for (const auto& button : {later, login}) {
            auto label = button->titleLabel();
            // 1000 points leave room for a title on one line, so sizeThatFits gives its natural
            // width. The label may fall short of that by half a point at most, which allows for
            // rounding but not for a cut title.
            EXPECT_GE(label->frame().size.width, label->sizeThatFits({1000, 100}).width - 0.5) << *label->text();
        }
        CGRect l = windowFrame(later), g = windowFrame(login);
        if (c.sideBySide) {
            EXPECT_EQ(l.origin.y, g.origin.y);
            EXPECT_LT(l.origin.x, g.origin.x);
        } else {
            // The whole width each, the cancel button last.
            EXPECT_EQ(l.origin.x, g.origin.x);
            EXPECT_EQ(l.size.width, g.size.width);
            // Cancel was added first but must start at or below the lower edge of the login
            // button.
            EXPECT_GE(l.origin.y, CGRectGetMaxY(g));
        }
        // The case is a reference into the array, so the pointer difference is its index and the
        // pictures are numbered 0 to 3.
        EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/alert-buttons-" + std::to_string(&c - cases) + ".png"));
        // The screen has to be free again before the next turn presents its own alert on it.
        screen->dismissViewControllerAnimated(false);
    }
}

TEST(Alerts, TheShareSheetCopiesOrIsCancelledAndTellsItsCompletion) {
    auto log = std::make_shared<EventLog>();
    auto screen = recording("Screen", log);
    auto window = zdtest::showController(screen);
    UIView::setAnimationsEnabled(false);

    std::vector<std::string> completions;
    // Each call presents a new sheet and returns it. The completion handler keeps only a reference
    // to completions, which is why that vector is declared outside and before the sheets.
    auto share = [&] {
        auto sheet = std::make_shared<UIActivityViewController>(std::vector<UIActivityItem>{
            *NSURL::URLWithString("https://example.com/offer/7"), std::string("Скидка 20% в «Магните»")});
        sheet->setExcludedActivityTypes({std::string(UIActivityTypePostToTwitter)});
        sheet->setCompletionWithItemsHandler(
            [&](const std::optional<std::string>& type, bool completed, const std::vector<UIActivityItem>&, const std::optional<NSError>&) {
                // A cancelled sheet reports no activity type, so it is recorded as "none
                // cancelled"; a copy records its type followed by "done".
                completions.push_back(type.value_or("none") + (completed ? " done" : " cancelled"));
            });
        screen->presentViewController(sheet, false);
        return sheet;
    };
    auto sheet = share();
    auto info = zdtest::visibleAlert();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, "UIActivityViewController");
    // The excluded type is missing from the buttons, and "Cancel" is listed after the activities.
    EXPECT_EQ(info->buttons, Events({"Message", "Mail", "Facebook", "Copy", "Cancel"}));
    EXPECT_TRUE(zdtest::tapAlertButton("Copy"));
    // The main queue is run dry before the completion, the pasteboard and the dismissal are
    // checked, so work the tap left waiting there is done.
    zdtest::drainMain();
    EXPECT_EQ(completions, Events({"com.apple.UIKit.activity.CopyToPasteboard done"}));
    // Both shared items reach the pasteboard as one string, in the order given, with a line break
    // between them.
    EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), "https://example.com/offer/7\nСкидка 20% в «Магните»");
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    share();
    EXPECT_TRUE(zdtest::tapAlertButton("Cancel"));
    zdtest::drainMain();
    EXPECT_EQ(completions.back(), "none cancelled");
    // This asks the first sheet, which has already gone: the exclusion also holds for a direct
    // call, not just for the buttons shown.
    EXPECT_FALSE(sheet->performActivity(UIActivityTypePostToTwitter));  // excluded
}

}  // namespace
