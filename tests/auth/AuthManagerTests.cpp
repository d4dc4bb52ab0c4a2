// The coordinator without the back end: the picker's presentation and its results, the signed-in number,
// the two reminders, the Facebook flow's failures and the phone flow's end.
#include "AuthTestSupport.h"

#include "app/UIViewController+PresentationAttributes.h"
#include "auth/AuthPhoneViewController.h"
#include "auth/AuthPickerViewController.h"
#include "auth/PhoneAuthetificator.h"
#include "clients/SocialLogin.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationController.h"

namespace {

using namespace authtest;
using Status = AuthManager::PhoneAuthetificator::Status;

// The picker on top of the navigation controller that `root` presents, or null when nothing or
// something else is presented. Casting a null pointer gives null, so the empty case needs no check
// of its own.
std::shared_ptr<AuthPickerViewController> pickerOver(const std::shared_ptr<UIViewController>& root) {
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    return navigation ? std::dynamic_pointer_cast<AuthPickerViewController>(navigation->topViewController()) : nullptr;
}

class CoordinatorTest : public SignInTest {};

// Presents the picker once for each row and checks which transition the options select, and that
// the presented screen really uses the manager's current transition object.
TEST_F(CoordinatorTest, PickerTransitionFollowsTheOptions) {
    struct Case {
        AuthManager::Options options;
        TransitionManager::Transition transition;
    };
    // A missing option and one of the wrong type, here a number, both give Cover. A string that is
    // not a known name gives Dissolve, so the two kinds of bad value are told apart.
    const std::vector<Case> cases = {
        {{}, TransitionManager::Transition::Cover},
        {{{std::string(AuthManagerTransitionTypeKey), Value(1)}}, TransitionManager::Transition::Cover},
        {{{std::string(AuthManagerTransitionTypeKey), Value(AuthManagerStackedTransitionType)}},
         TransitionManager::Transition::Stacked},
        {{{std::string(AuthManagerTransitionTypeKey), Value(AuthManagerDissolveTransitionType)}},
         TransitionManager::Transition::Dissolve},
        {{{std::string(AuthManagerTransitionTypeKey), Value("sideways")}}, TransitionManager::Transition::Dissolve},
    };
    auto manager = AuthManager::sharedManager();
    // Weak, so that the test does not keep the old object alive itself. It is empty in the first
    // round, which counts as expired.
    std::weak_ptr<TransitionManager> previous;
    for (const auto& c : cases) {
        manager->presentAuthorizationPicker(root, c.options);
        ASSERT_TRUE(settled());
        auto picker = pickerOver(root);
        ASSERT_TRUE(picker);
        EXPECT_EQ(typeIdentifier(*picker), std::string(AuthViewControllerTypeIdentifier));
        auto held = manager->currentTransitionManager();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->transition(), c.transition);
        EXPECT_EQ(root->presentedViewController()->transitioningDelegate(), held);
        // Only the last presentation's manager is kept.
        EXPECT_TRUE(previous.expired());
        previous = held;
        // Released before the picker closes, so the test holds no strong reference while the
        // screens go away.
        held.reset();
        // The picker has to be gone before the next row, which presents over the same root.
        ASSERT_TRUE(zdtest::tap(picker->laterButton()));
        ASSERT_TRUE(settled());
        EXPECT_FALSE(root->presentedViewController());
    }
}

// Checks the order of dismissal and report for the Later button. The completion notes whether the
// picker was still up when it ran, because looking afterwards could not tell which came first.
TEST_F(CoordinatorTest, LaterButtonDismissesBeforeReportingUnlessToldNotTo) {
    struct Case {
        AuthManager::Options options;
        bool dismissedFirst;
    };
    // Only a boolean false keeps the picker open. The string "no" is not a boolean and counts as
    // the default, which is to dismiss.
    for (const auto& c : std::vector<Case>{{{}, true},
                                           {{{std::string(AuthManagerDismissOnCompletionKey), Value("no")}}, true},
                                           {{{std::string(AuthManagerDismissOnCompletionKey), Value(false)}}, false}}) {
        std::vector<bool> presentedAtReport;
        std::vector<std::shared_ptr<AuthManager::LoginResult>> results;
        AuthManager::sharedManager()->presentAuthorizationPicker(root, c.options, [&](auto result) {
            results.push_back(result);
            presentedAtReport.push_back(root->presentedViewController() != nullptr);
        });
        ASSERT_TRUE(settled());
        ASSERT_TRUE(zdtest::tap(pickerOver(root)->laterButton()));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !results.empty(); }));
        ASSERT_EQ(results.size(), 1u);
        // Later is reported as a cancellation with an empty login type and no error, unlike a
        // cancelled Facebook login, which names its type.
        EXPECT_EQ(results[0]->type(), "");
        EXPECT_TRUE(results[0]->canceled());
        EXPECT_FALSE(results[0]->error());
        EXPECT_EQ(presentedAtReport[0], !c.dismissedFirst);
        // Nobody has closed the picker in this case, so the test does it and leaves the root free.
        if (!c.dismissedFirst) {
            EXPECT_TRUE(pickerOver(root));
            root->dismissViewControllerAnimated(false);
        }
        ASSERT_TRUE(settled());
    }
}

// Covers two ways of having nobody to report to: a picker presented without a completion, and one
// that has no done block at all. Both must still close on Later.
TEST_F(CoordinatorTest, PickerWithoutCompletionStillClosesAndAPickerWithoutDoneBlockClosesItself) {
    AuthManager::sharedManager()->presentAuthorizationPicker(root);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(zdtest::tap(pickerOver(root)->laterButton()));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(root->presentedViewController());

    // Takes the scene straight from the storyboard and presents it without AuthManager, so no done
    // block gets set.
    auto navigation = UIStoryboard::storyboardWithName("Auth")->instantiateViewControllerWithIdentifier("dualAuthReminder");
    root->presentViewController(navigation, false);
    ASSERT_TRUE(settled());
    auto picker = pickerOver(root);
    ASSERT_TRUE(picker);
    // The precondition of this half: with a done block the tap would test the ordinary path again.
    ASSERT_FALSE(picker->doneBlock());
    ASSERT_TRUE(zdtest::tap(picker->laterButton()));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(root->presentedViewController());
}

// Checks the stored values as the manager returns them. A number too short for the format, "12",
// comes back unchanged, while the eleven digits 79123456789 become "+7 912 345-67-89". A missing
// token reads as an empty string.
TEST_F(CoordinatorTest, SignedInNumberAndFacebookToken) {
    auto manager = AuthManager::sharedManager();
    EXPECT_EQ(manager->phoneNumber(), "");
    defaults()->setAuthPhone("12");
    EXPECT_EQ(manager->phoneNumber(), "12");
    defaults()->setAuthPhone("79123456789");
    EXPECT_EQ(manager->phoneNumber(), "+7 912 345-67-89");
    EXPECT_EQ(manager->facebookToken(), "");
    defaults()->setFacebookToken(std::string("token-1"));
    EXPECT_EQ(manager->facebookToken(), "token-1");
}

// ---- the sign-in reminder

class ReminderTest : public SignInTest {
protected:
    // Runs the sign-in reminder; answers whether the picker came up (and closes it again).
    bool reminderShows(AuthManager::Options options = {}) {
        // Set by the completion, and only for a cancelled result without a type while no picker is
        // up. That is the report expected from a reminder that was held back.
        bool notShown = false;
        AuthManager::sharedManager()->remindAboutAuthorization(root, options, [&](auto result) {
            notShown = result->canceled() && result->type().empty() && !pickerOver(root);
        });
        settled();
        const bool shown = pickerOver(root) != nullptr;
        // Exactly one of the two must hold. A picker together with such a report fails here, and
        // so does neither of them.
        EXPECT_NE(shown, notShown);
        if (shown) {
            // Closed from the root and not with the Later button, so that the next call starts
            // with nothing presented.
            root->dismissViewControllerAnimated(false);
            settled();
        }
        return shown;
    }
};

// Walks through the conditions one after another on the same stored state, so the order of the
// steps matters. First there is no card, then a deleted one, then a live card with a phone user,
// then with a Facebook user, and last a flushed sign-in.
TEST_F(ReminderTest, NeedsALiveCardAndNoSignedInUser) {
    EXPECT_FALSE(reminderShows());
    addCard(DataEntityOriginDeleted);
    EXPECT_FALSE(reminderShows());
    // A reminder that was held back must not store a date, or it would start the waiting time
    // without having been seen.
    EXPECT_FALSE(defaults()->authReminderDate());

    addCard();
    defaults()->setServiceToken(std::string("token"));
    defaults()->setAuthPhone("79123456789");
    EXPECT_FALSE(reminderShows());
    // The phone is cleared first, so that the Facebook token alone has to hold the reminder back.
    defaults()->setAuthPhone("");
    defaults()->setFacebookToken(std::string("fb"));
    EXPECT_FALSE(reminderShows());
    // A flushed token counts as not signed in.
    defaults()->setAuthFlushed(true);
    EXPECT_TRUE(reminderShows());
}

// The waiting time is 172800 seconds, two days. One second less still holds the reminder back, and
// exactly two days lets it show.
TEST_F(ReminderTest, ComesBackAfterTwoDaysAndUsesTheGivenTransition) {
    addCard();
    EXPECT_TRUE(reminderShows({{std::string(AuthManagerTransitionTypeKey), Value(AuthManagerDissolveTransitionType)}}));
    EXPECT_EQ(AuthManager::sharedManager()->currentTransitionManager()->transition(),
              TransitionManager::Transition::Dissolve);
    // The first showing stored the date, which is why the next call is held back at once.
    ASSERT_TRUE(defaults()->authReminderDate());
    EXPECT_FALSE(reminderShows());

    // The margin is one second of real time: the reminder must be checked within it, or the two
    // days will have passed.
    defaults()->setAuthReminderDate(NSDate::now().dateByAddingTimeInterval(-172799));
    EXPECT_FALSE(reminderShows());
    defaults()->setAuthReminderDate(NSDate::now().dateByAddingTimeInterval(-172800));
    EXPECT_TRUE(reminderShows());
    // A date in the future holds the reminder back.
    defaults()->setAuthReminderDate(NSDate::now().dateByAddingTimeInterval(86400));
    EXPECT_FALSE(reminderShows());
}

// Tries three situations in which the reminder must stay away although a live card exists and
// nobody is signed in. Each is undone before the next, so that one reason at a time is tested.
TEST_F(ReminderTest, NotOverASignInScreenAnotherPresentationOrOutsideTheKeyWindow) {
    addCard();
    // Marks the root itself as a sign-in screen. The mark is removed two lines down.
    setTypeIdentifier(*root, std::string(AuthViewControllerTypeIdentifier));
    EXPECT_FALSE(reminderShows());
    setTypeIdentifier(*root, std::nullopt);

    root->presentViewController(std::make_shared<UIViewController>(), false);
    ASSERT_TRUE(settled());
    bool notShown = false;
    AuthManager::sharedManager()->remindAboutAuthorization(root, {}, [&](auto result) { notShown = result->canceled(); });
    // Checked without running the main loop first: a reminder that is held back reports before the
    // call returns.
    EXPECT_TRUE(notShown);
    root->dismissViewControllerAnimated(false);
    ASSERT_TRUE(settled());

    // Showing another controller makes its window the key window, so the root is no longer in it.
    auto other = std::make_shared<UIViewController>();
    auto otherWindow = zdtest::showController(other);  // now the key window
    EXPECT_FALSE(reminderShows());
    // None of the three attempts may have stored a date.
    EXPECT_FALSE(defaults()->authReminderDate());
}

// ---- the Facebook reminder

TEST_F(ReminderTest, FacebookReminderIsForPhoneOnlyUsersWeekly) {
    struct Case {
        std::string phone, facebook;
        bool flushed;
        bool shows;
    };
    defaults()->setServiceToken(std::string("token"));
    // The alert appears for a phone user without a Facebook token. It stays away when both are
    // present, when there is only the Facebook token, and when the sign-in was flushed.
    for (const auto& c : std::vector<Case>{{"79123456789", "", false, true},
                                           {"79123456789", "fb", false, false},
                                           {"", "fb", false, false},
                                           {"79123456789", "", true, false}}) {
        defaults()->setAuthPhone(c.phone);
        defaults()->setFacebookToken(c.facebook.empty() ? std::nullopt : std::optional<std::string>(c.facebook));
        defaults()->setAuthFlushed(c.flushed);
        // The first row stores a date when its alert shows. Without this reset that date would
        // hold back later rows and hide what they test.
        defaults()->setFacebookReminderDate(std::nullopt);
        int reports = 0;
        AuthManager::sharedManager()->remindAboutObsoleteMobileAuthorization(root, {}, [&](auto) { ++reports; });
        ASSERT_TRUE(settled());
        auto alert = zdtest::visibleAlert();
        EXPECT_EQ(alert.has_value(), c.shows) << c.phone << "/" << c.facebook;
        // A held-back reminder reports once. One that shows its alert has not reported anything
        // yet.
        EXPECT_EQ(reports, c.shows ? 0 : 1);
        if (alert) {
            EXPECT_EQ(alert->title, localized("Warning"));
            EXPECT_EQ(alert->buttons, (std::vector<std::string>{localized("Later"), localized("Facebook login")}));
            ASSERT_TRUE(zdtest::tapAlertButton(localized("Later")));
            ASSERT_TRUE(settled());
            // Later closes the alert without calling the completion, but the date is stored and
            // starts the week.
            EXPECT_EQ(reports, 0);
            EXPECT_TRUE(defaults()->facebookReminderDate());
        }
    }
    // Phone only again: a week must pass since the last showing.
    defaults()->setAuthPhone("79123456789");
    defaults()->setFacebookToken(std::nullopt);
    // The last row left the flushed mark set, which would hold the reminder back by itself.
    defaults()->setAuthFlushed(false);
    // A week is 7 * 86400 = 604800 seconds. One second less holds the alert back, and the full
    // week below shows it.
    defaults()->setFacebookReminderDate(NSDate::now().dateByAddingTimeInterval(-604799));
    int reports = 0;
    AuthManager::sharedManager()->remindAboutObsoleteMobileAuthorization(root, {}, [&](auto) { ++reports; });
    // No main loop has run since the call, so the report must have come before it returned.
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(zdtest::visibleAlert());
    defaults()->setFacebookReminderDate(NSDate::now().dateByAddingTimeInterval(-604800));
    AuthManager::sharedManager()->remindAboutObsoleteMobileAuthorization(root, {}, [&](auto) { ++reports; });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(zdtest::visibleAlert());
    // Still the one report from the held-back call: the second call waits for the user's choice.
    EXPECT_EQ(reports, 1);
}

// Follows the choice of Facebook in the alert: the screen is dimmed first, and the dimming is gone
// when the result arrives. The login answer is prepared as a cancellation, so the flow ends
// without a token.
TEST_F(ReminderTest, FacebookChoiceDimsTheScreenUntilTheFlowReports) {
    SocialLoginClient::setLoginAnswer(cancelledLogin());
    defaults()->setServiceToken(std::string("token"));
    defaults()->setAuthPhone("79123456789");
    Recorder recorder;
    AuthManager::sharedManager()->remindAboutObsoleteMobileAuthorization(root, {}, recorder.block());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(zdtest::visibleAlert());
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Facebook login")));
    // Waits for either event, so a flow that reports without dimming ends the wait too. The two
    // checks after it then tell which came first.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return shadowView(*root) || !recorder.results().empty(); }));
    EXPECT_TRUE(shadowView(*root));
    EXPECT_TRUE(recorder.results().empty());
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_FALSE(shadowView(*root));
    ASSERT_EQ(recorder.results().size(), 1u);
    EXPECT_EQ(recorder.results()[0]->type(), "Facebook");
    EXPECT_TRUE(recorder.results()[0]->canceled());
    ASSERT_EQ(SocialLoginClient::loginCalls().size(), 1u);
    // The comparison is exact, including the order of the permissions.
    EXPECT_EQ(SocialLoginClient::loginCalls()[0].permissions, (std::vector<std::string>{"public_profile", "email"}));
}

// ---- the Facebook flow's failures (no back-end call is reached)

TEST_F(CoordinatorTest, FacebookFailuresReportOneResultAndTheFinishNotification) {
    // The prepared answers of the login and of the graph request, followed by the result expected
    // from them.
    struct Case {
        SocialLoginClient::LoginAnswer login;
        std::optional<SocialLoginClient::GraphAnswer> graph;
        bool canceled;
        std::optional<std::pair<std::string, long>> error;
    };
    const NSError loginError("SocialLoginErrorDomain", 7, "denied");
    // A cancelled login has no error. Errors from the login and from the graph request keep their
    // own domain and code. A graph answer that is an array is turned into AuthErrorDomain 121.
    const std::vector<Case> cases = {
        {cancelledLogin(), std::nullopt, true, std::nullopt},
        {failedLogin(loginError), std::nullopt, false, std::pair<std::string, long>{"SocialLoginErrorDomain", 7}},
        {tokenLogin("t", "1"), SocialLoginClient::GraphAnswer{Value(ValueArray{Value("x")}), std::nullopt},
         false, std::pair<std::string, long>{"AuthErrorDomain", 121}},
        {tokenLogin("t", "1"),
         SocialLoginClient::GraphAnswer{Value(), NSError("GraphErrorDomain", 3)}, false,
         std::pair<std::string, long>{"GraphErrorDomain", 3}},
    };
    for (const auto& c : cases) {
        SocialLoginClient::setLoginAnswer(c.login);
        SocialLoginClient::setGraphAnswer(c.graph);
        Recorder recorder;
        AuthManager::sharedManager()->authorizeWithFacebook(root, {{std::string(AuthManagerDismissOnCompletionKey), Value(false)}},
                                                            recorder.block());
        ASSERT_TRUE(zdtest::runMainUntil([&] { return recorder.named(AuthManagerDidFinishAuthorizationNotification).size() == 1; }));
        // Runs what is still queued, so that a second result or notification would have arrived
        // before they are counted.
        zdtest::drainMain();
        ASSERT_EQ(recorder.results().size(), 1u);
        const auto result = recorder.results()[0];
        EXPECT_EQ(result->type(), "Facebook");
        EXPECT_EQ(result->canceled(), c.canceled);
        ASSERT_EQ(result->error().has_value(), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(result->error()->domain, c.error->first);
            EXPECT_EQ(result->error()->code, c.error->second);
        }
        // One start and one finish, in this order, even though the flow failed.
        ASSERT_EQ(recorder.notifications().size(), 2u);
        EXPECT_EQ(recorder.notifications()[0].name, AuthManagerDidStartAuthorizationNotification);
        const auto finish = recorder.notifications()[1];
        EXPECT_EQ(finish.object, AuthManager::sharedManager());
        EXPECT_EQ(finish.userInfo.at(std::string(AuthManagerLoginTypeKey)), Value("Facebook"));
        // The notification carries the same result object that the completion received, not merely
        // an equal one.
        EXPECT_EQ(finish.userInfo.at(std::string(AuthManagerLoginResultKey)).objectAs<AuthManager::LoginResult>(), result);
        // The manager itself shows no alert for a failure; the caller gets the error in the
        // result.
        EXPECT_FALSE(zdtest::visibleAlert());
    }
}

// ---- the phone flow's end, as the screens report it

class PhoneFlowEndTest : public SignInTest {
protected:
    // Starts the phone flow and returns the authenticator of its first screen, or null if that
    // screen did not come up. The tests then call its done block with a status, as the screens
    // would, so no number or code has to be entered. The recorder must live until the flow has
    // reported.
    std::shared_ptr<AuthManager::PhoneAuthetificator> start(const AuthManager::Options& options, Recorder& recorder) {
        AuthManager::sharedManager()->authorizeWithPhone(root, options, recorder.block());
        settled();
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
        auto screen = navigation ? std::dynamic_pointer_cast<AuthPhoneViewController>(navigation->topViewController())
                                 : nullptr;
        return screen ? screen->authentificator() : nullptr;
    }
};

TEST_F(PhoneFlowEndTest, StatusesBecomeMobileResultsAfterTheScreensClose) {
    // Each status with the error code it should become. The 0 beside Authorized means that no
    // error is expected; it is not compared as a code.
    const std::vector<std::pair<Status, long>> cases = {{Status::Authorized, 0},     {Status::UnknownError, 101},
                                                        {Status::LimitExceeded, 102}, {Status::PhoneFailure, 103},
                                                        {Status::NetworkFailure, 104}, {Status::PhoneRejected, 105}};
    for (const auto& [status, code] : cases) {
        Recorder recorder;
        auto authenticator = start({}, recorder);
        ASSERT_TRUE(authenticator);
        EXPECT_EQ(AuthManager::sharedManager()->currentTransitionManager()->transition(),
                  TransitionManager::Transition::Cover);
        // Drops what starting the flow posted, so that what remains comes from its end.
        recorder.clearNotifications();
        authenticator->doneBlock()(status);
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
        // Checked as soon as the result is in: by default the screens are closed before the
        // completion runs.
        EXPECT_FALSE(root->presentedViewController());
        const auto result = recorder.results()[0];
        EXPECT_EQ(result->type(), "Mobile");
        EXPECT_FALSE(result->canceled());
        if (code == 0) {
            EXPECT_FALSE(result->error());
        } else {
            ASSERT_TRUE(result->error());
            EXPECT_EQ(result->error()->domain, "AuthErrorDomain");
            EXPECT_EQ(result->error()->code, code);
        }
        ASSERT_EQ(recorder.named(AuthManagerDidFinishAuthorizationNotification).size(), 1u);
        // Lets the round finish before the next row presents over the same root.
        ASSERT_TRUE(settled());
    }
}

// With dismissal switched off there is no closing to wait for. The result is therefore expected
// directly after the done block, without running the main loop, and closing the screens is left to
// the caller.
TEST_F(PhoneFlowEndTest, WithoutDismissalTheResultComesAtOnceAndTheScreensStay) {
    Recorder recorder;
    auto authenticator = start({{std::string(AuthManagerDismissOnCompletionKey), Value(false)},
                                {std::string(AuthManagerTransitionTypeKey), Value(AuthManagerStackedTransitionType)}},
                               recorder);
    ASSERT_TRUE(authenticator);
    EXPECT_EQ(AuthManager::sharedManager()->currentTransitionManager()->transition(),
              TransitionManager::Transition::Stacked);
    authenticator->doneBlock()(Status::Authorized);
    ASSERT_EQ(recorder.results().size(), 1u);
    EXPECT_TRUE(root->presentedViewController());
    EXPECT_EQ(recorder.named(AuthManagerDidFinishAuthorizationNotification).size(), 1u);
}

// Redirected ends the phone screens even though the options forbid dismissal, since the Facebook
// flow takes over. The caller gets one result, and it is Facebook's.
TEST_F(PhoneFlowEndTest, RedirectedClosesThePhoneScreensAndHandsOverToFacebook) {
    SocialLoginClient::setLoginAnswer(cancelledLogin());
    Recorder recorder;
    auto authenticator = start({{std::string(AuthManagerDismissOnCompletionKey), Value(false)}}, recorder);
    ASSERT_TRUE(authenticator);
    authenticator->doneBlock()(Status::Redirected);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    // Gives a stray result or notification of the phone flow the chance to show up before the
    // counts below.
    zdtest::drainMain();
    EXPECT_FALSE(root->presentedViewController());
    ASSERT_EQ(recorder.results().size(), 1u);
    EXPECT_EQ(recorder.results()[0]->type(), "Facebook");
    auto finishes = recorder.named(AuthManagerDidFinishAuthorizationNotification);
    // The handover must not post a finish for the phone flow as well.
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].userInfo.at(std::string(AuthManagerLoginTypeKey)), Value("Facebook"));
}

// The recorder's block is not passed here, so it sees the flow through notifications alone. They
// must come even when no completion was given.
TEST_F(PhoneFlowEndTest, FinishNotificationIsPostedWithoutACompletion) {
    Recorder recorder;
    AuthManager::sharedManager()->authorizeWithPhone(root);
    ASSERT_TRUE(settled());
    auto navigation = std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    ASSERT_TRUE(navigation);
    auto screen = std::dynamic_pointer_cast<AuthPhoneViewController>(navigation->topViewController());
    screen->authentificator()->doneBlock()(Status::Authorized);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return recorder.named(AuthManagerDidFinishAuthorizationNotification).size() == 1; }));
    // The flow's objects go away with its screens.
    std::weak_ptr<AuthManager::PhoneAuthetificator> weak = screen->authentificator();
    // The test's own references have to go first: the screen gives access to the authenticator,
    // and the navigation controller holds the screen.
    screen.reset();
    navigation.reset();
    ASSERT_TRUE(settled());
    // Work still queued on the main loop may hold a reference, so it is run before the weak
    // pointer is checked.
    zdtest::drainMain();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
