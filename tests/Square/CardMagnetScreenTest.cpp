// The stripe screen of the card form: microphone access, the instruction that follows the reader's plugged
// state, failed swipes, and which swiped stripes reach the card form and which are refused as payment cards.
// Swipes are synthesized stripe signals handed to the screen's own card reader on a thread of their own, as
// the audio thread would.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>

#include "Square/CardMagnetController.h"
#include "Square/SquareScenes.h"
#include "audio/StripeSynthesizer.h"
#include "audio/AVAudioSession.h"
#include "clients/TagManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSErrorObject.h"
#include "settings/String+Localized.h"
#include "store/LocalizedString.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "util/String+Extensions.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIWindow.h"

namespace {

using stripesynth::Format;

struct Result {
    int calls = 0;
    bool cancelled = false;
    ValueDictionary info;
};

// The tag-manager pushes of one event kind, as (field, value) of the one field asked for.
std::vector<std::string> tagValues(std::string_view event, std::string_view field) {
    std::vector<std::string> out;
    for (auto& push : TagManager::instance().dataLayer().pushed())
        if (push.at("event") == Value(std::string(event)))
            if (auto it = push.find(field); it != push.end()) out.push_back(it->second.asString().value_or(""));
    return out;
}

class CardMagnetScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        NSBundle::mainBundle()->setInfoDictionaryValue("Application display name", Value("Zendar"));
        context = managedObjectContext(NSThread::mainThread());
        session = AVAudioSession::sharedInstance();
        session->simulateHeadsetPlugged(true);
        session->simulateRecordPermission(AVAudioSessionRecordPermissionGranted);
        registerSquareScenes();
    }
    void TearDown() override {
        window.reset();
        zdtest::drainMain();
    }

    // The card form's way in: the navigation scene of the transition "Magnet", shown in a window;
    // `beforeShowing` runs once the screen exists.
    void show(const std::function<void()>& beforeShowing = {}) {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(
            UIStoryboard::storyboardWithName("Editing")->instantiateViewControllerWithIdentifier("Magnet"));
        ASSERT_TRUE(navigation);
        screen = std::dynamic_pointer_cast<CardMagnetController>(navigation->topViewController());
        ASSERT_TRUE(screen);
        screen->setBrand(brand);
        screen->setDoneBlock([this](bool cancelled, const ValueDictionary& info) {
            ++result.calls;
            result.cancelled = cancelled;
            result.info = info;
        });
        if (beforeShowing) beforeShowing();
        if (!window) window = zdtest::showController(presenter);
        presenter->presentViewController(navigation, false);
        zdtest::drainMain();
    }
    // The card form dismisses the stripe screen.
    void dismiss() {
        presenter->dismissViewControllerAnimated(false);
        zdtest::drainMain();
    }

    // A swipe of the track, decoded by the screen's reader on a thread of its own.
    void swipe(const std::string& data, Format format = Format::Numeric5) {
        decode(data, format);
        zdtest::drainMain();
    }
    void decode(const std::string& data, Format format = Format::Numeric5) {
        auto track = stripesynth::encodeTrack(data, format);
        stripesynth::SwipeOptions o;
        o.silenceBefore = o.silenceAfter = 0.001;
        auto samples = stripesynth::synthesize(track.bits, o);
        auto reader = screen->reader();
        std::thread audio([&] {
            reader->squareSwipeReader(*reader->swipeReader(), samples.data(), static_cast<long>(samples.size()));
        });
        audio.join();
    }

    std::string instruction() const { return screen->helpTextView()->text().value_or(""); }

    std::shared_ptr<ZendarManagedObjectContext> context;
    std::shared_ptr<AVAudioSession> session;
    std::shared_ptr<ZDBrand> brand;
    std::shared_ptr<CardMagnetController> screen;
    std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
    Result result;
};

TEST_F(CardMagnetScreenTest, ALoyaltyStripeReachesTheFormAsRead) {
    show();
    EXPECT_EQ(instruction(), localized("Swipe card via magnet card reader"));
    ASSERT_TRUE(screen->helpImageView()->image());
    EXPECT_EQ(screen->helpImageView()->image(), UIImage::imageNamed("stripe-help"));
    EXPECT_EQ(tagValues("screenView", "screen"), std::vector<std::string>{"Редактирование магнитной полосы карты"});
    // The first look at the route comes before the screen listens; a later plug-in is reported.
    EXPECT_TRUE(tagValues("ravelo_zendar_event", "action_label").empty());
    session->simulateHeadsetPlugged(false);
    session->simulateHeadsetPlugged(true);
    zdtest::drainMain();
    EXPECT_EQ(tagValues("ravelo_zendar_event", "action_label"), std::vector<std::string>{"Считыватель подключен"});

    swipe("7788001234567");
    const auto expected = stripesynth::encodeTrack("7788001234567", Format::Numeric5).characters;
    ASSERT_EQ(result.calls, 1);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.info, (ValueDictionary{{"number", Value(expected)}}));
    EXPECT_EQ(expected.front(), ';');  // sentinels and LRC character are kept
    // No brand: the reading event is labelled "custom".
    EXPECT_EQ(tagValues("ravelo_zendar_event", "action_label").back(), "custom");
    EXPECT_FALSE(zdtest::visibleAlert());
}

TEST_F(CardMagnetScreenTest, ASwipeDecodedAsTheReaderStartsReachesTheForm) {
    // The reader announces its first plugged state as it starts, just before it captures; a swipe the audio
    // thread decodes at that moment is one that came within milliseconds of the screen opening.
    std::shared_ptr<NSObject> token;
    bool swiped = false;
    show([&] {
        token = NSNotificationCenter::defaultCenter().addObserverForName(
            ZDSquareCardReaderDidChangeState, screen->reader(), nullptr, [&](const NSNotification&) {
                if (std::exchange(swiped, true)) return;
                decode("7788001234567");
            });
    });
    zdtest::drainMain();
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
    ASSERT_TRUE(swiped);
    ASSERT_EQ(result.calls, 1);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.info, (ValueDictionary{{"number", Value(stripesynth::encodeTrack("7788001234567", Format::Numeric5).characters)}}));
    EXPECT_EQ(instruction(), localized("Swipe card via magnet card reader"));
}

struct RefusalCase {
    const char* name;
    bool brandAccepts;     // the brand's number expression matches the stripped stripe
    bool unlockCardStored; // a card with the printed code is in the store
    bool refused;
    bool track1 = false;   // the bank card's track 1 is swiped instead of its track 2
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CardMagnetRefusalTest : public CardMagnetScreenTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CardMagnetRefusalTest, PaymentCardsAreRefusedUnlessTheBrandOrTheStoreSaysOtherwise) {
    const auto& c = GetParam();
    brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand", ValueDictionary{{"identifier", "b1"}}));
    ASSERT_TRUE(brand);
    brand->setName(std::make_shared<LocalizedString>(ValueDictionary{{"ru", Value("Зерно")}, {"en", Value("Zerno")}}));
    if (c.brandAccepts) brand->setNumberExpression(std::string(c.track1 ? "%B4000001234567899\\^.*" : "4000001234567899=.*"));
    if (c.unlockCardStored) insertObject(context, "Card", ValueDictionary{{"printedText", "4172958306614"}});
    show();

    // A Visa card's track 2, or its track 1.
    const std::string data = c.track1 ? "B4000001234567899^SMITH/ANNA^2512101000000" : "4000001234567899=2512101";
    const auto format = c.track1 ? Format::Alpha7 : Format::Numeric5;
    const auto read = stripesynth::encodeTrack(data, format).characters;
    swipe(data, format);
    if (c.refused) {
        EXPECT_EQ(result.calls, 0);
        auto alert = zdtest::visibleAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title, localized("Unable to save card"));
        EXPECT_EQ(alert->message, replaced(localized("Bank card detected template"), "[application]", "Zendar"));
        EXPECT_EQ(alert->buttons, std::vector<std::string>{localized("Ok")});
        EXPECT_EQ(tagValues("ravelo_zendar_error", "error_name"), std::vector<std::string>{"Ошибка банковской карты"});
        // Reading goes on: a loyalty card is still taken.
        ASSERT_TRUE(zdtest::tapAlertButton(localized("Ok")));
        swipe("12345");
        EXPECT_EQ(result.calls, 1);
    } else {
        ASSERT_EQ(result.calls, 1);
        EXPECT_EQ(result.info, (ValueDictionary{{"number", Value(read)}}));
        EXPECT_EQ(read.substr(0, 18), c.track1 ? "%B4000001234567899" : ";4000001234567899=");
        EXPECT_FALSE(zdtest::visibleAlert());
        EXPECT_TRUE(tagValues("ravelo_zendar_error", "error_name").empty());
    }
    EXPECT_EQ(tagValues("ravelo_zendar_event", "action_label").at(0), brand->name()->currentLanguageValue().value());
}

INSTANTIATE_TEST_SUITE_P(Stripes, CardMagnetRefusalTest,
                         ::testing::Values(RefusalCase{"PaymentCard", false, false, true},
                                           RefusalCase{"BrandExpressionMatches", true, false, false},
                                           RefusalCase{"UnlockCardStored", false, true, false},
                                           RefusalCase{"PaymentCardTrack1", false, false, true, true},
                                           RefusalCase{"BrandExpressionMatchesTrack1", true, false, false, true},
                                           RefusalCase{"UnlockCardStoredTrack1", false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardMagnetScreenTest, AFailedSwipeShowsTheErrorForTwoSeconds) {
    auto clock = zdtest::installManualClock();
    show();
    // Parity errors everywhere: a track is found but characters fail.
    auto error = NSError{"ZDSquareCardReaderErrorDomain", 1, {}};
    NSNotificationCenter::defaultCenter().postNotificationName(
        ZDSquareCardReaderDidSwipeCard, screen->reader(),
        ValueDictionary{{std::string(ZDSquareCardReaderErrorKey), errorValue(error)},
                        {std::string(ZDSquareCardReaderNumberKey), Value(";1|3?5")}});
    zdtest::drainMain();
    EXPECT_EQ(instruction(), "Ошибка считывания.\rПовторите еще раз.");
    EXPECT_EQ(result.calls, 0);  // the error wins over the characters
    EXPECT_EQ(tagValues("ravelo_zendar_error", "error_name"), std::vector<std::string>{"Ошибка магнитной полосы"});

    // Pulled out meanwhile: after two seconds the instruction of the state of that moment is back.
    session->simulateHeadsetPlugged(false);
    zdtest::drainMain();
    zdtest::advanceClock(*clock, 1.9);
    zdtest::drainMain();
    zdtest::advanceClock(*clock, 0.2);
    EXPECT_TRUE(zdtest::runMainUntil([&] { return instruction() == localized("Insert your magnet card reader to microphone input"); }));
    ASSERT_TRUE(screen->helpImageView()->image());
    EXPECT_EQ(screen->helpImageView()->image(), UIImage::imageNamed("square-help"));
}

TEST_F(CardMagnetScreenTest, CancellingAndLeavingStopTheReader) {
    show();
    ASSERT_TRUE(zdtest::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem()));
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.info.empty());

    // Gone from the screen: swipes no longer reach it.
    dismiss();
    EXPECT_EQ(presenter->presentedViewController(), nullptr);
    swipe("12345");
    EXPECT_EQ(result.calls, 1);
}

TEST_F(CardMagnetScreenTest, DeniedMicrophoneOffersTheSettingsAndDoesNotRead) {
    session->simulateRecordPermission(AVAudioSessionRecordPermissionDenied);
    show();
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title.value_or(""), "");
    EXPECT_EQ(alert->message, replaced(localized("Microphone magnet access template"), "[application]", "Zendar"));
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Settings")));
    EXPECT_TRUE(zdtest::runMainUntil([] { return !UIApplication::sharedApplication()->openedURLs().empty(); }));
    auto opened = UIApplication::sharedApplication()->openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].absoluteString(), UIApplicationOpenSettingsURLString);
    swipe("12345");
    EXPECT_EQ(result.calls, 0);

    // Not yet decided: the answer arrives on the main queue and reading starts.
    result = {};
    dismiss();
    session->simulateRecordPermission(AVAudioSessionRecordPermissionUndetermined);
    session->simulateRecordPermissionAnswer(true);
    show();
    EXPECT_TRUE(zdtest::runMainUntil([&] { return screen->reader()->state() == ZDSquareCardStatePlugged; }));
    swipe("12345");
    EXPECT_EQ(result.calls, 1);
}

}  // namespace
