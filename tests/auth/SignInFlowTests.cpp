// The phone and Facebook sign-ins against the local back end, through the screens as a person uses them; and the
// back-end client, which must leave OpenSSL standing through the exit of the program that uses it.
#include "AuthTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "api/ServiceManager.h"
#include "auth/AuthCodeViewController.h"
#include "auth/AuthPhoneViewController.h"
#include "auth/PhoneAuthetificator.h"
#include "clients/SocialLogin.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/SecCertificate.h"
#include "support/BackendClient.h"
#include "support/TestBackend.h"
#include "transport/HTTPClient.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"

namespace {

using namespace authtest;
using Status = AuthManager::PhoneAuthetificator::Status;

// What a completion reported, for a failure message: its error, or that it had none.
std::string resultText(const Recorder::Result& result) {
    // A null result gives the same text as a result that carries no error, so this can be streamed
    // into a failure message without a check first.
    return result && result->error() ? result->error()->description() : "a result without an error";
}

// Finds a view by tag and casts it to the wanted class. A null container, a missing tag and a view
// of another class all come back as null, so one check on the result covers the three.
template <class T>
std::shared_ptr<T> tagged(const std::shared_ptr<UIView>& container, NSInteger tag) {
    return container ? std::dynamic_pointer_cast<T>(container->viewWithTag(tag)) : nullptr;
}

// Each test gets its own fixture object, and with it its own back end. The back end is built in
// the constructor, so its origin is already known when SetUp writes it into the bundle.
class BackendSignInTest : public SignInTest {
protected:
    explicit BackendSignInTest(zdtest::TestBackend::Options options = {}) : backend(options) {}
    void SetUp() override {
        SignInTest::SetUp();
        // The client is pointed at this test's back end before the test body runs, so the requests
        // of the test go there.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(backend.origin()));
    }

    // Looked up afresh on each call: null before the flow is presented and again once it is
    // dismissed, so it can be polled.
    std::shared_ptr<UINavigationController> flow() {
        return std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    }
    // Takes the bottom of the navigation stack, so the phone screen is still found after the code
    // screen has been pushed over it.
    std::shared_ptr<AuthPhoneViewController> phoneScreen() {
        auto navigation = flow();
        return navigation ? std::dynamic_pointer_cast<AuthPhoneViewController>(navigation->viewControllers().front())
                          : nullptr;
    }
    // Takes the top of the stack. While the phone screen is still on top the cast gives null,
    // which is what lets requestCode wait for the code screen by polling this.
    std::shared_ptr<AuthCodeViewController> codeScreen() {
        auto navigation = flow();
        return navigation ? std::dynamic_pointer_cast<AuthCodeViewController>(navigation->topViewController()) : nullptr;
    }
    // Row counts within section 0. The number sits in row 1 of the phone screen and the code in
    // row 0 of the code screen, both in a text field tagged 101.
    static std::shared_ptr<UITextField> field(const std::shared_ptr<UITableView>& table, NSInteger row) {
        return tagged<UITextField>(table->cellForRowAtIndexPath({0, row}), 101);
    }
    // Runs the main thread until an alert with exactly this title is up. An alert with another
    // title does not end the wait, so a wrong alert shows up as a failed wait.
    bool alertTitled(const std::string& title) {
        return zdtest::runMainUntil([&] {
            auto alert = zdtest::visibleAlert();
            return alert && alert->title == title;
        });
    }

    // Starts the phone flow, types the number and confirms it; returns when the code screen is up.
    void requestCode(const std::string& national, Recorder& recorder) {
        // A fatal assertion in this helper only leaves the helper, not the test. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE, so that they do not go on with a code screen
        // that never came up.
        AuthManager::sharedManager()->authorizeWithPhone(root, {}, recorder.block());
        ASSERT_TRUE(settled());
        auto screen = phoneScreen();
        ASSERT_TRUE(screen);
        auto table = screen->tableView();
        ASSERT_TRUE(zdtest::typeInto(field(table, 1), national));
        auto continueButton = tagged<UIButton>(screen->footerView(), 101);
        // The button was found through the screen's footer property; this checks that the table
        // shows that same footer, so the tap below lands on the button a person would see.
        ASSERT_EQ(table->tableFooterView(), screen->footerView());
        ASSERT_TRUE(zdtest::tap(continueButton));
        ASSERT_TRUE(alertTitled(localized("Number is correct")));
        ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
        // Being on top of the stack is not enough: the wait also asks for the screen to have
        // appeared, so the typing and taps that follow act on a screen that is up.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return codeScreen() && codeScreen()->isAppeared(); }));
    }

    zdtest::TestBackend backend;
};

TEST_F(BackendSignInTest, PhoneSignInThroughBothScreens) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(requestCode("9123456789", recorder));
    auto phone = phoneScreen();
    // The ten typed digits are regrouped as 3-3-2-2 while they are entered: 9123456789 becomes 912
    // 345-67-89.
    EXPECT_EQ(field(phone->tableView(), 1)->text(), "912 345-67-89");
    EXPECT_EQ(tagged<UILabel>(phone->headerView(), 101)->text(),
              localized("Confirmation code will be sent to this phone number"));

    auto code = codeScreen();
    // The back end files the code under the full number without a plus: the country code 7
    // followed by the ten typed digits.
    const std::string sms = backend.smsCode("79123456789");
    ASSERT_FALSE(sms.empty());
    EXPECT_EQ(code->authentificator()->confirmationCodeLength(), static_cast<long>(sms.size()));
    // One button serves two purposes. With no code typed it offers to send the message again, and
    // with the full code in place it confirms, so its title is checked before it is tapped.
    auto action = tagged<UIButton>(code->footerView(), 103);
    EXPECT_EQ(action->titleForState(UIControlStateNormal), localized("Send message again"));
    ASSERT_TRUE(zdtest::typeInto(field(code->tableView(), 0), sms));
    EXPECT_EQ(action->titleForState(UIControlStateNormal), localized("Confirm"));
    // One character more is refused.
    ASSERT_TRUE(zdtest::typeText("9"));
    EXPECT_EQ(code->authentificator()->confirmationCode(), sms);

    ASSERT_TRUE(zdtest::tap(action));
    ASSERT_TRUE(alertTitled(localized("User has logged in")));
    const auto alert = zdtest::visibleAlert();
    // The alert shows the number as plain digits with the country code, not in the +7 form that
    // phoneNumber() returns.
    EXPECT_NE(alert->message->find("79123456789"), std::string::npos);
    EXPECT_EQ(alert->message->find("+7"), std::string::npos);
    // The sign-in has succeeded by now, yet the completion is held back until the alert is closed.
    EXPECT_TRUE(recorder.results().empty());
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_FALSE(root->presentedViewController());
    const auto result = recorder.results()[0];
    EXPECT_EQ(result->type(), "Mobile");
    EXPECT_FALSE(result->canceled());
    EXPECT_FALSE(result->error());
    EXPECT_EQ(recorder.named(AuthManagerDidFinishAuthorizationNotification).size(), 1u);
    EXPECT_EQ(defaults()->authPhone(), "79123456789");
    EXPECT_EQ(defaults()->authCountryCode(), std::string("RU"));
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);
    EXPECT_FALSE(defaults()->authFlushed());
    // The same number has two forms: defaults keep 79123456789, while the manager returns it
    // grouped with a plus.
    EXPECT_EQ(AuthManager::sharedManager()->phoneNumber(), "+7 912 345-67-89");
    EXPECT_EQ(tagValues("screen"), (std::vector<std::string>{"Запрос кода авторизации", "Ввод кода авторизации"}));
    // The flow has two Ok taps, one on the number check and one on the final alert, but a single
    // label for them is expected, after the authorise click.
    EXPECT_EQ(tagValues("action_label"), (std::vector<std::string>{"Клик продолжить", "Клик авторизовать", "ОК"}));
    EXPECT_EQ(tagValues("action_type").back(), "Успешная авторизация");
    EXPECT_TRUE(tagValues("error_name").empty());
    // The number never reaches the log in clear.
    for (const auto& entry : Log::captured()) EXPECT_EQ(entry.message.find("9123456789"), std::string::npos) << entry.message;
}

TEST_F(BackendSignInTest, WrongCodeKeepsTheUserOnTheCodeScreen) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(requestCode("9123456780", recorder));
    auto code = codeScreen();
    const std::string sms = backend.smsCode("79123456780");
    // A code of the right length that cannot match: one digit repeated, chosen to differ from the
    // real code in the first place. A real 0421 gives 1111, and a real 5310 gives 0000.
    const std::string wrong(sms.size(), sms[0] == '0' ? '1' : '0');
    ASSERT_TRUE(zdtest::typeInto(field(code->tableView(), 0), wrong));
    ASSERT_TRUE(zdtest::tap(tagged<UIButton>(code->footerView(), 103)));
    ASSERT_TRUE(alertTitled(localized("Confirmation not completed")));
    EXPECT_EQ(zdtest::visibleAlert()->message, localized("Phone number not accepted"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // Focus goes back to the code field after the alert closes, possibly a little later, so it is
    // polled for.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return field(code->tableView(), 0)->isFirstResponder(); }));
    // It must be the same screen object, not a new one, with the typed code still in it for the
    // user to correct.
    EXPECT_EQ(codeScreen(), code);
    EXPECT_EQ(code->authentificator()->confirmationCode(), wrong);
    EXPECT_TRUE(recorder.results().empty());
    EXPECT_EQ(defaults()->authPhone(), "");
}

TEST_F(BackendSignInTest, APhoneSignInStandsWhenTheDeviceRecordFailsAfterTheCode) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(requestCode("9123456786", recorder));
    auto code = codeScreen();
    const std::string sms = backend.smsCode("79123456786");
    // The back end confirms the code, then refuses every call on the device record.
    backend.setSwitches(R"({"faults": {"/devices/*": 500}})");
    // The faults are switched on only after requestCode has finished, so they can touch nothing
    // but the confirmation and what comes after it.
    ASSERT_TRUE(zdtest::typeInto(field(code->tableView(), 0), sms));
    ASSERT_TRUE(zdtest::tap(tagged<UIButton>(code->footerView(), 103)));
    ASSERT_TRUE(alertTitled(localized("User has logged in")));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    ASSERT_EQ(recorder.results().size(), 1u);
    // A failed update of the device record leaves its trace in the log alone: the result has no
    // error, the user is stored as authorized and no error event is recorded.
    EXPECT_FALSE(recorder.results()[0]->error());
    EXPECT_FALSE(recorder.results()[0]->canceled());
    EXPECT_EQ(defaults()->authStatus(), AuthorizationStatus::Authorized);
    EXPECT_EQ(defaults()->authPhone(), "79123456786");
    EXPECT_EQ(tagValues("action_type").back(), "Успешная авторизация");
    EXPECT_TRUE(tagValues("error_name").empty());
    EXPECT_TRUE(Log::capturedContains("Device record not updated after the sign-in"));
}

// Step 1 run directly, as a screen does, with the status it reports.
class StepTest : public BackendSignInTest {
protected:
    // Sends the number and returns the reported status, closing the expected alert with the given
    // button on the way. An empty alertTitle means that no alert is expected. An empty result
    // means that the alert, its button or the status never came, and so compares unequal to every
    // Status.
    std::optional<Status> step1(const std::shared_ptr<AuthManager::PhoneAuthetificator>& authenticator,
                                const std::string& alertTitle, const std::string& button,
                                std::optional<zdtest::AlertInfo>* shown = nullptr) {
        std::optional<Status> status;
        authenticator->sendPhoneNumber(root, [&](Status s) { status = s; });
        if (!alertTitle.empty()) {
            if (!alertTitled(alertTitle)) return std::nullopt;
            EXPECT_FALSE(status);  // nothing is reported before the button
            // Copied before the tap, because the tap closes the alert and the caller looks at its
            // text and buttons afterwards.
            if (shown) *shown = zdtest::visibleAlert();
            if (!zdtest::tapAlertButton(button)) return std::nullopt;
        }
        zdtest::runMainUntil([&] { return status.has_value(); });
        settled();
        return status;
    }
};

TEST_F(StepTest, RateLimitShowsTheServersResetText) {
    // With a limit of one message, the first step below gets its code and the second, for the same
    // number, is refused.
    backend.setSwitches(R"({"smsLimit": 1})");
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setRegionalPhoneNumber("9123456781");
    EXPECT_EQ(step1(authenticator, "", ""), Status::Authorized);
    // A successful first step also leaves the length of the code in the authenticator; the code
    // screen depends on it to know when the code is complete.
    EXPECT_GT(authenticator->confirmationCodeLength(), 0);

    std::optional<zdtest::AlertInfo> alert;
    EXPECT_EQ(step1(authenticator, localized("Confirmation not completed"), localized("Ok"), &alert),
              Status::LimitExceeded);
    ASSERT_TRUE(alert);
    // The placeholder must be gone and the text must differ from the bare template, which together
    // show that a value was filled in.
    EXPECT_EQ(alert->message->find("[limit]"), std::string::npos);
    EXPECT_NE(alert->message, localized("SMS rate limit exceeded template"));
}

TEST_F(StepTest, RefusedNumberOffersFacebookOrClose) {
    backend.setSwitches(R"({"blocked": ["/users/authentication"]})");
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setRegionalPhoneNumber("9123456782");
    std::optional<zdtest::AlertInfo> alert;
    EXPECT_EQ(step1(authenticator, localized("Number was not found"), localized("Close"), &alert), Status::PhoneRejected);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{localized("Close"), localized("Facebook login")}));
    // Here the number is written with no space after +7, unlike the +7 912 345-67-89 form of
    // phoneNumber(), so the two strings cannot be swapped.
    EXPECT_EQ(*alert->message, replaced(localized("Phone number rejected"), "[phone]", "+7912 345-67-82"));
    // The refusal is the same as before and only the button differs: Close reports PhoneRejected,
    // Facebook login reports Redirected.
    EXPECT_EQ(step1(authenticator, localized("Number was not found"), localized("Facebook login")), Status::Redirected);
}

TEST_F(StepTest, OfflineStepsAskNothingOfTheBackEnd) {
    // The back end keeps running; only the reported reachability is turned off, so a request sent
    // by mistake could still succeed and show up below.
    Reachability::setSimulatedReachable(false);
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setRegionalPhoneNumber("9123456783");
    EXPECT_EQ(step1(authenticator, localized("Connection failure"), localized("Ok")), Status::NetworkFailure);
    std::optional<Status> status;
    // The code step is run although no code was ever requested: the missing network has to be
    // reported before anything about the code matters.
    authenticator->sendPhoneMessage(root, [&](Status s) { status = s; });
    ASSERT_TRUE(alertTitled(localized("Connection failure")));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return status.has_value(); }));
    EXPECT_EQ(status, Status::NetworkFailure);
    // Each failure is filed under the step it happened in, the number entry first and the code
    // entry second, with the same error name.
    EXPECT_EQ(tagValues("error_type"), (std::vector<std::string>{"Ввод номера", "Ввод кода"}));
    EXPECT_EQ(tagValues("error_name"), (std::vector<std::string>{"Ошибка сети", "Ошибка сети"}));
    EXPECT_FALSE(defaults()->serviceToken());  // not even an anonymous token was asked for
}

TEST_F(StepTest, OtherFailuresShowServiceUnavailable) {
    // The same endpoint as in the refused-number test, but answering 500 instead of blocking: this
    // must end in the general message and not in the offer of Facebook.
    backend.setSwitches(R"({"faults": {"/users/authentication": 500}})");
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setRegionalPhoneNumber("9123456784");
    std::optional<zdtest::AlertInfo> alert;
    EXPECT_EQ(step1(authenticator, localized("Confirmation not completed"), localized("Ok"), &alert),
              Status::UnknownError);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, localized("Service unavailable"));
}

// ---- Facebook

class FacebookSignInTest : public BackendSignInTest {
protected:
    // The back end accepts Facebook sign-ins only in its test mode. The refusal test further down
    // uses the base fixture for that reason.
    FacebookSignInTest() : BackendSignInTest({.testMode = true}) {}

    // The application holds an anonymous device token from its first synchronisation.
    void holdAnonymousToken() {
        // Written by the worker and polled by the main thread, hence atomic. It is set after the
        // request returns, so once it is seen the join below has practically nothing left to wait
        // for.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            ServiceManager::sharedManager()->requestAnonymousToken();
            done = true;
        });
        // The request may need the main thread meanwhile.
        zdtest::runMainUntil([&] { return done.load(); });
        worker.join();
    }
    // Logs in as the person and returns once the flow shows its alert or reports.
    void signIn(const std::string& token, const std::string& userId, const std::string& name, Recorder& recorder) {
        // Both canned answers must be in place before the flow starts, since the flow asks for
        // them on its way.
        SocialLoginClient::setLoginAnswer(tokenLogin(token, userId));
        SocialLoginClient::setGraphAnswer(
            SocialLoginClient::GraphAnswer{Value(ValueDictionary{{"id", Value(userId)}, {"name", Value(name)}}),
                                           std::nullopt});
        AuthManager::sharedManager()->authorizeWithFacebook(root, {}, recorder.block());
        // Waits for either outcome, so a sign-in that fails without an alert ends the wait at
        // once. Callers then check that no result has come yet.
        ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert() || !recorder.results().empty(); }));
    }
};

TEST_F(FacebookSignInTest, SignsInAndReportsWhenTheAlertIsClosed) {
    holdAnonymousToken();
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(signIn("fb-token-1", "100200", "Ivan Petrov", recorder));
    // The streamed text is evaluated only when the assertion fails, that is when there is a
    // result, so index 0 is not read from an empty list.
    ASSERT_TRUE(recorder.results().empty()) << resultText(recorder.results()[0]);
    ASSERT_TRUE(alertTitled(localized("User has logged in")));
    EXPECT_NE(zdtest::visibleAlert()->message->find("Ivan Petrov"), std::string::npos);
    EXPECT_TRUE(recorder.results().empty());
    EXPECT_TRUE(recorder.named(AuthManagerDidFinishAuthorizationNotification).empty());
    // The profile is asked for exactly once, with the fields the sign-in needs.
    ASSERT_EQ(SocialLoginClient::graphCalls().size(), 1u);
    EXPECT_EQ(SocialLoginClient::graphCalls()[0].graphPath, "me");
    EXPECT_EQ(SocialLoginClient::graphCalls()[0].parameters.at("fields"), Value("id, name, email"));

    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_EQ(recorder.results()[0]->type(), "Facebook");
    EXPECT_FALSE(recorder.results()[0]->canceled());
    EXPECT_FALSE(recorder.results()[0]->error());
    EXPECT_EQ(recorder.named(AuthManagerDidFinishAuthorizationNotification).size(), 1u);
    EXPECT_EQ(AuthManager::sharedManager()->facebookToken(), "fb-token-1");
    EXPECT_TRUE(defaults()->authType().contains(AuthorizationType::Facebook));
    EXPECT_TRUE(defaults()->facebookAuthDate());
    EXPECT_FALSE(defaults()->authFlushed());
}

TEST_F(FacebookSignInTest, ASignInStandsWhenTheDeviceRecordFailsAfterIt) {
    // The token is fetched before the faults are switched on, so they affect only the sign-in
    // itself.
    holdAnonymousToken();
    // The back end signs the user in, then refuses every call on the device record.
    backend.setSwitches(R"({"faults": {"/devices/*": 500}})");
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(signIn("fb-token-3", "100300", "Olga", recorder));
    ASSERT_TRUE(recorder.results().empty()) << resultText(recorder.results()[0]);
    ASSERT_TRUE(alertTitled(localized("User has logged in")));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_FALSE(recorder.results()[0]->error());
    EXPECT_EQ(AuthManager::sharedManager()->facebookToken(), "fb-token-3");
    EXPECT_TRUE(defaults()->authType().contains(AuthorizationType::Facebook));
    EXPECT_TRUE(Log::capturedContains("Device record not updated after the sign-in"));
}

TEST_F(BackendSignInTest, FacebookBackEndRefusalIsReportedWithoutAlert) {
    // Outside the test mode the development server refuses Facebook sign-ins.
    SocialLoginClient::setLoginAnswer(tokenLogin("fb-token-2", "1"));
    // The login and the profile request both succeed here, so the error can come only from the
    // back end, as its domain confirms below.
    SocialLoginClient::setGraphAnswer(SocialLoginClient::GraphAnswer{Value(ValueDictionary{}), std::nullopt});
    Recorder recorder;
    AuthManager::sharedManager()->authorizeWithFacebook(root, {}, recorder.block());
    // The refusal is reported from the flow's queue, which posts the finish notification after it: the flow's end.
    ASSERT_TRUE(zdtest::runMainUntil(
        [&] { return !recorder.named(AuthManagerDidFinishAuthorizationNotification).empty(); }));
    // Lets work still queued on the main thread run first; otherwise a late alert or a second
    // result would escape the checks below.
    zdtest::drainMain();
    ASSERT_EQ(recorder.results().size(), 1u);
    ASSERT_TRUE(recorder.results()[0]->error());
    EXPECT_EQ(recorder.results()[0]->error()->domain, "ServiceErrorDomain");
    EXPECT_FALSE(zdtest::visibleAlert());
    // A refused sign-in must not leave its token behind in the manager.
    EXPECT_EQ(AuthManager::sharedManager()->facebookToken(), "");
}

// ---- the back-end client and the program's exit

// A thread of the code under test that met an OpenSSL error and ends while the program exits, after the exit
// handlers registered since the client started (as a URL-loading worker whose idle time runs out during a slow
// exit), still frees its error state: the leak checker at the exit of the fresh process finds nothing.
TEST(BackendClientExitTest, AThreadEndingDuringTheExitFreesItsOpenSSLState) {
#if !defined(ZD_ADDRESS_SANITIZER)
    GTEST_SKIP() << "only the leak checker of a sanitized build sees a thread's state left unfreed";
#endif
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child does not inherit a process in which other threads were already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must end with code 0. A leak found at exit changes that code, and garbage accepted
    // as a certificate gives 1. std::exit does not unwind this block, so the client's destructor
    // does not run; the promise and the pointer used by the exit handler are static so that they
    // outlive the block.
    EXPECT_EXIT(
        {
            static std::promise<void> exiting;
            static std::thread* worker = nullptr;
            // Registered before the client starts anything: runs after their exit handlers.
            std::atexit([] {
                // Exit handlers run in reverse order of registration. The promise was constructed
                // before this handler was registered, so it is destroyed only after the handler
                // has run.
                exiting.set_value();
                // The join returns after the thread has ended and its thread-local cleanup has
                // run, so the thread's state is released during the exit and before the leak
                // check.
                worker->join();
            });
            zdtest::BackendClient client("https://127.0.0.1:9", zdtest::sandboxHome());
            std::promise<bool> refused;
            worker = new std::thread([&refused] {
                // Sixteen 0xff bytes are not a certificate, so parsing fails and leaves an error
                // in this thread's own OpenSSL state, the state whose release is being tested.
                refused.set_value(!SecCertificateCreateWithData(NSData(16, 0xff)));
                // Keeps the thread alive until the exit handler signals it, so that it ends in the
                // middle of the exit and not before.
                exiting.get_future().wait();
            });
            const bool garbageRefused = refused.get_future().get();
            NSFileManager::defaultManager().removeItemAtPath(zdtest::sandboxHome());
            std::exit(garbageRefused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
