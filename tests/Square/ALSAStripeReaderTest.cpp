// The stripe reader on the ALSA input: swipes recorded into a file that ALSA's file plugin plays as a
// capture device, faults and jacks of the fake sound card, and the stripe screen when the system refuses
// the device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ALSATestSupport.h"
#include "FakeSoundCard.h"
#include "Square/CardMagnetController.h"
#include "Square/SquareScenes.h"
#include "Square/ZDSquareCardReader.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/StripeSynthesizer.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "settings/String+Localized.h"
#include "store/LocalizedString.h"
#include "testing/TestSupport.h"
#include "testing/UIKitDrivers.h"
#include "uikit/UIApplication.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"
#include "util/String+Extensions.h"

namespace {

using alsatest::waitFor;

using stripesynth::Format;

// The swiped characters, in the order the reader announced them (on its audio thread).
class Swipes {
public:
    // No queue is given, so the block runs on the thread that posts, here the reader's audio
    // thread. It captures a bare `this`, so the observer must be removed before the object goes.
    explicit Swipes(const std::shared_ptr<ZDSquareCardReader>& reader) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(
            ZDSquareCardReaderDidSwipeCard, reader, nullptr, [this](const NSNotification& n) {
                // The audio thread appends while the test thread polls `numbers()`, so both sides
                // take the mutex.
                std::lock_guard lock(mutex_);
                auto it = n.userInfo.find(ZDSquareCardReaderNumberKey);
                // A swipe announced without characters is stored as an empty string, so the list
                // still has one entry for each announcement. The error key adds 0 or 1 to the
                // error count.
                numbers_.push_back(it != n.userInfo.end() ? it->second.asString().value_or("") : "");
                errors_ += n.userInfo.count(ZDSquareCardReaderErrorKey);
            });
    }
    ~Swipes() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }
    // Returns a copy made under the lock, so callers can compare it while further swipes arrive.
    std::vector<std::string> numbers() const {
        std::lock_guard lock(mutex_);
        return numbers_;
    }
    std::size_t errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::shared_ptr<NSObject> token_;
    mutable std::mutex mutex_;
    std::vector<std::string> numbers_;
    std::size_t errors_ = 0;
};

// Fields not named here keep their defaults. Each swipe gets a fixed seed of its own, so its noise
// does not change from run to run.
stripesynth::SwipeOptions options(double samplesPerBit, bool reversed, double noise, std::uint32_t seed) {
    stripesynth::SwipeOptions o;
    o.samplesPerBit = samplesPerBit;
    o.reversed = reversed;
    o.noise = noise;
    o.seed = seed;
    return o;
}

// Synthesizes the same track bits once per entry and joins the results, so two entries make one
// recording with the same characters swiped twice.
std::vector<std::int16_t> recordingOf(const stripesynth::Track& track, const std::vector<stripesynth::SwipeOptions>& swipes) {
    std::vector<std::int16_t> recording;
    for (const auto& o : swipes) stripesynth::append(recording, stripesynth::toPCM16(stripesynth::synthesize(track.bits, o)));
    return recording;
}

// ---- swipes through ALSA's file plugin ----

struct FileCase {
    const char* name;
    // The bare data without sentinels; `encodeTrack` adds those, and the test compares with the
    // characters it returns, not with this string.
    std::string data;
    Format format;
    // One entry per swipe in the recording; the size is also the number of announcements the test
    // waits for.
    std::vector<stripesynth::SwipeOptions> swipes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ALSAStripeFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ALSAStripeFileTest, EverySwipeReachesTheCardReaderWithItsCharacters) {
    const auto& c = GetParam();
    const auto track = stripesynth::encodeTrack(c.data, c.format);
    alsatest::useConfiguration(alsatest::fileDevice("zdreader", alsatest::writeRaw(recordingOf(track, c.swipes))),
                               "zdreader");
    // The configuration and the input are both chosen before the reader is created and started, so
    // that it opens the test's device.
    AudioHardware::useInput(AudioHardware::Input::ALSA);

    auto reader = ZDSquareCardReader::create();
    Swipes swipes(reader);
    reader->start();
    // No jack controls here: the device that opens is the reader in the jack.
    EXPECT_EQ(reader->state(), ZDSquareCardStatePlugged);
    EXPECT_EQ(alsatest::inputThreads(), 1);
    // Waits for at least the expected number; the exact comparison after `stop()` then catches a
    // swipe too many.
    ASSERT_TRUE(waitFor([&] { return swipes.numbers().size() >= c.swipes.size(); }));
    // `stop()` is expected to end the capture thread before it returns, since the thread count is
    // checked at once. After that the list can no longer grow while it is compared.
    reader->stop();
    EXPECT_EQ(alsatest::inputThreads(), 0);

    // Reversed swipes must give the same characters as forward ones. For "TwoInOneRecording" this
    // is a list of two equal strings, although one swipe runs at 40 samples per bit and the other,
    // reversed, at 60.
    EXPECT_EQ(swipes.numbers(), std::vector<std::string>(c.swipes.size(), track.characters));
    EXPECT_EQ(swipes.errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Swipes, ALSAStripeFileTest,
    // Noise of at most 0.002 keeps the learnt threshold at its floor: louder noise alone sets off swipes.
    ::testing::Values(FileCase{"Track2", "4000001234567899=2512101", Format::Numeric5, {options(40, false, 0.002, 1)}},
                      FileCase{"Track1", "B9876543210^CLUBMEMBER^2512", Format::Alpha7, {options(40, false, 0.002, 2)}},
                      FileCase{"Reversed", "6012345678901234=3001", Format::Numeric5, {options(50, true, 0.002, 3)}},
                      FileCase{"TwoInOneRecording",
                               "7788001234567",
                               Format::Numeric5,
                               {options(40, false, 0.002, 4), options(60, true, 0.002, 5)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults and jacks of the fake sound card ----

const stripesynth::Track kTrack = stripesynth::encodeTrack("4000001234567899=2512101", Format::Numeric5);

TEST(ALSAStripeReaderTest, AnOverrunDuringASwipeDropsItAndTheNextOneReads) {
    const auto recording = recordingOf(kTrack, {options(40, false, 0.002, 1), options(40, false, 0.002, 2)});
    // At 96 000 Hz the 0.5 s of quiet is 48 000 samples, so a fault at 51 000 falls 3 000 samples
    // into the first swipe and leaves the second whole.
    fakesoundcard::setCaptureSamples(recording);
    // The first swipe starts after 0.5 s of quiet and lasts over 8 000 samples.
    fakesoundcard::failCaptureAt(48000 + 3000, fakesoundcard::Fault::Overrun);
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);

    auto reader = ZDSquareCardReader::create();
    Swipes swipes(reader);
    reader->start();
    // Waits by samples delivered, not by swipes, because a count of one would not show that a
    // second announcement stays away. The extra 96 000 samples are one second past the end of the
    // recording.
    ASSERT_TRUE(waitFor([&] { return fakesoundcard::framesDelivered() >= recording.size() + 96000; }));
    reader->stop();
    EXPECT_EQ(swipes.numbers(), std::vector<std::string>{kTrack.characters});
    // The interrupted swipe is dropped silently: it is neither read nor announced as an error.
    EXPECT_EQ(swipes.errors(), 0u);
    EXPECT_TRUE(Log::capturedContains("overrun on \"zdcard\", recovered"));
    EXPECT_TRUE(Log::capturedContains("Audio input cycle lost"));
    EXPECT_EQ(alsatest::inputThreads(), 0);
}

TEST(ALSAStripeReaderTest, PluggingTheReaderInAndOutChangesItsState) {
    fakesoundcard::setJacks({{"Headset Mic Jack", false}, {"Headphone Jack", false}});
    // Adding the control gives the reader jacks to watch, so an open device no longer counts as
    // plugged in by itself, as it does in the file tests.
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard") + alsatest::fakeControl("zdcard"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);

    auto reader = ZDSquareCardReader::create();
    // Atomic because the observer has no queue and runs on whichever thread posts the change.
    std::atomic<int> changes{0};
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        ZDSquareCardReaderDidChangeState, reader, nullptr, [&](const NSNotification&) { ++changes; });
    reader->start();
    EXPECT_EQ(reader->state(), ZDSquareCardStateUnplugged);
    // Starting already announces the first state, so the count is 1 before a jack is touched;
    // plugging in makes it 2 and pulling out 3.
    EXPECT_EQ(changes.load(), 1);

    fakesoundcard::setJack("Headset Mic Jack", true);
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_EQ(reader->state(), ZDSquareCardStatePlugged);
    fakesoundcard::setJack("Headset Mic Jack", false);
    ASSERT_TRUE(waitFor([&] { return changes == 3; }));
    EXPECT_EQ(reader->state(), ZDSquareCardStateUnplugged);
    reader->stop();
    EXPECT_EQ(alsatest::inputThreads(), 0);
    // The block refers to the local `changes`, so the observer has to go before the test returns.
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
}

// ---- the stripe screen ----

class ALSAStripeScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The refusal alert is expected to carry this name in place of "[application]" in its
        // template.
        NSBundle::mainBundle()->setInfoDictionaryValue("Application display name", Value("Zendar"));
        registerSquareScenes();
    }
    // Dismissal comes first, then the window is released and the queue drained. Only then is the
    // thread count checked, so each test of this fixture also proves that leaving the screen ends
    // the capture.
    void TearDown() override {
        presenter->dismissViewControllerAnimated(false);
        window.reset();
        zdtest::drainMain();
        EXPECT_EQ(alsatest::inputThreads(), 0);
    }
    // Tests set up the sound device before calling this, because the screen's reader starts as the
    // screen is shown. The stripe screen is the top controller of the navigation scene, and the
    // navigation controller is what gets presented.
    void show() {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(
            UIStoryboard::storyboardWithName("Editing")->instantiateViewControllerWithIdentifier("Magnet"));
        ASSERT_TRUE(navigation);
        screen = std::dynamic_pointer_cast<CardMagnetController>(navigation->topViewController());
        ASSERT_TRUE(screen);
        // Set before presenting, since a swipe may arrive as soon as the screen opens. These tests
        // never cancel, so a cancelled result is a failure.
        screen->setDoneBlock([this](bool cancelled, const ValueDictionary& info) {
            EXPECT_FALSE(cancelled);
            numbers.push_back(info.at(std::string(CardMagnetNumberKey)).asString().value_or(""));
        });
        window = zdtest::showController(presenter);
        presenter->presentViewController(navigation, false);
        zdtest::drainMain();
    }

    std::shared_ptr<CardMagnetController> screen;
    std::vector<std::string> numbers;  // what the screen handed to the card form
    std::shared_ptr<UIViewController> presenter = std::make_shared<UIViewController>();
    std::shared_ptr<UIWindow> window;
};

TEST_F(ALSAStripeScreenTest, ARefusedDeviceOffersTheSettingsAndDoesNotRead) {
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", "open_error 13"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    show();
    auto alert = zdtest::visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, replaced(localized("Microphone magnet access template"), "[application]", "Zendar"));
    // A refused device leaves the state unknown, not unplugged: whether a reader is in the jack
    // could not be found out.
    EXPECT_EQ(screen->reader()->state(), ZDSquareCardStateUnknown);
    EXPECT_EQ(alsatest::inputThreads(), 0);
    ASSERT_TRUE(zdtest::tapAlertButton(localized("Close")));
    EXPECT_TRUE(numbers.empty());
}

TEST_F(ALSAStripeScreenTest, ASwipeOnTheDeviceReachesTheCardForm) {
    // Not a payment card; slow enough to last longer than the shortest swipe.
    const auto track = stripesynth::encodeTrack("12345=678", Format::Numeric5);
    // Nine characters plus two sentinels and the LRC make 12, or 60 bits at five bits each. At 80
    // samples per bit that is 4 800 samples, 50 ms at 96 000 Hz; at 40 it would be half as long.
    fakesoundcard::setCaptureSamples(recordingOf(track, {options(80, false, 0.002, 7)}));
    // At a microphone's pace.
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", "realtime 1"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    show();
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(screen->reader()->state(), ZDSquareCardStatePlugged);
    // `numbers` has no lock, so the done block must run on the main thread, which this wait keeps
    // turning.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !numbers.empty(); }));
    EXPECT_EQ(numbers, std::vector<std::string>{track.characters});
    // Dismisses here so that the end of the capture thread is checked as a result of leaving the
    // screen.
    presenter->dismissViewControllerAnimated(false);
    zdtest::drainMain();
    EXPECT_EQ(alsatest::inputThreads(), 0);
}

TEST_F(ALSAStripeScreenTest, ADeviceThatCannotBeSetUpShowsTheReaderAsNotPluggedIn) {
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", "hw_params_error 22"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    show();
    // Unlike a refused device, one that opens but fails its set-up raises no alert; the screen
    // shows the plug-in instruction and picture as if the jack were empty.
    EXPECT_FALSE(zdtest::visibleAlert());
    EXPECT_EQ(screen->reader()->state(), ZDSquareCardStateUnplugged);
    EXPECT_EQ(screen->helpTextView()->text().value_or(""), localized("Insert your magnet card reader to microphone input"));
    EXPECT_EQ(screen->helpImageView()->image(), UIImage::imageNamed("square-help"));
    EXPECT_EQ(alsatest::inputThreads(), 0);
    // The screen does not tell this case from a missing reader, so the log is where the real cause
    // can be found.
    EXPECT_TRUE(Log::capturedContains("opens but cannot capture 96000 Hz mono 16-bit"));
}

}  // namespace
