// The sign-in screens without the back end: the picker's buttons, the phone screen's restored number,
// footer, terms row and country choice, the code screen's edit check, the failure alerts of a step and their
// words, and the shell's reaction to the end of a phone sign-in.
#include "AuthTestSupport.h"
#include "TestServers.h"

#include <algorithm>
#include <cstdlib>

#include "banners/ReviewViewController.h"
#include "graphics/CGImage.h"
#include "graphics/UIColor.h"
#include "transport/HTTPClient.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIViewRenderer.h"

#include "app/SynchronizationRunner.h"
#include "auth/AuthCodeViewController.h"
#include "auth/AuthPhoneViewController.h"
#include "auth/AuthPickerViewController.h"
#include "auth/Country.h"
#include "settings/HttpContentController.h"
#include "foundation/NSBundle.h"
#include "ui/Core/UIView+Branding.h"
#include "settings/ItemsPickerViewController.h"
#include "settings/UserLocaleManager.h"
#include "auth/PhoneAuthetificator.h"
#include "api/ServiceManager.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UITableViewCell.h"
#include "uikit/UITextField.h"

namespace {

using namespace authtest;
using Status = AuthManager::PhoneAuthetificator::Status;

// Looks a subview up by tag and casts it to the wanted class. A null container, a missing tag and
// a view of another class all give null, so a test that dereferences the result at once relies on
// the screen having that view.
template <class T>
std::shared_ptr<T> tagged(const std::shared_ptr<UIView>& container, NSInteger tag) {
    return container ? std::dynamic_pointer_cast<T>(container->viewWithTag(tag)) : nullptr;
}

// Sign-in tests that look at the screens themselves. The recorder is a member, so it already
// listens when SetUp runs and catches notifications from the moment a flow starts.
class ScreenTest : public SignInTest {
protected:
    // Reads what the root presents at the moment of the call, so it has to be asked again after a
    // presentation or dismissal. It is null when nothing is presented or when the presented
    // controller is not a navigation controller.
    std::shared_ptr<UINavigationController> flow() {
        return std::dynamic_pointer_cast<UINavigationController>(root->presentedViewController());
    }
    // Starts the phone flow from the root and hands back its first screen, or null when another
    // controller is on top. Stored defaults, the locale and the terms address have to be set
    // before this call, because the tests expect the screen to open with them. The result of
    // settled() is dropped: a flow that did not appear shows up as the null return.
    std::shared_ptr<AuthPhoneViewController> openPhoneScreen() {
        AuthManager::sharedManager()->authorizeWithPhone(root, {}, recorder.block());
        settled();
        auto navigation = flow();
        return navigation ? std::dynamic_pointer_cast<AuthPhoneViewController>(navigation->topViewController()) : nullptr;
    }
    Recorder recorder;
};

TEST_F(ScreenTest, PickerFacebookButtonDimsUntilTheResultAndTheCallerGetsItAfterTheDismissal) {
    SocialLoginClient::setLoginAnswer(cancelledLogin());
    // Starts as true, so the later EXPECT_FALSE passes only if the completion ran and found the
    // root presenting nothing.
    bool presentedAtReport = true;
    // The completion does more than record: it notes whether the root still presents something at
    // the very moment of the report, which a check made after the wait could not tell.
    AuthManager::sharedManager()->presentAuthorizationPicker(root, {}, [&](auto result) {
        recorder.record(result);
        presentedAtReport = root->presentedViewController() != nullptr;
    });
    ASSERT_TRUE(settled());
    auto picker = std::dynamic_pointer_cast<AuthPickerViewController>(flow()->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->phoneButton()->titleForState(UIControlStateNormal), localized("Restore cards by phone number"));
    ASSERT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-picker-screen.png", 2));
    ASSERT_TRUE(zdtest::tap(picker->facebookButton()));
    // The shadow is looked for before waiting for the result, and again after it: it has to cover
    // the picker in between and be gone once the result is in.
    EXPECT_TRUE(shadowView(*picker));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_FALSE(shadowView(*picker));
    EXPECT_FALSE(presentedAtReport);
    EXPECT_EQ(recorder.results()[0]->type(), "Facebook");
    EXPECT_TRUE(recorder.results()[0]->canceled());
}

TEST_F(ScreenTest, PickerFacebookButtonEndsInTheSocialLoginsOwnAlertAndACancelledResult) {
    // Nothing scripted: the stand-in answers as it does in the application.
    SocialLoginClient::reset();
    AuthManager::sharedManager()->presentAuthorizationPicker(root, {}, recorder.block());
    ASSERT_TRUE(settled());
    auto picker = std::dynamic_pointer_cast<AuthPickerViewController>(flow()->topViewController());
    ASSERT_TRUE(picker);
    ASSERT_TRUE(zdtest::tap(picker->facebookButton()));
    // The alert comes before the result. While it stands the recorder must still be empty, and the
    // cancelled result arrives after its button is tapped.
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, SocialLoginClient::unavailableTitle());
    EXPECT_TRUE(recorder.results().empty());
    ASSERT_TRUE(zdtest::tapAlertButton(SocialLoginClient::unavailableButton()));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !recorder.results().empty(); }));
    EXPECT_EQ(recorder.results()[0]->type(), "Facebook");
    EXPECT_TRUE(recorder.results()[0]->canceled());
    // A cancelled result carries no error, which tells this ending apart from a failed login.
    EXPECT_FALSE(recorder.results()[0]->error());
    EXPECT_FALSE(shadowView(*picker));
}

TEST_F(ScreenTest, PickerPhoneButtonOpensThePhoneFlowOverThePicker) {
    AuthManager::sharedManager()->presentAuthorizationPicker(root, {}, recorder.block());
    ASSERT_TRUE(settled());
    auto picker = std::dynamic_pointer_cast<AuthPickerViewController>(flow()->topViewController());
    ASSERT_TRUE(zdtest::tap(picker->phoneButton()));
    // The phone flow is presented by the picker and not by the root, so settled(), which watches
    // the root's presentation, would not wait for it. The same goes for flow(), which still
    // returns the picker's navigation controller here.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return picker->presentedViewController() != nullptr; }));
    EXPECT_FALSE(shadowView(*picker));
    auto phoneFlow = std::dynamic_pointer_cast<UINavigationController>(picker->presentedViewController());
    ASSERT_TRUE(phoneFlow);
    EXPECT_TRUE(std::dynamic_pointer_cast<AuthPhoneViewController>(phoneFlow->topViewController()));
    EXPECT_EQ(AuthManager::sharedManager()->currentTransitionManager()->transition(), TransitionManager::Transition::Cover);
    // Counted from the opening of the picker on: the picker and the phone flow over it together
    // post a single start notification.
    EXPECT_EQ(recorder.named(AuthManagerDidStartAuthorizationNotification).size(), 1u);
}

// The stored state of a sign-in that was lost: a service token, the flushed flag, and the country
// and full number used then. All four are written before the screen opens.
TEST_F(ScreenTest, LostSignInBringsBackTheCountryAndNumber) {
    defaults()->setServiceToken(std::string("token"));
    defaults()->setAuthFlushed(true);
    defaults()->setAuthCountryCode(std::string("KZ"));
    defaults()->setAuthPhone("77011234567");
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    auto authenticator = screen->authentificator();
    EXPECT_EQ(authenticator->userCountry()->countryCode(), "KZ");
    // The stored number is international, the screen's is regional: 77011234567 loses the dialling
    // code 7 of KZ and leaves 7011234567. Only the first 7 goes, although the next digit is a 7
    // too.
    EXPECT_EQ(authenticator->regionalPhoneNumber(), "7011234567");
    auto table = screen->tableView();
    // Row 1 of the only section used here holds the number field under tag 101, and row 0 is the
    // country with its dialling code in brackets.
    EXPECT_EQ(tagged<UITextField>(table->cellForRowAtIndexPath({0, 1}), 101)->text(),
              authenticator->formatPhoneNumber("7011234567"));
    EXPECT_NE(table->cellForRowAtIndexPath({0, 0})->textLabel()->text().value_or("").find("(+7)"), std::string::npos);
}

TEST_F(ScreenTest, NothingIsRestoredWithoutAKnownCountryOrANumber) {
    defaults()->setServiceToken(std::string("token"));
    defaults()->setAuthFlushed(true);
    // ZZ is not in the country list. The number stored with it begins with 7, as a Russian one
    // would, but it is still not taken over: without its country nobody can say where the dialling
    // code ends.
    defaults()->setAuthCountryCode(std::string("ZZ"));
    defaults()->setAuthPhone("77011234567");
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    // The fallback is the first entry of the list, compared by pointer, so it has to be the shared
    // record and not an equal copy.
    EXPECT_EQ(screen->authentificator()->userCountry(), Country::List().front());
    EXPECT_EQ(screen->authentificator()->regionalPhoneNumber(), "");
}

TEST_F(ScreenTest, FooterFollowsTheNumberAndCountryChoiceEmptiesIt) {
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    auto field = tagged<UITextField>(table->cellForRowAtIndexPath({0, 1}), 101);
    // Nine digits are one short for the default country, so the table has no footer. The tenth
    // digit brings the footer and changes the instruction, and taking it out again removes the
    // footer.
    ASSERT_TRUE(zdtest::typeInto(field, "912345678"));
    EXPECT_FALSE(table->tableFooterView());
    EXPECT_EQ(tagged<UILabel>(screen->headerView(), 101)->text(), localized("Set phone number to restore your cards"));
    ASSERT_TRUE(zdtest::typeText("9"));
    EXPECT_EQ(table->tableFooterView(), screen->footerView());
    EXPECT_EQ(tagged<UILabel>(screen->headerView(), 101)->text(),
              localized("Confirmation code will be sent to this phone number"));
    ASSERT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-phone-screen.png", 2));
    // No terms page is configured: the terms controls stay hidden.
    EXPECT_TRUE(tagged<UIView>(screen->footerView(), 104)->isHidden());
    ASSERT_TRUE(zdtest::deleteBackward());
    EXPECT_FALSE(table->tableFooterView());

    // The country picker: choosing Ukraine empties the number.
    screen->tableViewDidSelectRowAtIndexPath(*table, {0, 0});
    auto navigation = flow();
    // The country list is pushed onto the flow's own navigation controller, so the wait is for its
    // top controller to change class and not for a new presentation.
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        return std::dynamic_pointer_cast<ItemsPickerViewController<std::shared_ptr<Country>>>(navigation->topViewController()) != nullptr;
    }));
    auto picker = std::dynamic_pointer_cast<ItemsPickerViewController<std::shared_ptr<Country>>>(navigation->topViewController());
    ASSERT_TRUE(settled());
    // The row is searched for by code, so the test does not depend on where Ukraine stands in the
    // list. If it is missing, the index ends equal to the size, and the assertion below stops the
    // test before the index is used.
    std::size_t ukraine = 0;
    for (; ukraine < Country::List().size(); ++ukraine)
        if (Country::List()[ukraine]->countryCode() == "UA") break;
    ASSERT_LT(ukraine, Country::List().size());
    // No country has been chosen yet, so the checkmark stands at the default one, which is row 0.
    auto checked = picker->tableView()->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(checked->accessoryType(), UITableViewCellAccessoryType::Checkmark);
    // The row is chosen through the delegate method directly, without a tap, so it need not be
    // scrolled into view.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), {0, static_cast<NSInteger>(ukraine)});
    ASSERT_TRUE(zdtest::runMainUntil([&] { return navigation->topViewController() == screen; }));
    EXPECT_EQ(screen->authentificator()->userCountry(), Country::List()[ukraine]);
    // The number typed for the old country is dropped with it, since its length and layout belong
    // to that country's rules.
    EXPECT_EQ(screen->authentificator()->regionalPhoneNumber(), "");
    EXPECT_NE(table->cellForRowAtIndexPath({0, 0})->textLabel()->text().value_or("").find("(+380)"), std::string::npos);
}

// Digits typed in the middle of the number, with the caret moved there, go in there and the number is laid
// out again with the caret after each.
TEST_F(ScreenTest, DigitsTypedInTheMiddleOfTheNumberGoInThere) {
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    auto field = tagged<UITextField>(screen->tableView()->cellForRowAtIndexPath({0, 1}), 101);
    // Eight digits are laid out as ten characters. Three steps left from the end, 10 to 7, put the
    // caret right after the dash, before the 6.
    ASSERT_TRUE(zdtest::typeInto(field, "91234567"));
    ASSERT_EQ(field->text(), "912 345-67");
    for (int i = 0; i < 3; ++i) field->moveCaret(UITextCaretMove::Left);
    ASSERT_EQ(field->selectedRange(), NSMakeRange(7, 0));
    ASSERT_TRUE(zdtest::typeText("0"));
    // The digits become 912345067 and the last dash moves. The caret follows the typed digit:
    // seven digits now stand before it, and "912 345-0" is nine characters long, hence 9.
    EXPECT_EQ(field->text(), "912 345-06-7");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(9, 0));
    ASSERT_TRUE(zdtest::typeText("8"));
    EXPECT_EQ(field->text(), "912 345-08-67");
    // One more digit before the caret, "912 345-08", makes 10. Had the caret stayed where the
    // layout put the end of the text, the 8 would have gone in after the 7.
    EXPECT_EQ(field->selectedRange(), NSMakeRange(10, 0));
    EXPECT_EQ(screen->authentificator()->regionalPhoneNumber(), "912 345-08-67");
    // Delete takes the digit after the caret out, and the rest closes up.
    field->moveCaret(UITextCaretMove::Left);
    // The caret was moved back to 9, between the 0 and the 8, so the 8 is the digit removed and
    // the caret does not move.
    field->deleteForward();
    EXPECT_EQ(field->text(), "912 345-06-7");
    EXPECT_EQ(field->selectedRange(), NSMakeRange(9, 0));
}

TEST_F(ScreenTest, TermsMustBeAcceptedWhenATermsPageIsConfigured) {
    // Naming the page is what makes the terms controls appear, so it is done before the screen
    // opens. Nothing is expected to answer at this address, which makes the load fail without a
    // server.
    NSBundle::mainBundle()->setInfoDictionaryValue("Oferta URL", Value("https://127.0.0.1:1/oferta"));
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(zdtest::typeInto(tagged<UITextField>(screen->tableView()->cellForRowAtIndexPath({0, 1}), 101),
                                 "9123456789"));
    auto footer = screen->footerView();
    auto continueButton = tagged<UIButton>(footer, 101);
    // Tags in the footer: 101 is the button that continues, 102 the text of the terms row, 103 the
    // button that opens the terms page and 104 the acceptance box.
    auto accept = tagged<UIButton>(footer, 104);
    ASSERT_FALSE(accept->isHidden());
    // The terms count as accepted from the start, so the first tap on the box takes the acceptance
    // back.
    EXPECT_TRUE(accept->isSelected());
    EXPECT_TRUE(continueButton->isEnabled());
    EXPECT_EQ(brandingStyle(*continueButton), PrimaryButtonBrandingStyle);
    ASSERT_TRUE(zdtest::tap(accept));
    EXPECT_FALSE(screen->authentificator()->termsOfUsageAccepted());
    // A complete number is not enough: with a terms page configured, the button also needs the
    // acceptance, and its branding changes together with its enabled state.
    EXPECT_FALSE(continueButton->isEnabled());
    EXPECT_EQ(brandingStyle(*continueButton), SkippedBrandingStyle);

    // The terms page cannot load: an alert, the page is closed and the box stays as it was.
    ASSERT_TRUE(zdtest::tap(tagged<UIButton>(footer, 103)));
    auto navigation = flow();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("No network"));
    // No alert button is tapped here; the test just waits until the phone screen is on top again.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return navigation->topViewController() == screen; }));
    EXPECT_FALSE(screen->authentificator()->termsOfUsageAccepted());
    // A page that did load counts as accepted.
    HttpContentController page;
    // Calls the screen's delegate method by hand with a page that loaded nothing, to reach the
    // success path without a server. The acceptance that the tap took away comes back through it,
    // and the button is enabled again.
    screen->httpContentControllerwDidFinishLoad(page);
    EXPECT_TRUE(screen->authentificator()->termsOfUsageAccepted());
    EXPECT_TRUE(continueButton->isEnabled());
}

// A terms address that answers with an error status has shown no terms: the page says it failed, not the error's
// body, and the terms are not taken as read.
TEST_F(ScreenTest, ATermsPageAnsweredWithAnErrorStatusIsNotAccepted) {
    // A local server that does answer, unlike the unreachable address of the previous test: the
    // connection succeeds and only the status says that there is no document.
    zdtest::RawHTTPServer server;
    server.setReply(zdtest::rawReply(R"({"error":"not found"})", {{"Content-Type", "application/json"}}, "404 Not Found"));
    NSBundle::mainBundle()->setInfoDictionaryValue("Oferta URL", Value(server.baseURL() + "/oferta"));
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(zdtest::typeInto(tagged<UITextField>(screen->tableView()->cellForRowAtIndexPath({0, 1}), 101),
                                 "9123456789"));
    auto accept = tagged<UIButton>(screen->footerView(), 104);
    ASSERT_TRUE(accept && !accept->isHidden());
    // The box is cleared first. Since the terms start out accepted, the check at the end could not
    // otherwise tell a page that was wrongly taken as read from one that changed nothing.
    ASSERT_TRUE(zdtest::tap(accept));
    ASSERT_FALSE(screen->authentificator()->termsOfUsageAccepted());

    ASSERT_TRUE(zdtest::tap(tagged<UIButton>(screen->footerView(), 103)));
    auto page = std::dynamic_pointer_cast<HttpContentController>(flow()->topViewController());
    ASSERT_TRUE(page);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->message, localized("Document loading failure"));
    // The phrase comes from the body of the scripted reply, so finding it in any text of the page
    // would mean that the server's error was shown as the terms.
    for (const auto& text : zdtest::shownTexts(page->view())) EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    EXPECT_EQ(page->errorLabel()->text(), localized("Document loading failure"));
    // The failure comes from one request: the page has not asked again by the time the alert is
    // up.
    ASSERT_EQ(server.requests().size(), 1u);
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return flow()->topViewController() == screen; }));
    EXPECT_FALSE(screen->authentificator()->termsOfUsageAccepted());
    EXPECT_FALSE(tagged<UIButton>(screen->footerView(), 101)->isEnabled());
}

TEST_F(ScreenTest, CodeFieldTakesAtMostTheAnnouncedLength) {
    // The code screen is taken straight from the storyboard and given its authenticator by hand,
    // before it is presented, so no code has to be requested from a service.
    auto code = std::dynamic_pointer_cast<AuthCodeViewController>(
        UIStoryboard::storyboardWithName("Auth")->instantiateViewControllerWithIdentifier("phoneAuthCode"));
    auto authenticator = std::make_shared<AuthManager::PhoneAuthetificator>();
    authenticator->setConfirmationCodeLength(4);
    code->setAuthentificator(authenticator);
    auto navigation = std::make_shared<UINavigationController>(code);
    root->presentViewController(navigation, false);
    ASSERT_TRUE(settled());
    auto field = tagged<UITextField>(code->tableView()->cellForRowAtIndexPath({0, 0}), 101);
    auto action = tagged<UIButton>(code->footerView(), 103);
    ASSERT_TRUE(zdtest::typeInto(field, "12345"));
    // The fifth digit is refused and the first four stay, which makes the code complete and gives
    // the button its confirming title.
    EXPECT_EQ(field->text(), "1234");
    EXPECT_EQ(action->titleForState(UIControlStateNormal), localized("Confirm"));
    // Pasting over a selection is accepted even when the result is longer.
    ASSERT_TRUE(zdtest::pasteText("99", NSRange{0, 1}));
    // "1234" with its first character replaced by "99" is "99234". Five characters do not match
    // the announced four, so the code is no longer complete and the button offers to send the
    // message again.
    EXPECT_EQ(authenticator->confirmationCode(), "99234");
    EXPECT_EQ(action->titleForState(UIControlStateNormal), localized("Send message again"));

    // A code length of 0 makes the empty code complete and refuses every insertion.
    authenticator->setConfirmationCodeLength(0);
    // The code is kept in two places. Text set in code sends no change, so clearing the field
    // would leave the authenticator with the old code; both are emptied by hand.
    authenticator->setConfirmationCode("");
    field->setText("");
    EXPECT_TRUE(code->codeComplete());
    EXPECT_FALSE(code->textFieldShouldChangeCharactersInRange(*field, NSRange{0, 0}, "1"));
}

// The failure alert of a step, without the back end: the error is handed over directly.
class ExposedAuthenticator : public AuthManager::PhoneAuthetificator {
public:
    using PhoneAuthetificator::finishWithError;
};

TEST_F(ScreenTest, FailureAlertsByErrorDomainAndCode) {
    // One failure and what it has to lead to: the alert's words and buttons, the button the test
    // taps and the status reported after that tap.
    struct Case {
        NSError error;
        std::string title;
        std::string message;  // the text the message holds (whole or in part)
        std::vector<std::string> buttons;
        std::string tapped;
        Status status;
    };
    const std::string service(ServiceErrorDomain);
    const std::string notCompleted = localized("Confirmation not completed");
    const std::string ok = localized("Ok");
    const std::vector<std::string> refusal{localized("Close"), localized("Facebook login")};
    // The number in the message is in the international form, the dialling code followed by the
    // regional layout, and has to match the digits given to the authenticator below.
    const std::string rejected = replaced(localized("Phone number rejected"), "[phone]", "+7912 345-67-89");
    // Both the domain and the code decide. In the service's domain 120, 130 and 150 have alerts of
    // their own, while 110 and 140 get the general one; the same 120 and 150 from another domain
    // get the general one too. The two rows with 150 differ only in the button tapped, and so in
    // the status.
    const std::vector<Case> cases = {
        {NSError(service, 120, "", {{"X-RateLimit-Reset", Value("")}}), notCompleted,
         replaced(localized("SMS rate limit exceeded template"), "[limit]", ""), {ok}, ok, Status::LimitExceeded},
        {NSError(service, 120, "", {{"X-RateLimit-Reset", Value("30")}}), notCompleted,
         replaced(localized("SMS rate limit exceeded template"), "[limit]", "30"), {ok}, ok, Status::LimitExceeded},
        {NSError(service, 130), notCompleted, localized("Phone number not accepted"), {ok}, ok, Status::PhoneFailure},
        // A refused number (or a reply of an unexpected form, which shares the code) offers Facebook.
        {NSError(service, 150), localized("Number was not found"), rejected, refusal, localized("Close"),
         Status::PhoneRejected},
        {NSError(service, 150), localized("Number was not found"), rejected, refusal, localized("Facebook login"),
         Status::Redirected},
        {NSError(service, 110), notCompleted, localized("Service unavailable"), {ok}, ok, Status::UnknownError},
        {NSError(service, 140), notCompleted, localized("Service unavailable"), {ok}, ok, Status::UnknownError},
        {NSError("OtherDomain", 120), notCompleted, localized("Service unavailable"), {ok}, ok, Status::UnknownError},
        {NSError("OtherDomain", 150), notCompleted, localized("Service unavailable"), {ok}, ok, Status::UnknownError},
    };
    // One authenticator serves every case, so a failure also must not leave it unable to report
    // the next one.
    auto authenticator = std::make_shared<ExposedAuthenticator>();
    authenticator->setRegionalPhoneNumber("9123456789");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description() + " / " + c.tapped);
        std::optional<Status> status;
        // The callback writes into a local of this iteration, so the iteration must not end before
        // it has run; the wait after the tap sees to that.
        authenticator->finishWithError(c.error, root, [&](Status s) { status = s; });
        ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
        // The alert may be visible while it is still being presented. Its buttons are tapped only
        // after that has ended.
        settled();
        auto alert = zdtest::visibleAlert();
        EXPECT_EQ(alert->title, c.title);
        EXPECT_EQ(alert->message, c.message);
        EXPECT_EQ(alert->buttons, c.buttons);
        // Showing the alert reports nothing yet: the status depends on the button and comes after
        // the tap.
        EXPECT_FALSE(status);
        ASSERT_TRUE(zdtest::tapAlertButton(c.tapped));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return status.has_value(); }));
        EXPECT_EQ(*status, c.status);
        // Lets the dismissal finish, since the root has to be free to present the alert of the
        // next case.
        settled();
    }
}

// ---- the shell's observer

class Delegate : public UIApplicationDelegate {
public:
    // Gives the application the fixture's window, with the root screen in it, as its own.
    std::shared_ptr<UIWindow> window() const override { return window_; }
    std::shared_ptr<UIWindow> window_;
};

TEST_F(ScreenTest, PhoneSignInEndBringsTheFacebookReminderOverTheRootScreen) {
    defaults()->setServiceToken(std::string("token"));
    defaults()->setAuthPhone("79123456789");
    auto delegate = std::make_shared<Delegate>();
    delegate->window_ = window;
    UIApplication::sharedApplication()->setDelegate(delegate);
    auto runner = std::make_shared<SynchronizationRunner>();
    runner->registerObservers();

    // Posts the end of a sign-in as the manager would, then lets the queued main-thread work and
    // any presentation finish. Without that, the check that no alert appeared would pass just
    // because it came too early.
    auto post = [&](ValueDictionary userInfo) {
        NSNotificationCenter::defaultCenter().postNotificationName(AuthManagerDidFinishAuthorizationNotification,
                                                                   AuthManager::sharedManager(), std::move(userInfo));
        zdtest::drainMain();
        settled();
    };
    // Three endings that must bring no reminder: another login type, a type that is not a string,
    // and no type at all. One check after the three covers them, as an alert from any of them
    // would still be standing.
    post({{std::string(AuthManagerLoginTypeKey), Value("Facebook")}});
    post({{std::string(AuthManagerLoginTypeKey), Value(2)}});
    post({});
    EXPECT_FALSE(zdtest::visibleAlert());
    post({{std::string(AuthManagerLoginTypeKey), Value("Mobile")}});
    ASSERT_TRUE(zdtest::visibleAlert());
    EXPECT_EQ(zdtest::visibleAlert()->message, localized("Obsolete phone number authorization warning"));
    // The notification center and the application are shared by the whole process, so the
    // observers and the delegate are taken away again before the next test.
    runner->removeObservers();
    UIApplication::sharedApplication()->setDelegate(nullptr);
}

}  // namespace

namespace {

// The phone screen's instruction above the number, in each language: its label holds every line of both of
// its texts, inside the header, above the first row.
class PhoneInstructionTest : public ScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PhoneInstructionTest, TheInstructionWrapsAndIsShownWhole) {
    // The language is switched before the screen is opened, so that its texts are looked up in the
    // new one.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    auto screen = openPhoneScreen();
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    // Measures the label for the text it now shows; it runs once for each of the two instructions.
    // An assertion that fails in here leaves the lambda only, and the test goes on after it.
    auto check = [&](const std::string& expected, const std::string& picture) {
        zdtest::layout(screen->view());
        auto label = tagged<UILabel>(screen->headerView(), 101);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), expected);
        // Label, header and first row sit in different views, so their frames are brought into the
        // window's coordinates before they are compared.
        const CGRect shown = label->convertRect(label->bounds(), window);
        // The height the text asks for when wrapped at the width the label really has. A label
        // lower than this would cut off its last lines.
        const CGFloat needed = label->sizeThatFits(CGSizeMake(shown.size.width, 0)).height;
        EXPECT_GE(shown.size.height, needed) << expected;
        const CGRect header = screen->headerView()->convertRect(screen->headerView()->bounds(), window);
        EXPECT_TRUE(CGRectContainsRect(header, shown)) << expected;
        auto firstRow = table->cellForRowAtIndexPath({0, 0});
        ASSERT_TRUE(firstRow);
        EXPECT_LE(CGRectGetMaxY(shown), firstRow->convertRect(firstRow->bounds(), window).origin.y) << expected;
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-phone-" + picture + "-" + GetParam() + ".png", 2);
    };
    check(localized("Set phone number to restore your cards"), "empty");
    auto field = tagged<UITextField>(table->cellForRowAtIndexPath({0, 1}), 101);
    ASSERT_TRUE(zdtest::typeInto(field, "9123456789"));
    check(localized("Confirmation code will be sent to this phone number"), "complete");
}

INSTANTIATE_TEST_SUITE_P(Languages, PhoneInstructionTest, ::testing::Values("en", "ru", "uk"));

}  // namespace

namespace {

// The phone screen in each language, with a terms page named (which cannot load here) and a complete number.
class PhoneScreenInLanguageTest : public ScreenTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Opens the phone screen ready for the footer tests: language and terms address first, since
    // the screen is opened with them, then a complete number, which brings up the footer with the
    // terms row.
    std::shared_ptr<AuthPhoneViewController> openWithTermsAndNumber() {
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
        NSBundle::mainBundle()->setInfoDictionaryValue("Oferta URL", Value("https://127.0.0.1:1/oferta"));
        auto screen = openPhoneScreen();
        auto field = screen ? tagged<UITextField>(screen->tableView()->cellForRowAtIndexPath({0, 1}), 101) : nullptr;
        if (!field || !zdtest::typeInto(field, "9123456789")) {
            // The function returns a value, so the fatal assertions, which return nothing, cannot
            // be used here. It records the failure and returns null, and the caller's own
            // assertion stops the test.
            ADD_FAILURE() << "no phone screen to type the number into";
            return nullptr;
        }
        field->resignFirstResponder();
        return screen;
    }
};

// The terms row, as drawn: the box shows whether the terms are accepted in both states, its text and the
// button to the terms page say the language's words, and in English they name terms, not an offer (which
// names the discounts everywhere else).
TEST_P(PhoneScreenInLanguageTest, TheTermsRowShowsItsBoxInBothStatesAndNamesTheTerms) {
    const std::string language = GetParam();
    auto screen = openWithTermsAndNumber();
    ASSERT_TRUE(screen);
    auto footer = screen->footerView();
    auto accept = tagged<UIButton>(footer, 104);
    auto text = tagged<UILabel>(footer, 102);
    auto readTerms = tagged<UIButton>(footer, 103);
    ASSERT_TRUE(accept && text && readTerms);

    // The box's pixels on the screen: how many differ from the table's background beside the box, and how
    // many are of the box's colour.
    struct Box {
        // Filled as pixel counts and then divided by the box's area, so both end as shares between
        // 0 and 1 and do not depend on the scale of the picture.
        double drawn = 0, branded = 0;
    };
    auto box = [&](const std::string& state) {
        zdtest::layout(screen->view());
        constexpr CGFloat kScale = 2;
        auto picture = UIViewRenderer::imageOfScreen(kScale)->CGImage();
        // The frame is in points and the picture in pixels, so each edge is multiplied by the
        // scale the picture was made with. A box at x = 16 starts at pixel 32.
        const CGRect frame = accept->convertRect(accept->bounds(), window);
        const int left = int(frame.origin.x * kScale), top = int(frame.origin.y * kScale);
        const int right = int(CGRectGetMaxX(frame) * kScale), bottom = int(CGRectGetMaxY(frame) * kScale);
        // The background is sampled three pixels left of the box at half its height, so the box
        // needs at least that much empty space beside it.
        const auto background = picture->pixelAt(left - 3, (top + bottom) / 2);
        CGFloat r = 0, g = 0, b = 0, a = 0;
        primaryBrandedColor()->getRed(&r, &g, &b, &a);
        // The distance of two colours is the largest difference in one channel, leaving alpha out:
        // (250, 100, 100) and (200, 100, 90) are 50 apart.
        auto far = [](CGImage::RGBA p, int red, int green, int blue) {
            return std::max({std::abs(p.r - red), std::abs(p.g - green), std::abs(p.b - blue)});
        };
        Box seen;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) {
                const auto p = picture->pixelAt(x, y);
                // The two counts are separate: a pixel in the box's colour usually raises both,
                // while a blurred edge may raise only the first. The margin of 40 lets slightly
                // blended pixels through.
                if (far(p, background.r, background.g, background.b) > 40) ++seen.drawn;
                if (far(p, int(r * 255), int(g * 255), int(b * 255)) < 40) ++seen.branded;
            }
        const double area = double(right - left) * (bottom - top);
        seen.drawn /= area;
        seen.branded /= area;
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-phone-terms-" + state + "-" + language + ".png", kScale);
        return seen;
    };

    ASSERT_TRUE(screen->authentificator()->termsOfUsageAccepted());
    // The accepted state is drawn before the tap, because the tap changes the same box on the same
    // screen.
    const Box accepted = box("accepted");
    ASSERT_TRUE(zdtest::tap(accept));
    ASSERT_FALSE(screen->authentificator()->termsOfUsageAccepted());
    const Box refused = box("refused");
    // An outlined box, and the same box filled.
    EXPECT_GT(refused.drawn, 0.1);
    EXPECT_GT(refused.branded, 0.1);
    // Compares the two states with each other and not with a fixed share: if the outline alone
    // colours 0.2 of the box, the filled one has to colour more than 0.4.
    EXPECT_GT(accepted.branded, 2 * refused.branded);

    // The row's words, whole, in the language.
    EXPECT_EQ(text->text(), localized("I accept oferta"));
    EXPECT_EQ(readTerms->titleLabel()->text(), localized("Oferta"));
    EXPECT_TRUE(zdtest::showsWholeText(*text));
    EXPECT_TRUE(zdtest::showsWholeText(*readTerms->titleLabel()));
    // A frame is in its superview's coordinates, so this comparison holds while the label and the
    // button share one superview.
    EXPECT_LE(CGRectGetMaxX(text->frame()), readTerms->frame().origin.x);
    const auto shown = zdtest::shownTexts(footer);
    for (const auto& word : {text->text().value_or(""), localized("Oferta")})
        EXPECT_NE(std::find(shown.begin(), shown.end(), word), shown.end()) << word;
    for (const auto& s : shown) {
        // "Oferta" in Latin letters is the key of the text. Seeing it on the screen would mean
        // that the key was shown in place of the language's words.
        EXPECT_EQ(s.find("Oferta"), std::string::npos) << s;
        if (language == "en") {
            // The first letter is left out so that both "Offer" and "offer" are found.
            EXPECT_EQ(s.find("ffer"), std::string::npos) << s;
        }
    }
    // The terms page takes the button's title.
    ASSERT_TRUE(zdtest::tap(readTerms));
    EXPECT_EQ(flow()->topViewController()->title(), localized("Oferta"));
    // It cannot load here: it says so and closes.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
}

// The text before its last word, and whether it ends a sentence.
std::pair<std::string, bool> beforeLastWord(const std::string& text) {
    // "Could not load page." gives "Could not load" and true. Two sentences that differ only in
    // their last word compare equal, as long as both or neither end with a full stop. A text
    // without a space gives an empty first part.
    const auto space = text.find_last_of(' ');
    return {space == std::string::npos ? std::string() : text.substr(0, space), !text.empty() && text.back() == '.'};
}

// The first word of the text's second sentence.
std::string secondSentenceVerb(const std::string& text) {
    // In "Busy. Try later." the stop is at 4, the second sentence starts at 6 and the next space
    // is at 9, which gives "Try". A text of one sentence gives an empty string.
    const auto stop = text.find(". ");
    if (stop == std::string::npos) return {};
    const auto start = stop + 2;
    // When no space follows, the length computed here is far too large, and substr cuts it at the
    // end of the text: "Busy. Retry" gives "Retry".
    return text.substr(start, text.find(' ', start) - start);
}

// The words of the sign-in's failures, as shown: a page and a document that did not load are told in one
// sentence with only the thing named otherwise, and every alert asks to try again with the same verb.
TEST_P(PhoneScreenInLanguageTest, LoadFailuresAndRetriesAreToldAlike) {
    const std::string language = GetParam();
    auto screen = openWithTermsAndNumber();
    ASSERT_TRUE(screen);

    // The terms page cannot load: it says so, and so does the alert over it.
    ASSERT_TRUE(zdtest::tap(tagged<UIButton>(screen->footerView(), 103)));
    auto page = std::dynamic_pointer_cast<HttpContentController>(flow()->topViewController());
    ASSERT_TRUE(page);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
    // Kept until the end of the test, where the feedback page's sentence is compared with it.
    const std::string document = zdtest::visibleAlert()->message.value_or("");
    EXPECT_EQ(page->errorLabel()->text(), document);
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-terms-failed-" + language + ".png", 2);
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
    // Both have to be over, the alert gone and the page closed, because the phone screen presents
    // the next alerts itself.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !zdtest::visibleAlert() && flow()->topViewController() == screen; }));

    // Too many codes, and a service that cannot answer: both ask to try again, with one verb.
    auto authenticator = std::make_shared<ExposedAuthenticator>();
    authenticator->setRegionalPhoneNumber("9123456789");
    std::vector<std::string> messages;
    for (const auto& error : {NSError(std::string(ServiceErrorDomain), 120, "", {{"X-RateLimit-Reset", Value("30")}}),
                              NSError(std::string(ServiceErrorDomain), 110)}) {
        // The phone screen presents these alerts, not the root, which is already presenting the
        // flow.
        authenticator->finishWithError(error, screen, [](Status) {});
        ASSERT_TRUE(zdtest::runMainUntil([&] { return zdtest::visibleAlert().has_value(); }));
        messages.push_back(zdtest::visibleAlert()->message.value_or(""));
        zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/auth-retry-" + std::to_string(messages.size()) + "-" +
                                  language + ".png",
                              2);
        ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
        ASSERT_TRUE(zdtest::runMainUntil([&] { return !zdtest::visibleAlert(); }));
    }
    // Checked first, because two messages without a second sentence would both give an empty verb
    // and pass as equal.
    ASSERT_FALSE(secondSentenceVerb(messages[1]).empty()) << messages[1];
    EXPECT_EQ(secondSentenceVerb(messages[0]), secondSentenceVerb(messages[1])) << messages[0] << " / " << messages[1];

    // The feedback page cannot load either: nothing answers at the back end's address.
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
    auto feedback = std::make_shared<ReviewViewController>();
    // The window is held in a local so that the page stays on the screen until the test ends.
    auto feedbackWindow = zdtest::showController(feedback);
    // The label may not exist at first, so it is tested for null before its alpha. Waiting for an
    // alpha of exactly 1 means that the text is fully shown when the picture is taken.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return feedback->errorLabel() && feedback->errorLabel()->alpha() == 1; }));
    const auto shown = zdtest::shownTexts(feedback->view());
    ASSERT_NE(std::find(shown.begin(), shown.end(), feedback->errorLabel()->text().value_or("")), shown.end());
    const std::string pageText = feedback->errorLabel()->text().value_or("");
    zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/feedback-failed-" + language + ".png", 2);
    // The page and the document are named by the last word, which is left out; everything before
    // it and the closing full stop have to agree.
    EXPECT_EQ(beforeLastWord(pageText), beforeLastWord(document)) << pageText << " / " << document;
}

INSTANTIATE_TEST_SUITE_P(Languages, PhoneScreenInLanguageTest, ::testing::Values("en", "ru", "uk"));

}  // namespace
