// The platform's own texts on the application's screens follow the language the user chose in the
// application: the stripe screen's system Cancel item, the default back title, the search bar's Cancel and its
// word for "Search", the share sheet's entries and the social-login stand-in's message.
#include <gtest/gtest.h>

#include "Square/SquareScenes.h"
#include "audio/AVAudioSession.h"
#include "clients/SocialLogin.h"
#include "settings/UserLocaleManager.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIActivityViewController.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UISearchBar.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

namespace {

// The words expected in one language. They are written out here instead of being looked up in the
// application's tables, so a wrong or missing translation shows up as a difference.
struct Texts {
    const char* language;
    std::string cancel, back, search, message, mail, copy, socialTitle, socialMessage, ok;
};

const Texts kLanguages[] = {
    {"ru", "Отмена", "Назад", "Поиск", "Сообщение", "Почта", "Скопировать", "Вход через соцсеть",
     "Вход через социальную сеть на этом устройстве недоступен.", "ОК"},
    {"uk", "Скасувати", "Назад", "Пошук", "Повідомлення", "Пошта", "Скопіювати", "Вхід через соцмережу",
     "Вхід через соціальну мережу на цьому пристрої недоступний.", "ОК"},
    {"en", "Cancel", "Back", "Search", "Message", "Mail", "Copy", "Social login",
     "Logging in with a social network is not available on this device.", "OK"},
};

// Gives the text a button shows, or "" when the view is null, is not a UIButton or has no title. A
// missing button then fails the comparison with the expected word instead of crashing the test.
std::string shownTitle(const std::shared_ptr<UIView>& view) {
    auto button = std::dynamic_pointer_cast<UIButton>(view);
    return button && button->titleLabel()->text() ? *button->titleLabel()->text() : "";
}

class PlatformTexts : public ::testing::TestWithParam<Texts> {
protected:
    void SetUp() override {
        // Without animations a test can lay out a screen and read it straight after presenting or
        // pushing it.
        UIView::setAnimationsEnabled(false);
        // The language is chosen before a test builds its views, so their texts are made in it
        // from the start.
        UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam().language));
        window = zdtest::showController(presenter);
    }
    std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
};

TEST_P(PlatformTexts, TheStripeScreensCancelAndTheDefaultBackTitle) {
    const auto& texts = GetParam();
    // Recording is allowed beforehand, so the screen opens in the state where permission has
    // already been given.
    AVAudioSession::sharedInstance()->simulateRecordPermission(AVAudioSessionRecordPermissionGranted);
    // The scenes have to be registered before the storyboard is asked for "Magnet" below.
    registerSquareScenes();
    auto stripe = std::dynamic_pointer_cast<UINavigationController>(
        UIStoryboard::storyboardWithName("Editing")->instantiateViewControllerWithIdentifier("Magnet"));
    ASSERT_TRUE(stripe);
    presenter->presentViewController(stripe, false);
    zdtest::layout(stripe->view());
    auto cancel = stripe->topViewController()->navigationItem()->leftBarButtonItem();
    ASSERT_TRUE(cancel);
    // The title is read from the view the bar made for the item, so the check covers what the user
    // sees and not just what the item holds.
    EXPECT_EQ(shownTitle(stripe->navigationBar()->viewForBarButtonItem(*cancel)), texts.cancel);

    // A screen below without a title leaves the back button the platform's word.
    stripe->pushViewController(std::make_shared<UIViewController>(), false);
    stripe->topViewController()->setTitle(std::string("2"));
    // The back button takes its word from the screen below, so that title is cleared. The top
    // screen's own title "2" must not appear on the button.
    stripe->viewControllers().front()->setTitle(std::nullopt);
    zdtest::layout(stripe->view());
    EXPECT_EQ(shownTitle(stripe->navigationBar()->backButton()), texts.back);
}

TEST_P(PlatformTexts, TheSearchBarsCancelAndPlaceholder) {
    const auto& texts = GetParam();
    auto bar = std::make_shared<UISearchBar>(CGRectMake(0, 100, 375, 44));
    bar->setShowsCancelButton(true);
    presenter->view()->addSubview(bar);
    zdtest::layout(presenter->view());
    EXPECT_EQ(shownTitle(bar->cancelButton()), texts.cancel);
    EXPECT_EQ(bar->searchField()->placeholder(), texts.search);
}

TEST_P(PlatformTexts, TheShareSheetsEntries) {
    const auto& texts = GetParam();
    auto sheet = std::make_shared<UIActivityViewController>(
        std::vector<UIActivityItem>{std::string("Скидка 20%"), *NSURL::URLWithString("https://example.com/offer/7")});
    // With these two kinds excluded the sheet is left with message, mail and copy, followed by its
    // cancel entry.
    sheet->setExcludedActivityTypes({std::string(UIActivityTypePostToFacebook), std::string(UIActivityTypePostToTwitter)});
    presenter->presentViewController(sheet, false);
    auto shown = zdtest::visibleAlert();
    ASSERT_TRUE(shown);
    // The comparison is of the whole list, so an extra entry, a missing one or a different order
    // fails as well as a wrong word.
    EXPECT_EQ(shown->buttons, (std::vector<std::string>{texts.message, texts.mail, texts.copy, texts.cancel}));
    // Each title shown must also lead to a button of the sheet, so the list and the real buttons
    // cannot drift apart.
    for (const auto& title : shown->buttons) EXPECT_TRUE(sheet->buttonWithTitle(title)) << title;
}

TEST_P(PlatformTexts, TheSocialLoginStandInsMessage) {
    const auto& texts = GetParam();
    SocialLoginClient::reset();
    bool ended = false;
    auto manager = std::make_shared<SocialLoginManager>();
    // The completion writes to a local variable by reference, so the test has to see the login end
    // before it returns. The last line waits for that.
    manager->logInWithReadPermissions({"public_profile"}, presenter,
                                      [&](std::shared_ptr<SocialLoginResult>, std::optional<NSError>) { ended = true; });
    // The alert is not expected at once. The main queue is run until it appears, and the assertion
    // keeps the next line from reading an empty optional.
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    auto alert = *zdtest::visibleAlert();
    EXPECT_EQ(alert.title, texts.socialTitle);
    EXPECT_EQ(alert.message, texts.socialMessage);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{texts.ok});
    ASSERT_TRUE(zdtest::tapAlertButton(texts.ok));
    // Closing the alert is what ends the login: the completion runs after the tap, not when the
    // alert appears.
    EXPECT_TRUE(zdtest::runMainUntil([&] { return ended; }));
}

// The language code becomes the last part of each test's name, so a failure says at once which
// language is wrong. The codes must stay unique and alphanumeric for that.
INSTANTIATE_TEST_SUITE_P(Languages, PlatformTexts, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Texts>& info) { return std::string(info.param.language); });

}  // namespace
