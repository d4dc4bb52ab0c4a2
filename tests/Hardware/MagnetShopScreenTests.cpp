// The hardware card's shop screen in its two places (card editing and settings) against a scripted back
// end: the headline and title, the link opened, and the one error alert for a failed call or a link that is
// no web address.
#include <gtest/gtest.h>

#include "../api/ApiTestSupport.h"
#include "Hardware/CardEditMagnetShopController.h"
#include "Hardware/HardwareScenes.h"
#include "clients/TagManager.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIFont.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UIButton.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

namespace {

// Keeps the pushes in the order they were made, so `at(0)` is the first push of that event and
// `back()` the latest. The event name is read with `at()`, so a push without an "event" key is not
// tolerated here.
std::vector<ValueDictionary> tagPushes(std::string_view event) {
    std::vector<ValueDictionary> out;
    for (auto& push : TagManager::instance().dataLayer().pushed())
        if (push.at("event") == Value(std::string(event))) out.push_back(push);
    return out;
}

class MagnetShopScreenTest : public apitest::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Both titles expected below, "Активация карты KX" and "Карта KX", end in this value, so
        // it has to be set before a screen is shown.
        NSBundle::mainBundle()->setInfoDictionaryValue("Card Name", Value("KX"));
        storeToken("token-1");
        registerHardwareScenes();
    }
    void TearDown() override {
        // The window goes first and the main queue is drained after it, so that work queued by the
        // closing runs inside this test and not in the next.
        window.reset();
        zdtest::drainMain();
    }
    // The storyboard name chooses the place, "Editing" or "Settings", while the identifier stays
    // the same. The cast checks that either storyboard yields the one controller class. The drain
    // lets work queued by the showing finish before a test reads the screen.
    std::shared_ptr<CardEditMagnetShopController> show(const std::string& storyboard) {
        auto screen = std::dynamic_pointer_cast<CardEditMagnetShopController>(
            UIStoryboard::storyboardWithName(storyboard)->instantiateViewControllerWithIdentifier("Hardware-shop"));
        EXPECT_TRUE(screen);
        window = zdtest::showController(std::make_shared<UINavigationController>(screen));
        zdtest::drainMain();
        return screen;
    }
    // The throbber is checked straight after the tap with no drain between, because both tests
    // expect it to have stopped once the reply is handled.
    void tapPurchase(const std::shared_ptr<CardEditMagnetShopController>& screen) {
        ASSERT_TRUE(zdtest::tap(screen->view()->viewWithTag(103)));
        EXPECT_TRUE(screen->purchaseThrobber()->isAnimating());
    }
    std::shared_ptr<UIWindow> window;
};

TEST_F(MagnetShopScreenTest, TheCardEditingScreenOpensThePreOrderLink) {
    reply("/redirectLinks/preOrder", apitest::json(R"({"preOrderUrl":"https://shop.example/kx"})"), "GET");
    auto screen = show("Editing");
    EXPECT_EQ(screen->title(), "Активация карты KX");
    auto headline = screen->titleLabel()->attributedText();
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->string(), "Чтобы заменить дисконтные карты\rс магнитной полосой, вам понадобятся:");
    // Attributes are read at index 0, so the alignment and line height are checked for the
    // paragraph style at the first character.
    auto style = headline->attributeAtIndex(NSParagraphStyleAttributeName, 0).objectAs<NSParagraphStyle>();
    ASSERT_TRUE(style);
    EXPECT_EQ(style->alignment, NSTextAlignment::Center);
    EXPECT_FLOAT_EQ(style->lineHeightMultiple, 1.2f);
    EXPECT_EQ(tagPushes("screenView").at(0).at("screen"), Value("Купить или продолжить"));

    tapPurchase(screen);
    // The link opens only after the scripted reply has come back, so the main queue must run until
    // a URL appears.
    ASSERT_TRUE(zdtest::runMainUntil([] { return !UIApplication::sharedApplication()->openedURLs().empty(); }));
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().at(0).absoluteString(), "https://shop.example/kx");
    EXPECT_FALSE(screen->purchaseThrobber()->isAnimating());
    EXPECT_FALSE(zdtest::visibleAlert());

    // Continue: the event, then the presenter's block.
    int passed = 0;
    // The block holds `passed` by reference and is expected to run during the tap: the count is
    // compared without draining the queue.
    screen->setPassBlock([&] { ++passed; });
    ASSERT_TRUE(zdtest::tap(screen->view()->viewWithTag(104)));
    EXPECT_EQ(passed, 1);
    EXPECT_EQ(tagPushes("ravelo_zendar_event").back().at("action_label"), Value("Продолжить"));
}

struct FailureCase {
    const char* name;
    zdtest::Reply reply;
};
// Makes gtest print the case name in failure messages instead of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The base fixture already derives from `::testing::Test`, so only the parameter interface is
// added; `TestWithParam` would bring in a second `Test` base.
class MagnetShopFailureTest : public MagnetShopScreenTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MagnetShopFailureTest, TheSettingsScreenShowsOneAlert) {
    reply("/redirectLinks/preOrder", GetParam().reply, "GET");
    auto screen = show("Settings");
    EXPECT_EQ(screen->title(), "Карта KX");
    EXPECT_FALSE(screen->view()->viewWithTag(104));  // no continue button here
    tapPurchase(screen);
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    auto alert = zdtest::visibleAlert();
    EXPECT_EQ(alert->title, "Ошибка");
    EXPECT_EQ(alert->message, "Произошла ошибка открытия сайта");
    EXPECT_EQ(alert->buttons, std::vector<std::string>{"Закрыть"});
    EXPECT_FALSE(screen->purchaseThrobber()->isAnimating());
    EXPECT_TRUE(UIApplication::sharedApplication()->openedURLs().empty());
    auto errors = tagPushes("ravelo_zendar_error");
    // Exactly one error event must go with the one alert, whichever of the replies caused it; the
    // location names the settings screen.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("error_location"), Value("Настройки"));
    EXPECT_EQ(errors[0].at("error_name"), Value("Ошибка сети"));
}

// Covers a failed call, a reply without the link and a link with a `javascript` scheme. The last
// literal needs the `j` delimiter because its text contains `)"`, which would end a plain raw
// string early.
INSTANTIATE_TEST_SUITE_P(
    Replies, MagnetShopFailureTest,
    ::testing::Values(FailureCase{"ServerError", apitest::json(R"({"error":"down"})", 500)},
                      FailureCase{"EmptyLink", apitest::json(R"({})")},
                      FailureCase{"NotAWebAddress", apitest::json(R"j({"preOrderUrl":"javascript:alert(1)"})j")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
