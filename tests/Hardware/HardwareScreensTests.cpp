// The hardware card's screens against simulated cards: the tether screen's list, header and hand-over, the
// one-time Bluetooth alert, the service screen's battery and card rows, writing a card (plain, verified,
// refused as a bank card, failed), losing the device, and the battery indicator's boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Hardware/BatteryIndicatorView.h"
#include "Hardware/CardEditMagnetShopController.h"
#include "Hardware/HardwareHelpController.h"
#include "Hardware/HWHardwareServiceManager.h"
#include "Hardware/HWSimulatedCard.h"
#include "Hardware/HardwareScenes.h"
#include "Hardware/HardwareServiceController.h"
#include "Hardware/HardwareTetherController.h"
#include "../support/OneLetterWords.h"
#include "HardwareTestSupport.h"
#include "Square/CardMagnetController.h"
#include "app/Storyboards.h"
#include "bluetooth/CBSimulator.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSLocale.h"
#include "foundation/NSBundle.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"
#include "net/Reachability.h"
#include "settings/String+Localized.h"
#include "settings/UserLocaleManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/UIKitDrivers.h"
#include "transport/HTTPClient.h"
#include "ui/Categories/UIViewController+Shadow.h"
#include "uikit/CALayer.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"
#include "util/String+Extensions.h"

#ifndef ZD_TEST_OUTPUT_DIR
// Opens the hardware screens on a navigation stack in a window, lets simulated cards connect to
// them, and reads the outcome from table rows, labels, the stack, the stored defaults and the log.
// The fixture sets up configuration, scenes and window before each test, and its helpers configure
// a screen before pushing it. Much of the work completes later on the main queue, so tests drain
// it, or run it until a condition holds, before they look. Parameterised suites repeat one flow
// over languages, battery levels and pairs of firmware and stripe. Screen pictures go to the
// directory named here, by default the working directory.
#define ZD_TEST_OUTPUT_DIR "."
#endif

namespace {

// Builds a card's name from fixed parts and one digit: number % 10 is appended to five zeros, so 1
// gives 000001. Numbers ten apart get the same name, so cards of one test need different last
// digits. The 77 equals the partner code that the fixture configures.
std::shared_ptr<HWSimulatedCard> cardOnAir(int number, const std::string& firmware = "2016.03.23",
                                           std::int32_t battery = 100) {
    HWSimulatedCard::Configuration c;
    c.name = HWSimulatedCard::identifierName("77", "321", 0, "00000" + std::to_string(number % 10));
    c.firmware = firmware;
    c.batteryLevel = battery;
    auto card = HWSimulatedCard::create(c);
    card->putOnAir();
    return card;
}

// The strongest contrast (WCAG, relative luminance) between any pixel of a view's area on the rendered
// screen and the area's first pixel, its background: what the boldest stroke of a text in it reaches.
double strongestContrastIn(const UIView& view, CGFloat scale) {
    // The picture covers the whole screen, so the view must already be laid out in the shown
    // window. Converting its bounds to window coordinates and multiplying by the scale gives the
    // pixels to look at.
    auto picture = UIViewRenderer::imageOfScreen(scale)->CGImage();
    const CGRect area = view.convertRect(view.bounds(), nullptr);
    auto luminance = [](CGImage::RGBA p) {
        // Colour channels are stored with a gamma curve; luminance is a weighted sum of linear
        // light, so each channel is brought to 0 to 1 and linearised first.
        auto linear = [](double c) {
            c /= 255;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
    };
    const int x0 = int(area.origin.x * scale), y0 = int(area.origin.y * scale);
    // The corner pixel stands for the background, which holds as long as no text or other drawing
    // reaches that corner.
    const double background = luminance(picture->pixelAt(x0, y0));
    // 1 is the lowest possible ratio, the result for an area of one single colour.
    double best = 1;
    for (int y = y0; y < int(CGRectGetMaxY(area) * scale); ++y)
        for (int x = x0; x < int(CGRectGetMaxX(area) * scale); ++x) {
            const double l = luminance(picture->pixelAt(x, y));
            // The lighter value goes on top, so light text on dark and dark text on light are
            // measured alike. White against black gives 1.05 / 0.05 = 21.
            best = std::max(best, (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05));
        }
    return best;
}

// Returns the labels in the order of the data layer. Entries without the key are skipped, while a
// label that is not a string is kept as an empty text, so it still counts as a report.
std::vector<std::string> tagLabels() {
    std::vector<std::string> out;
    for (auto& push : TagManager::instance().dataLayer().pushed())
        if (auto it = push.find("action_label"); it != push.end()) out.push_back(it->second.asString().value_or(""));
    return out;
}

std::string labelText(const std::shared_ptr<UIView>& root, NSInteger tag) {
    auto label = root ? std::dynamic_pointer_cast<UILabel>(root->viewWithTag(tag)) : nullptr;
    return label ? label->text().value_or("") : "<none>";
}

// The stack starts with a plain detail controller, so a stack of one means that the pushed screen
// is gone, and a stack of two that a single screen lies above it.
class HardwareScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        // The network counts as unreachable and the backend URL points at the local machine, so
        // the tests do not depend on a server.
        Reachability::setSimulatedReachable(false);
        auto bundle = NSBundle::mainBundle();
        bundle->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value("https://127.0.0.1:9"));
        // Expected texts repeat these values: KX is put into the title template and found in the
        // list rows, and Zendar into the alert messages.
        bundle->setInfoDictionaryValue("Card Name", Value("KX"));
        bundle->setInfoDictionaryValue("Partner Code", Value("77"));
        bundle->setInfoDictionaryValue("Card locked for partner", Value(true));
        bundle->setInfoDictionaryValue("Application display name", Value("Zendar"));
        context = managedObjectContext(NSThread::mainThread());
        // Must come before the push helpers run, since they instantiate their screens from the
        // Cards storyboard by identifier.
        registerHardwareScenes();
        navigation = std::make_shared<UINavigationController>(detail);
        window = zdtest::showController(navigation);
    }
    void TearDown() override {
        // The window is released first; draining then lets work still queued run within this test
        // instead of reaching into the next one.
        window.reset();
        zdtest::drainMain();
    }

    // Inserts a card with the stripe as its magnetText. If the inserted record is not a ZDCard,
    // the expectation reports it and the result is null.
    std::shared_ptr<ZDCard> storedCard(const std::string& identifier, const std::string& stripe) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(
            context, "Card",
            ValueDictionary{{"identifier", Value(identifier)}, {"name", Value("Card " + identifier)}, {"magnetText", Value(stripe)}}));
        EXPECT_TRUE(card);
        return card;
    }

    // The card detail's way in: the tether scene pushed on the detail's stack.
    std::shared_ptr<HardwareTetherController> pushTether(const std::shared_ptr<ZDCard>& card) {
        auto tether = std::dynamic_pointer_cast<HardwareTetherController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Hardware-tether"));
        EXPECT_TRUE(tether);
        // The card and the done block are set before the push, because the push puts the screen on
        // show. Tests that do not look at the card pass null.
        tether->setCard(card);
        tether->setDoneBlock([this] { ++doneCalls; });
        navigation->pushViewController(tether, false);
        zdtest::drainMain();
        return tether;
    }

    // Null while another kind of screen is on top, which makes it usable as the condition for a
    // finished hand-over.
    std::shared_ptr<HardwareServiceController> serviceScreen() const {
        return std::dynamic_pointer_cast<HardwareServiceController>(navigation->topViewController());
    }

    // The service screen on the stack for a started service of the card.
    std::shared_ptr<HardwareServiceController> pushServiceScreen(const std::shared_ptr<HWCardHardwareService>& service,
                                                                const std::shared_ptr<ZDCard>& card) {
        auto screen = std::dynamic_pointer_cast<HardwareServiceController>(
            UIStoryboard::storyboardWithName("Cards")->instantiateViewControllerWithIdentifier("Hardware-card"));
        EXPECT_TRUE(screen);
        // The service has to be started by the caller; it is handed over before the push so that
        // the screen has it when it first fills its table.
        screen->setHardwareCardService(service);
        screen->setMagnetCard(card);
        screen->setDoneBlock([this] { ++doneCalls; });
        navigation->pushViewController(screen, false);
        zdtest::drainMain();
        return screen;
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
    // Created with the fixture because SetUp makes it the root of the navigation controller.
    std::shared_ptr<UIViewController> detail = std::make_shared<UIViewController>();
    std::shared_ptr<UINavigationController> navigation;
    std::shared_ptr<UIWindow> window;
    // Counts the done block of either screen.
    int doneCalls = 0;
};

// ---- tether screen

TEST_F(HardwareScreensTest, TetherListsFoundCardsAndHandsOverTheTappedOne) {
    // The order of these two lines matters: the list puts the newest card first, so the second one
    // is expected in row 0.
    auto first = cardOnAir(1);
    auto second = cardOnAir(2);
    auto card = storedCard("c1", ";7788001234567?5");
    auto tether = pushTether(card);
    auto table = tether->tableView();
    // Cards are found over time, so the wait goes on until both rows are there. The section count
    // is checked first, so that rows are not asked of a table that has no section yet.
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        zdtest::drainMain();
        return table->numberOfSections() == 1 && table->numberOfRowsInSection(0) == 2;
    }));
    zdtest::drainMain();

    // Nothing tethered yet: the list under "Choose your card", the count in the title, no help view.
    auto title = tether->headerLabel()->attributedText()->string();
    // The header is one text of two parts joined by a carriage return, each made from a localized
    // template with its placeholder filled in.
    EXPECT_EQ(title, replaced(localized("Card activation template"), "[card]", "KX") + "\r" +
                         replaced(localized("Found hardwares template"), "[hardwares]", "2"));
    EXPECT_EQ(labelText(table->tableHeaderView(), 101), localized("Choose your card"));
    // A view without a superview is not on the screen, whether or not it has been created.
    EXPECT_EQ(tether->helpController()->view()->superview(), nullptr);
    EXPECT_EQ(table->rectForHeaderInSection(0).size.height, 18);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 72);
    // Newest first.
    EXPECT_EQ(labelText(table->cellForRowAtIndexPath({0, 0}), 101), second->peripheral()->name().value());
    EXPECT_EQ(labelText(table->cellForRowAtIndexPath({0, 1}), 101), first->peripheral()->name().value());
    EXPECT_EQ(labelText(table->cellForRowAtIndexPath({0, 1}), 104), "KX");
    EXPECT_TRUE(UserDefaults::sharedDefaults()->hardwareTetheredIdentifier().empty());
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/hardware-tether.png", 2));

    // A tap starts the older card; once ready the service screen takes the tether screen's place.
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({0, 1})));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return serviceScreen() != nullptr; }));
    auto screen = serviceScreen();
    // The whole stack is compared: the tether screen has been replaced, not covered, so going back
    // leads to the detail.
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<UIViewController>>{detail, screen}));
    EXPECT_EQ(screen->hardwareCardService()->peripheral()->identifier(), first->peripheral()->identifier());
    EXPECT_EQ(screen->magnetCard(), card);
    EXPECT_EQ(UserDefaults::sharedDefaults()->hardwareTetheredIdentifier(),
              first->peripheral()->identifier().UUIDString());
    EXPECT_TRUE(tether->relaunched());
    // Comparing the complete list means that a second report of the same activation would fail
    // too.
    EXPECT_EQ(tagLabels(), std::vector<std::string>{"Активировать"});
    EXPECT_TRUE(Log::capturedContains("[API] Event: hw_card_activation"));

    // The service screen's close control runs the opener's done block.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return screen->tableView()->numberOfRowsInSection(0) == 1; }));
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/hardware-service.png", 2));
    screen->closeButtonTouch(nullptr);
    EXPECT_EQ(doneCalls, 1);
}

TEST_F(HardwareScreensTest, TheTetheredCardStartsWithoutATap) {
    auto card = cardOnAir(3);
    // Stored before the screen is pushed, as if an earlier visit had tethered this card; the
    // screen then starts it as soon as it is found.
    UserDefaults::sharedDefaults()->setHardwareTetheredIdentifier(card->peripheral()->identifier().UUIDString());
    auto tether = pushTether(storedCard("c1", ";12345?1"));
    ASSERT_TRUE(zdtest::runMainUntil([&] { return serviceScreen() != nullptr; }));
    EXPECT_EQ(serviceScreen()->hardwareCardService()->peripheral()->identifier(), card->peripheral()->identifier());
    // The detail and the service screen. Three would mean that the tether screen was left in
    // between.
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
    // Later state changes of that service reach the gone tether screen, which hands over nothing more.
    serviceScreen()->hardwareCardService()->restart();
    zdtest::drainMain();
    EXPECT_EQ(navigation->viewControllers().size(), 2u);
}

TEST_F(HardwareScreensTest, AScreenCoveredOnceHandsOverNothing) {
    auto device = cardOnAir(9);
    auto tether = pushTether(nullptr);
    auto table = tether->tableView();
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        zdtest::drainMain();
        return table->numberOfRowsInSection(0) == 1;
    }));
    // The tap starts the card; another screen covers the tether screen before the card is ready.
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({0, 0})));
    auto cover = std::make_shared<UIViewController>();
    // Pushed without animation and before the main queue runs on, so the tether screen is already
    // hidden when the card becomes ready.
    navigation->pushViewController(cover, false);
    EXPECT_FALSE(tether->visible());
    // This log line is the sign that the card became ready while the screen was hidden. Going back
    // before it appears would test a hand-over to a visible screen instead.
    ASSERT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("Attempt to present card controller on invisible parent"); }));

    // Back on screen: the ready card is not handed over, and taps do nothing.
    navigation->popViewControllerAnimated(false);
    zdtest::drainMain();
    EXPECT_TRUE(tether->visible());
    ASSERT_TRUE(zdtest::tap(table->cellForRowAtIndexPath({0, 0})));
    zdtest::drainMain();
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<UIViewController>>{detail, tether}));
    // The dropped hand-over has left no identifier behind either, so the next visit does not start
    // this card by itself.
    EXPECT_TRUE(UserDefaults::sharedDefaults()->hardwareTetheredIdentifier().empty());
}

TEST_F(HardwareScreensTest, TheApplicationStoryboardsHoldTheScenesOthersOpen) {
    // The fixture registered the hardware scenes alone; this call registers the application's
    // storyboards, which are then asked for each scene. The casts check the class as well as the
    // presence of a scene.
    registerApplicationStoryboards();
    auto cards = UIStoryboard::storyboardWithName("Cards");
    EXPECT_TRUE(std::dynamic_pointer_cast<HardwareTetherController>(cards->instantiateViewControllerWithIdentifier("Hardware-tether")));
    EXPECT_TRUE(std::dynamic_pointer_cast<HardwareServiceController>(cards->instantiateViewControllerWithIdentifier("Hardware-card")));
    EXPECT_TRUE(std::dynamic_pointer_cast<HardwareHelpController>(cards->instantiateViewControllerWithIdentifier("Hardware-help")));
    // The Magnet scene is wrapped in a navigation controller, so the screen itself is its top
    // controller.
    auto magnet = std::dynamic_pointer_cast<UINavigationController>(
        UIStoryboard::storyboardWithName("Editing")->instantiateViewControllerWithIdentifier("Magnet"));
    ASSERT_TRUE(magnet);
    EXPECT_TRUE(std::dynamic_pointer_cast<CardMagnetController>(magnet->topViewController()));
    // Two storyboards use the identifier Hardware-shop for different classes, so the storyboard
    // name decides which shop opens.
    EXPECT_TRUE(std::dynamic_pointer_cast<CardEditMagnetShopController>(
        UIStoryboard::storyboardWithName("Editing")->instantiateViewControllerWithIdentifier("Hardware-shop")));
    EXPECT_TRUE(std::dynamic_pointer_cast<SettingsMagnetShopController>(
        UIStoryboard::storyboardWithName("Settings")->instantiateViewControllerWithIdentifier("Hardware-shop")));
}

TEST_F(HardwareScreensTest, BluetoothOffCoversTheListAndAlertsOnce) {
    // Switched off before the screen is pushed, so the screen finds Bluetooth off from its start.
    CBSimulator::shared().setPoweredOn(false);
    // Installed before the push so that the screen's delayed check runs on this clock; time then
    // passes just where the test advances it.
    auto clock = zdtest::installManualClock();
    auto tether = pushTether(nullptr);
    zdtest::drainMain();
    EXPECT_NE(tether->helpController()->view()->superview(), nullptr);
    auto title = tether->headerLabel()->attributedText()->string();
    EXPECT_NE(title.find(localized("Bluetooth disabled")), std::string::npos);
    EXPECT_EQ(labelText(tether->helpController()->view(), 101), localized("Card activation help message"));

    // The two steps bracket the delay: nothing may show at 4.9 seconds, and at 5.1 the alert must
    // be due.
    zdtest::advanceClock(*clock, 4.9);
    zdtest::drainMain();
    EXPECT_FALSE(zdtest::visibleAlert());
    zdtest::advanceClock(*clock, 0.2);
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::visibleAlert().has_value(); }));
    EXPECT_EQ(zdtest::visibleAlert()->title, localized("Bluetooth required message"));
    // This stored flag is what a later visit goes by, so it has to be set once the alert has been
    // shown.
    EXPECT_TRUE(UserDefaults::sharedDefaults()->hardwareBluetoothShown());
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));

    // A later visit with Bluetooth still off: no alert again.
    navigation->popViewControllerAnimated(false);
    pushTether(nullptr);
    // Six seconds is well beyond the moment at which the first visit alerted, so a missing alert
    // is not just a late one.
    zdtest::advanceClock(*clock, 6);
    zdtest::drainMain();
    EXPECT_FALSE(zdtest::visibleAlert());
}

// In Russian and Ukrainian the activation help, as the screen shows it, ends no line with a one-letter word
// ("рядом с / телефоном"): the word goes to the next line with the one it belongs to.
class HardwareWordsTest : public HardwareScreensTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HardwareWordsTest, TheActivationHelpEndsNoLineWithAOneLetterWord) {
    // The language is set before the screen is built, because its texts are localized while it is
    // being set up.
    UserLocaleManager::sharedManager()->setCurrentLocale(NSLocale::localeWithLocaleIdentifier(GetParam()));
    // Bluetooth off brings up the help view whose text is measured here.
    CBSimulator::shared().setPoweredOn(false);
    auto tether = pushTether(nullptr);
    // Line breaks depend on the label's width, so the layout has to be done before the lines are
    // read.
    zdtest::layout(navigation->view());
    auto label = std::dynamic_pointer_cast<UILabel>(tether->helpController()->view()->viewWithTag(101));
    ASSERT_TRUE(label);
    ASSERT_EQ(label->text(), localized("Card activation help message"));
    const auto lines = zdtest::shownLines(*label);
    // With a single line the loop below would check nothing and the test would pass without proof.
    ASSERT_GT(lines.size(), 1u);
    // The last line is left out: no line follows it to which a word could move.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_FALSE(zdtest::endsWithOneLetterWord(lines[i])) << "line " << i << ": " << lines[i];
}

// The parameter itself becomes the test's name suffix, so a failure names the language.
INSTANTIATE_TEST_SUITE_P(Languages, HardwareWordsTest, ::testing::Values("ru", "uk"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(HardwareScreensTest, LeavingBeforeTheCheckShowsNoAlert) {
    CBSimulator::shared().setPoweredOn(false);
    auto clock = zdtest::installManualClock();
    pushTether(nullptr);
    // The screen is left before any time has passed on the clock; the six seconds that follow take
    // the pending check past its due time.
    navigation->popViewControllerAnimated(false);
    zdtest::advanceClock(*clock, 6);
    zdtest::drainMain();
    EXPECT_FALSE(zdtest::visibleAlert());
    // No alert was seen, so the flag must stay unset; otherwise a later visit would keep silent
    // without ever having told the user.
    EXPECT_FALSE(UserDefaults::sharedDefaults()->hardwareBluetoothShown());
}

// ---- service screen

struct BatteryCase {
    std::int32_t level;
    // Whether the first section has a battery row. Without one the test ends early and the fields
    // below are not used.
    bool row;
    // Localization keys, not the shown texts. A null advice stands for an empty second label.
    const char* headline;
    const char* advice;
    // False expects the warning colour in the first box, not the unlit one.
    bool firstBoxLit;
};
// GoogleTest finds this by the argument's type and prints it in failure messages, which would
// otherwise show the raw bytes of the struct.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << "level" << c.level; }

// The orange box of the card to write keeps one inner margin from its edges for all it holds: the heading sits
// as far inside its top left corner as the picture and the button sit inside its left edge and the button above
// its bottom edge, clear of its border and of the picture under it.
TEST_F(HardwareScreensTest, TheWriteHeadingKeepsTheBoxsInnerMarginAsItsOtherContents) {
    auto device = cardOnAir(4);
    hwtest::Connection connection(device->peripheral());
    auto service = hwtest::startCardService(connection, true);
    auto screen = pushServiceScreen(service, storedCard("c1", ";12345?1"));
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(1), 1);
    // The frames compared below are settled by this layout pass; read earlier they could still
    // hold old values.
    zdtest::layout(screen->view());
    auto cell = table->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(cell);
    auto box = cell->viewWithTag(100), heading = cell->viewWithTag(121), picture = cell->viewWithTag(101),
         button = cell->viewWithTag(106);
    ASSERT_TRUE(box && heading && picture && button);
    EXPECT_EQ(labelText(cell, 121), localized("Record on card"));
    EXPECT_TRUE(zdtest::saveScreenPNG(std::string(ZD_TEST_OUTPUT_DIR) + "/hardware-service-write.png", 2));
    // A frame is relative to its view's superview, so these comparisons need the four views to
    // share one.
    const CGRect b = box->frame(), h = heading->frame(), p = picture->frame(), w = button->frame();
    // The margin is taken from the picture, not written as a number, so the design may change it
    // as long as the other contents follow.
    const CGFloat margin = p.origin.x - b.origin.x;
    // Ensures that the contents clear the border, which is drawn inside the box's edge.
    EXPECT_GT(margin, box->layer()->borderWidth());
    EXPECT_EQ(w.origin.x - b.origin.x, margin);
    EXPECT_EQ(CGRectGetMaxY(b) - CGRectGetMaxY(w), margin);
    EXPECT_EQ(h.origin.x - b.origin.x, margin);
    EXPECT_EQ(h.origin.y - b.origin.y, margin);
    // At least one margin has to lie between the bottom of the heading and the top of the picture.
    EXPECT_LE(CGRectGetMaxY(h) + margin, p.origin.y);
    // The box lies within its row.
    EXPECT_LE(CGRectGetMaxY(b), cell->bounds().size.height);
}

class ServiceBatteryTest : public HardwareScreensTest, public ::testing::WithParamInterface<BatteryCase> {};

TEST_P(ServiceBatteryTest, TheBatteryRowFollowsTheLevel) {
    const auto& c = GetParam();
    auto device = cardOnAir(4, "2016.03.23", c.level);
    hwtest::Connection connection(device->peripheral());
    // The second argument is false just for level 0, the case in which no battery row is expected.
    auto service = hwtest::startCardService(connection, c.level != 0);
    auto screen = pushServiceScreen(service, storedCard("c1", ";12345?1"));
    auto table = screen->tableView();
    // Both sections exist even without a battery row, so the card to write stays at section 1 for
    // every level.
    ASSERT_EQ(table->numberOfSections(), 2);
    ASSERT_EQ(table->numberOfRowsInSection(0), c.row ? 1 : 0);
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);  // the card to write
    EXPECT_EQ(screen->title(), device->peripheral()->name());
    if (!c.row) return;
    auto cell = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 56);
    EXPECT_EQ(labelText(cell, 101), localized(c.headline));
    EXPECT_EQ(labelText(cell, 102), c.advice ? localized(c.advice) : "");
    auto indicator = std::dynamic_pointer_cast<BatteryIndicatorView>(cell->viewWithTag(103));
    ASSERT_TRUE(indicator);
    // The service reports percent and the indicator takes a fraction: 5 becomes 0.05.
    EXPECT_DOUBLE_EQ(indicator->charge(), c.level / 100.0);
    EXPECT_EQ(indicator->boxes().at(0).color, c.firstBoxLit ? BatteryIndicatorView::litColor()
                                                             : BatteryIndicatorView::warningColor());
}

// The levels sit around two limits. 5 and 10 both read as discharged, but at 10 the first box is
// already lit; 11 has the normal headline and no advice. 0 gives no row at all.
INSTANTIATE_TEST_SUITE_P(Levels, ServiceBatteryTest,
                         ::testing::Values(BatteryCase{0, false, "", nullptr, false},
                                           BatteryCase{5, true, "Battery discharged", "Battery replacement required", false},
                                           BatteryCase{10, true, "Battery discharged", "Battery replacement required", true},
                                           BatteryCase{11, true, "Battery level", nullptr, true}));

TEST_F(HardwareScreensTest, BatteryReadsAreReportedAndRedrawn) {
    auto device = cardOnAir(5, "2016.03.23", 80);
    hwtest::Connection connection(device->peripheral());
    auto service = hwtest::startCardService(connection);
    auto screen = pushServiceScreen(service, storedCard("c1", ";12345?1"));
    // Changed after the screen is up, so the new headline must come from a later reading than the
    // 80 it started with.
    device->setBatteryLevel(7);
    ASSERT_TRUE(zdtest::runMainUntil([&] {
        // The cell is fetched anew on each pass, because a redraw may put another cell in its
        // place.
        return labelText(screen->tableView()->cellForRowAtIndexPath({0, 0}), 101) == localized("Battery discharged");
    }));
    EXPECT_TRUE(Log::capturedContains("[API] Event: hw_card_battery_read"));
}

struct RecordingCase {
    const char* name;
    const char* firmware;
    const char* stripe;
    // Makes the simulated device refuse piece 0 of the stripe, so the write fails on its way.
    bool refusePiece;
    HardwareServiceController::State end;
    bool verified;  // the verification flag was written
    // A localization key, null for the cases that end recorded, which do not read it.
    const char* alertMessageKey;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class RecordingTest : public HardwareScreensTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(RecordingTest, WritingEndsRecordedOrFailed) {
    const auto& c = GetParam();
    auto device = cardOnAir(6, c.firmware);
    if (c.refusePiece) device->setRefusedPiece(0);
    hwtest::Connection connection(device->peripheral());
    auto service = hwtest::startCardService(connection);
    auto card = storedCard("card-6", c.stripe);
    auto screen = pushServiceScreen(service, card);
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(1), 1);
    const auto firstSectionRows = table->numberOfRowsInSection(0);  // the device holds no stored card yet
    // Rebuilt tables reuse the cell: its record control still starts one write per tap.
    screen->reloadData();
    screen->reloadData();
    auto record = std::dynamic_pointer_cast<UIButton>(table->cellForRowAtIndexPath({1, 0})->viewWithTag(106));
    ASSERT_TRUE(record);
    ASSERT_TRUE(zdtest::tap(record));
    // Checked without running the main queue in between: the tap itself puts the screen into
    // Processing.
    EXPECT_EQ(screen->state(), HardwareServiceController::State::Processing);
    // This message is logged when a write is asked for during another. Its absence shows that the
    // tap reached one handler; if each reload had added one more, the second would have logged it.
    EXPECT_FALSE(Log::capturedContains("Card recording in progress"));
    // The shadow view and the bar item on the right are there while the write runs; both must be
    // gone once it ends, whatever the result.
    EXPECT_TRUE(shadowView(*screen));
    EXPECT_TRUE(screen->navigationItem()->rightBarButtonItem());
    screen->recordMagnetCard();  // a second tap while writing
    EXPECT_TRUE(Log::capturedContains("Card recording in progress"));

    ASSERT_TRUE(zdtest::runMainUntil([&] { return screen->state() != HardwareServiceController::State::Processing; }));
    zdtest::drainMain();
    EXPECT_EQ(screen->state(), c.end);
    EXPECT_FALSE(shadowView(*screen));
    EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem());
    auto written = hwtest::writtenAddresses(*device->peripheral());
    // The flag has the address FF2E. Comparing as a yes or no allows it to be written more than
    // once, and checks its absence in the cases that do not verify.
    EXPECT_EQ(std::count(written.begin(), written.end(), "FF2E") > 0, c.verified);
    auto defaults = UserDefaults::sharedDefaults();
    // A plain pointer that relies on the view keeping its constraint for as long as it is used
    // below.
    NSLayoutConstraint* footer = nullptr;
    for (auto& k : screen->view()->constraints())
        if (k->identifier() == "Footer-bottom") footer = k.get();
    ASSERT_TRUE(footer);
    if (c.end == HardwareServiceController::State::Recorded) {
        EXPECT_EQ(device->committedStripe(), c.stripe);
        // Two separate records are kept: the identifier of the stored card and the name of the
        // device that received it.
        EXPECT_EQ(defaults->recordedMagnetCardIdentifier(), "card-6");
        EXPECT_EQ(defaults->recordedHardwareCardIdentifier(), device->peripheral()->name());
        EXPECT_EQ(labelText(table->cellForRowAtIndexPath({1, 0}), 101), localized("Card data updated"));
        // An offset of 0 brings the footer into view. In a failed case the offset equals the
        // footer's own height, which moves it out of sight.
        EXPECT_EQ(footer->constant(), 0);
        // The closing button that appears is readable on the white footer.
        zdtest::layout(navigation->view());
        auto done = screen->footerView()->viewWithTag(102);
        ASSERT_TRUE(done);
        // 4.5 to 1 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(strongestContrastIn(*done, 2), 4.5);
        // The last report of the flow carries the name of the written card.
        EXPECT_EQ(tagLabels().back(), card->displayName());
        EXPECT_FALSE(zdtest::visibleAlert());
        // The device now holds the card: it is listed as stored once its data has come back.
        ASSERT_TRUE(zdtest::runMainUntil([&] {
            // The table is rebuilt on every pass, since the row count can change with what has
            // arrived from the device since the pass before.
            screen->reloadData();
            return table->numberOfRowsInSection(0) == 2;
        }));
        EXPECT_EQ(labelText(table->cellForRowAtIndexPath({0, 1}), 103), card->displayName());
    } else {
        // No commit reached the device, so a refused or broken write has not replaced what it
        // holds.
        EXPECT_EQ(device->commitCount(), 0);
        EXPECT_FALSE(defaults->recordedMagnetCardIdentifier());
        EXPECT_FALSE(defaults->recordedHardwareCardIdentifier());
        EXPECT_EQ(footer->constant(), screen->footerView()->frame().size.height);
        // Guards the line above, which would also hold for a footer of height 0 that is not hidden
        // at all.
        EXPECT_NE(footer->constant(), 0);
        auto alert = zdtest::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, localized("Unable to save card"));
        EXPECT_EQ(alert->message, replaced(localized(c.alertMessageKey), "[application]", "Zendar"));
        // The record row is back for another try.
        EXPECT_TRUE(table->cellForRowAtIndexPath({1, 0})->viewWithTag(106));
        // The device still holds what it held: the card is not listed as stored on it.
        zdtest::runMainUntil([] { return false; }, 0.3);
        screen->reloadData();
        EXPECT_EQ(table->numberOfRowsInSection(0), firstSectionRows);
    }
    // Holds for every outcome: the stripe is the card's data and must not appear in the log.
    EXPECT_FALSE(Log::capturedContains(c.stripe));
}

// The first and third cases write the same stripe and differ in firmware: 2016.02.26 records it
// without the flag, while 2016.02.27 writes the flag and refuses it as a bank card. The second
// shows a loyalty stripe passing that check. In the last one the write breaks before the flag is
// written, so verified is false although the firmware is newer.
INSTANTIATE_TEST_SUITE_P(
    Cards, RecordingTest,
    ::testing::Values(
        RecordingCase{"OldFirmwareWritesWithoutVerifying", "2016.02.26", ";4000001234567899=2512101?3", false,
                      HardwareServiceController::State::Recorded, false, nullptr},
        RecordingCase{"VerifiedLoyaltyCard", "2016.02.27", ";7788001234567?5", false,
                      HardwareServiceController::State::Recorded, true, nullptr},
        RecordingCase{"BankCardRefused", "2016.02.27", ";4000001234567899=2512101?3", false,
                      HardwareServiceController::State::Failed, true, "Bank card detected template"},
        RecordingCase{"FailedWriteIsNotRecorded", "2016.03.23", ";7788001234567?5", true,
                      HardwareServiceController::State::Failed, false, "Hardware card write failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HardwareScreensTest, LosingTheDevicePopsUnlessTheCardWasWritten) {
    auto device = cardOnAir(7);
    hwtest::Connection connection(device->peripheral());
    auto service = hwtest::startCardService(connection);
    pushServiceScreen(service, storedCard("c7", ";12345?1"));
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    // The connection is cut without any write, so the screen has no use left and takes itself off
    // the stack.
    connection.central->cancelPeripheralConnection(connection.peripheral);
    ASSERT_TRUE(zdtest::runMainUntil([&] { return navigation->viewControllers().size() == 1; }));

    // Written first: the screen stays.
    auto other = cardOnAir(8);
    hwtest::Connection second(other->peripheral());
    auto started = hwtest::startCardService(second);
    auto screen = pushServiceScreen(started, storedCard("c8", ";67890?1"));
    screen->recordMagnetCard();
    // The write must be complete before the connection is cut; otherwise this would repeat the
    // first half of the test.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return screen->state() == HardwareServiceController::State::Recorded; }));
    second.central->cancelPeripheralConnection(second.peripheral);
    // Waits until the service itself has noticed the loss, and then drains the queue. Looking
    // earlier would find the screen in place simply because nothing had happened yet.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return started->state() != HWServiceStateStarted; }));
    zdtest::drainMain();
    EXPECT_EQ(navigation->topViewController(), screen);
}

// ---- battery indicator

TEST(BatteryIndicatorViewTest, BoxesLightFromTheLeft) {
    // The view is built on its own without a window, since colours and rectangles can be read from
    // it directly.
    BatteryIndicatorView view(CGRectMake(0, 0, 184, 12));
    EXPECT_EQ(view.intrinsicContentSize(), CGSizeMake(184, 12));
    // Sets the charge and returns the colours of the boxes from left to right, so one comparison
    // covers their number and their order.
    auto colours = [&](double charge) {
        view.setCharge(charge);
        std::vector<std::shared_ptr<UIColor>> out;
        for (auto& box : view.boxes()) out.push_back(box.color);
        return out;
    };
    auto lit = BatteryIndicatorView::litColor(), warn = BatteryIndicatorView::warningColor(),
         grey = BatteryIndicatorView::unlitColor();
    using Colours = std::vector<std::shared_ptr<UIColor>>;
    // A box lights when the charge reaches its limit. By these values the first limit lies above
    // 0.05 and at most at 0.1, the second is at most 0.3, and the third lies between 0.3 and 0.65.
    // Below the first limit the first box warns while the others stay grey.
    EXPECT_EQ(colours(1.0), (Colours{lit, lit, lit}));
    EXPECT_EQ(colours(0.05), (Colours{warn, grey, grey}));
    EXPECT_EQ(colours(0.1), (Colours{lit, grey, grey}));
    EXPECT_EQ(colours(0.3), (Colours{lit, lit, grey}));
    EXPECT_EQ(colours(0.65), (Colours{lit, lit, lit}));
    auto boxes = view.boxes();
    // Three boxes of 60 with two gaps of 2 fill the width: 3 * 60 + 2 * 2 = 184.
    EXPECT_EQ(boxes.at(0).rect, CGRectMake(0, 0, 60, 12));
    EXPECT_EQ(boxes.at(1).rect, CGRectMake(62, 0, 60, 12));
    EXPECT_EQ(boxes.at(2).rect, CGRectMake(124, 0, 60, 12));

    // One limit makes one box, which takes the full width without a gap. A charge of 0.4 is below
    // its limit of 0.5, so it shows the warning colour.
    view.setChargeSegments({0.5});
    EXPECT_EQ(colours(0.4), (Colours{warn}));
    EXPECT_EQ(view.boxes().at(0).rect, CGRectMake(0, 0, 184, 12));
    // Without limits there are no boxes, and asking for them gives an empty list.
    view.setChargeSegments({});
    EXPECT_TRUE(view.boxes().empty());
}

}  // namespace
