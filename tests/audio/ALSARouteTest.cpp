// The audio session with the ALSA input: the route from the card's jack controls (followed while the
// input captures), the route without jack controls, the record permission from opening the device, and
// the choice of the input at start.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ALSATestSupport.h"
#include "FakeSoundCard.h"
#include "RecordingUnit.h"
#include "audio/ALSAJackControls.h"
#include "audio/ALSALibrary.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"

namespace {

// Checks what the audio session reports, and which input is chosen, against a fake sound card
// whose jacks and open errors the tests set. A test first sets up the card and the configuration
// naming the capture device, then selects an input through AudioHardware, and only then asks the
// session for its route or permission. The selected input, the session, the card, the log and the
// environment are shared by the whole process, so the order of these steps matters. Route changes
// come from the input thread and are gathered by RouteChanges, on which the tests wait. A route
// without inputs gives an empty string here, which equals none of the port types compared.
std::string firstInput(const AVAudioSessionRouteDescription& route) {
    return route.inputs().empty() ? "" : route.inputs().front()->portType();
}

// Searches every output, since the headphones need not be the first port listed.
bool hasOutput(const AVAudioSessionRouteDescription& route, std::string_view type) {
    for (const auto& port : route.outputs())
        if (port->portType() == type) return true;
    return false;
}

// The route change notifications, on whatever thread they are posted.
class RouteChanges {
public:
    // The observer keeps a plain pointer to this object, so the object must stay where it is until
    // its destructor has removed the observer.
    RouteChanges() {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(
            AVAudioSessionRouteChangeNotification, nullptr, nullptr, [this](const NSNotification& n) {
                std::lock_guard lock(mutex_);
                // A reason that is not an integer is stored as -1, so it still counts as a
                // notification and then fails the comparison with the expected reasons.
                reasons_.push_back(n.userInfo.at(std::string(AVAudioSessionRouteChangeReasonKey)).asInteger().value_or(-1));
                threads_.push_back(std::this_thread::get_id());
            });
    }
    // The destructor's body runs before the members are destroyed, so the mutex and vectors still
    // exist while the observer is being removed.
    ~RouteChanges() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }
    // Hands out a copy made under the lock, because the input thread may append while the test is
    // still comparing.
    std::vector<std::int64_t> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // Takes the lock afresh at each look, so the posting thread is not held up. More notifications
    // than n also end the wait; a test that needs the exact number compares it separately.
    bool waitForCount(std::size_t n) const {
        return alsatest::waitFor([&] { return reasons().size() >= n; });
    }

private:
    // Kept only because removing the observer needs it.
    std::shared_ptr<NSObject> token_;
    mutable std::mutex mutex_;
    // Filled together with threads_ under one lock, so equal indexes in both belong to the same
    // notification.
    std::vector<std::int64_t> reasons_;
    std::vector<std::thread::id> threads_;
};

// ---- jack names ----

struct JackName {
    const char* name;
    // Microphone first, then headphones: a headset mic jack is {true, false}, a headphone jack
    // {false, true}, a headset jack both, and {} neither.
    ALSAJackControls::Kind kind;
};

class JackNameTest : public ::testing::TestWithParam<JackName> {};

// The names are picked so that a search for one word would fail: "Headphone Mic Jack" is a
// microphone only, a phantom jack is nothing even with "Headset Mic" in its name, and "Mic Boost
// Volume" is no jack.
TEST_P(JackNameTest, TellsMicrophonesFromHeadphones) {
    EXPECT_EQ(ALSAJackControls::kindOf(GetParam().name), GetParam().kind) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, JackNameTest,
    ::testing::Values(JackName{"Headset Mic Jack", {true, false}}, JackName{"Mic Jack", {true, false}},
                      JackName{"Front Mic Jack", {true, false}}, JackName{"Headphone Mic Jack", {true, false}},
                      JackName{"Headset Jack", {true, true}}, JackName{"Headphone Jack", {false, true}},
                      JackName{"Front Headphone Jack", {false, true}},
                      // Fixed parts, other outputs, and controls that are no jacks at all.
                      JackName{"Internal Mic Phantom Jack", {}}, JackName{"Headset Mic Phantom Jack", {}},
                      JackName{"Speaker Phantom Jack", {}}, JackName{"Line Out Jack", {}},
                      JackName{"HDMI/DP,pcm=3 Jack", {}}, JackName{"Mic Boost Volume", {}},
                      JackName{"Headphone Playback Switch", {}}));

// ---- the route from jack controls ----

struct ControlCase {
    const char* name;
    // Decides which control is defined at all. Only one exists in each case, so a route that
    // follows the jacks proves that this very control was found.
    bool namedByEnvironment;  // else a control device of the capture device's name
};

class ALSAJackRouteTest : public ::testing::TestWithParam<ControlCase> {
protected:
    void SetUp() override {
        std::string definitions = alsatest::fakeDevice("zdcard");
        if (GetParam().namedByEnvironment) {
            definitions += alsatest::fakeControl("zdjacks");
            setenv("ZENDAROX_AUDIO_CONTROL", "zdjacks", 1);
        } else {
            definitions += alsatest::fakeControl("zdcard");
        }
        // The phantom jack and the line output are plugged from the start and stay so. They must
        // count for nothing, which the built-in microphone expected at the beginning of the test
        // confirms.
        fakesoundcard::setJacks({{"Headset Mic Jack", false},
                                 {"Headphone Jack", false},
                                 {"Internal Mic Phantom Jack", true},
                                 {"Line Out Jack", true}});
        alsatest::useConfiguration(definitions, "zdcard");
        AudioHardware::useInput(AudioHardware::Input::ALSA);
        session = AVAudioSession::sharedInstance();
    }
    std::shared_ptr<AVAudioSession> session;
};

// Takes the jacks through microphone in, headphones in, microphone out, waiting after each step
// because the change arrives on another thread, and then repeats a change with no capture running.
TEST_P(ALSAJackRouteTest, FollowsTheJacksWhileCapturingAndReadsThemOtherwise) {
    EXPECT_EQ(firstInput(*session->currentRoute()), AVAudioSessionPortBuiltInMic);
    // Starts listening before the unit does, so no change made during the capture can be missed.
    RouteChanges changes;
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    EXPECT_TRUE(Log::capturedContains("following its jack controls"));

    fakesoundcard::setJack("Headset Mic Jack", true);
    ASSERT_TRUE(changes.waitForCount(1));
    auto route = session->currentRoute();
    EXPECT_EQ(firstInput(*route), AVAudioSessionPortHeadsetMic);
    EXPECT_EQ(route->inputs().front()->portName(), "Headset Mic");
    // The microphone's jack alone brings no headphones: the two directions are followed
    // separately.
    EXPECT_FALSE(hasOutput(*route, AVAudioSessionPortHeadphones));

    fakesoundcard::setJack("Headphone Jack", true);
    ASSERT_TRUE(changes.waitForCount(2));
    EXPECT_TRUE(hasOutput(*session->currentRoute(), AVAudioSessionPortHeadphones));

    fakesoundcard::setJack("Headset Mic Jack", false);
    ASSERT_TRUE(changes.waitForCount(3));
    // The headphones are still plugged here. As this card has a jack for the microphone, that jack
    // alone decides the input, unlike on the card with a single combo jack tested further down.
    EXPECT_EQ(firstInput(*session->currentRoute()), AVAudioSessionPortBuiltInMic);
    // A value event that changes nothing is no route change.
    fakesoundcard::setJack("Headphone Jack", true);
    // There is no notification to wait for, so the input thread gets a moment in which it could
    // post a wrong one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(changes.reasons().size(), 3u);

    // One reason for each step: microphone in and headphones in are new devices, microphone out is
    // an old device gone.
    EXPECT_EQ(changes.reasons(),
              (std::vector<std::int64_t>{AVAudioSessionRouteChangeReasonNewDeviceAvailable,
                                         AVAudioSessionRouteChangeReasonNewDeviceAvailable,
                                         AVAudioSessionRouteChangeReasonOldDeviceUnavailable}));
    for (auto id : changes.threads()) EXPECT_NE(id, std::this_thread::get_id());  // the input thread posts them
    // The unit is disposed of without being stopped first, and that too has to end the input
    // thread.
    ASSERT_EQ(AudioComponentInstanceDispose(unit), noErr);
    EXPECT_EQ(alsatest::inputThreads(), 0);

    // Not capturing, nothing follows the jacks: the route is read when asked, without a notification.
    fakesoundcard::setJack("Headset Mic Jack", true);
    EXPECT_EQ(firstInput(*session->currentRoute()), AVAudioSessionPortHeadsetMic);
    // The observer is still registered, so an unchanged count means that nothing was posted.
    EXPECT_EQ(changes.reasons().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Controls, ALSAJackRouteTest,
                         ::testing::Values(ControlCase{"ControlOfTheCaptureDevicesName", false},
                                           ControlCase{"ControlNamedInTheEnvironment", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The card has a headphone jack but none for a microphone. Plugging it therefore reports both a
// headset microphone and headphones, and unplugging it brings back the built-in microphone.
TEST(ALSARouteTest, AComboJackThatCannotSenseAMicrophoneCountsAsAHeadset) {
    fakesoundcard::setJacks({{"Headphone Jack", true}});
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard") + alsatest::fakeControl("zdcard"), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    auto route = AVAudioSession::sharedInstance()->currentRoute();
    EXPECT_EQ(firstInput(*route), AVAudioSessionPortHeadsetMic);
    EXPECT_TRUE(hasOutput(*route, AVAudioSessionPortHeadphones));
    fakesoundcard::setJack("Headphone Jack", false);
    EXPECT_EQ(firstInput(*AVAudioSession::sharedInstance()->currentRoute()), AVAudioSessionPortBuiltInMic);
}

TEST(ALSARouteTest, WithoutJackControlsADeviceThatOpensIsAHeadset) {
    // Both devices are defined at once, so the second half of the test only has to switch the name
    // from the one that opens to the one that does not.
    alsatest::useConfiguration(alsatest::fileDevice("zdfile", alsatest::writeRaw({0})) +
                                   alsatest::fakeDevice("zdmissing", "open_error 19"),
                               "zdfile");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    auto session = AVAudioSession::sharedInstance();
    EXPECT_EQ(firstInput(*session->currentRoute()), AVAudioSessionPortHeadsetMic);
    // With no jack to name the port after, it carries the capture device's own name.
    EXPECT_EQ(session->currentRoute()->inputs().front()->portName(), "zdfile");

    setenv("ZENDAROX_AUDIO_DEVICE", "zdmissing", 1);
    // Selects the input again after the variable has changed, before the route is asked for the
    // device that fails to open.
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    EXPECT_EQ(firstInput(*session->currentRoute()), AVAudioSessionPortBuiltInMic);
}

TEST(ALSARouteTest, ADeviceThatOpensButCannotBeSetUpIsNoHeadsetWithOrWithoutJacks) {
    // The capture device opens, but no setting of its parameters takes, natively or through a plug layer.
    fakesoundcard::setJacks({{"Headset Mic Jack", true}, {"Headphone Jack", true}});
    // Both jacks are plugged in both rounds, but only the second round defines the control through
    // which they can be read.
    for (bool jacks : {false, true}) {
        SCOPED_TRACE(jacks ? "with jack controls" : "without jack controls");
        // Both rounds expect the same log line, so the first one's must be gone before the second
        // looks for its own.
        Log::clearCaptured();
        alsatest::useConfiguration(alsatest::fakeDevice("zdcard", "hw_params_error 22") +
                                       (jacks ? alsatest::fakeControl("zdcard") : std::string()),
                                   "zdcard");
        AudioHardware::useInput(AudioHardware::Input::ALSA);
        auto route = AVAudioSession::sharedInstance()->currentRoute();
        EXPECT_EQ(firstInput(*route), AVAudioSessionPortBuiltInMic);
        // Only the input is withdrawn when the device cannot be set up. The headphones still
        // follow their jack, so they are reported in the second round and not in the first.
        EXPECT_EQ(hasOutput(*route, AVAudioSessionPortHeadphones), jacks);
        EXPECT_TRUE(Log::capturedContains(
            "the capture device \"zdcard\" opens but cannot capture 96000 Hz mono 16-bit, even converted: Invalid argument"));

        Capture capture;
        AudioUnit unit = makeRecordingUnit(capture);
        EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_NoConnection);
        // The failed start must leave neither a thread nor an open device behind, although the
        // device itself did open.
        EXPECT_EQ(alsatest::inputThreads(), 0);
        EXPECT_EQ(fakesoundcard::openNow(), 0);
        AudioComponentInstanceDispose(unit);
    }
}

// ---- the record permission ----

struct PermissionCase {
    const char* name;
    const char* options;  // of the fake capture device
    bool granted;
};

class ALSAPermissionTest : public ::testing::TestWithParam<PermissionCase> {};

// Asks twice, directly and through the callback, and both answers must agree with the table.
TEST_P(ALSAPermissionTest, IsGrantedUnlessTheSystemRefusesTheDevice) {
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", GetParam().options), "zdcard");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    auto session = AVAudioSession::sharedInstance();
    EXPECT_EQ(session->recordPermission(),
              GetParam().granted ? AVAudioSessionRecordPermissionGranted : AVAudioSessionRecordPermissionDenied);
    std::promise<bool> answer;
    // The answer may come before get_future() is called below; the promise keeps it either way.
    session->requestRecordPermission([&](bool granted) { answer.set_value(granted); });
    auto future = answer.get_future();
    // The wait has a limit, so a callback that never comes fails the test and does not hang it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), GetParam().granted);
    // Finding out the permission opens the device, and it has to be closed again afterwards.
    EXPECT_EQ(fakesoundcard::openNow(), 0);
}

// Only the two refusals deny the permission. A missing or busy device is still granted, so
// "open_error 2" gives true where "open_error 13" gives false.
INSTANTIATE_TEST_SUITE_P(
    Devices, ALSAPermissionTest,
    ::testing::Values(PermissionCase{"Opens", "", true}, PermissionCase{"AccessRefused", "open_error 13", false},
                      PermissionCase{"NotPermitted", "open_error 1", false},
                      // Not a matter of permission: reading then fails with its own log lines.
                      PermissionCase{"Missing", "open_error 2", true}, PermissionCase{"Busy", "open_error 16", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the choice at start ----

struct ChoiceCase {
    const char* name;
    const char* variable;  // ZENDAROX_AUDIO; null: unset
    const char* options;   // of the fake capture device
    AudioHardware::Input expected;
    // A part of a line that must have been logged, not necessarily the whole line.
    const char* log;
};

class AudioInputChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Chooses, turns the variable round and chooses again; the first answer must stand.
TEST_P(AudioInputChoiceTest, ChoosesOnceFromTheVariableOrTheDevice) {
    const auto& c = GetParam();
    if (c.variable) setenv("ZENDAROX_AUDIO", c.variable, 1);
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", c.options), "zdcard");
    EXPECT_EQ(AudioHardware::chooseInput(), c.expected);
    EXPECT_EQ(AudioHardware::input(), c.expected);
    EXPECT_TRUE(Log::capturedContains(c.log)) << c.log;
    // The session follows the choice: a real device decides the permission at once.
    EXPECT_EQ(AVAudioSession::sharedInstance()->recordPermission() == AVAudioSessionRecordPermissionUndetermined,
              c.expected == AudioHardware::Input::Simulated);

    // Chosen once: the variable is read no more.
    setenv("ZENDAROX_AUDIO", c.expected == AudioHardware::Input::ALSA ? "simulated" : "alsa", 1);
    // The variable now names the opposite input, so a second reading of it would show up as a
    // different answer.
    EXPECT_EQ(AudioHardware::chooseInput(), c.expected);
    int lines = 0;
    for (const auto& entry : Log::captured())
        if (entry.message.find("Audio input: the ALSA capture device") != std::string::npos) ++lines;
    // The fallback line belongs to the default choice alone. It is written once for a missing
    // device, even after two calls, and not at all when the simulated input was asked for by name.
    EXPECT_EQ(lines, !c.variable && c.expected == AudioHardware::Input::Simulated ? 1 : 0);
    EXPECT_EQ(fakesoundcard::openNow(), 0);
}

// Without a usable value in the variable the device decides, and a refused device still counts as
// present: access denied keeps ALSA, a missing device falls back to the simulated input. A value
// of "alsa" holds even with no device, and an unknown value such as "pulse" is logged and then
// treated as unset.
INSTANTIATE_TEST_SUITE_P(
    Choices, AudioInputChoiceTest,
    ::testing::Values(
        ChoiceCase{"ByDefaultALSAWhenTheDeviceOpens", nullptr, "", AudioHardware::Input::ALSA, "Audio input: ALSA, capture device \"zdcard\""},
        ChoiceCase{"ByDefaultALSAWhenTheDeviceIsRefused", nullptr, "open_error 13", AudioHardware::Input::ALSA,
                   "Audio input: ALSA"},
        ChoiceCase{"ByDefaultSimulatedWithoutADevice", nullptr, "open_error 2", AudioHardware::Input::Simulated,
                   "Audio input: the ALSA capture device \"zdcard\" does not open (No such file or directory); the "
                   "simulated input is used"},
        ChoiceCase{"ForcedALSAWithoutADevice", "alsa", "open_error 2", AudioHardware::Input::ALSA, "Audio input: ALSA"},
        ChoiceCase{"ForcedSimulatedBesideADevice", "simulated", "", AudioHardware::Input::Simulated,
                   "Audio input: simulated, as ZENDAROX_AUDIO says"},
        ChoiceCase{"AnUnknownValueIsTheDefault", "pulse", "", AudioHardware::Input::ALSA,
                   "ZENDAROX_AUDIO is \"pulse\", neither alsa nor simulated"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the choice left for the first need ----

int linesContaining(std::string_view text) {
    // Counts log entries, not occurrences: an entry that holds the text twice still adds one.
    int lines = 0;
    for (const auto& entry : Log::captured())
        if (entry.message.find(text) != std::string::npos) ++lines;
    return lines;
}

struct NeedCase {
    const char* name;
    // The single call that is to trigger the choice; the test runs it exactly once.
    std::function<void()> need;
    AudioHardware::Input after;  // the input once the need is met
};

class FirstNeedTest : public ::testing::TestWithParam<NeedCase> {};

TEST_P(FirstNeedTest, TheDeviceIsLookedForOnlyWhenTheInputIsFirstNeeded) {
    const auto& c = GetParam();
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", ""), "zdcard");
    AudioHardware::chooseInputWhenFirstNeeded();
    // Putting the choice off must not touch the device or write a line, or the checks after the
    // need would prove nothing.
    EXPECT_EQ(fakesoundcard::opens(), 0);
    EXPECT_EQ(linesContaining("Audio input:"), 0);

    c.need();
    EXPECT_EQ(linesContaining("Audio input: ALSA, capture device \"zdcard\""), 1);
    // Only a lower bound, because a need may open the device again for its own purpose after the
    // choice has been made.
    EXPECT_GE(fakesoundcard::opens(), 1);
    EXPECT_EQ(AudioHardware::input(), c.after);
    // Made once: later needs look no more.
    const int opened = fakesoundcard::opens();
    AVAudioSession::sharedInstance()->recordPermission();
    // Returns what was chosen, not what is in use: after a recording was given by hand, input() is
    // Simulated while this is still ALSA.
    EXPECT_EQ(AudioHardware::chooseInput(), AudioHardware::Input::ALSA);
    EXPECT_EQ(linesContaining("Audio input: ALSA, capture device"), 1);
    EXPECT_LE(fakesoundcard::opens(), opened + 1);  // the permission asks the device itself
}

// Each entry is a different way into the audio code, and each must set off the same single choice.
// The last two end on the simulated input, yet the ALSA line is expected from them as well, since
// the choice is made before they switch.
INSTANTIATE_TEST_SUITE_P(
    Needs, FirstNeedTest,
    ::testing::Values(
        NeedCase{"RouteAsked", [] { AVAudioSession::sharedInstance()->currentRoute(); }, AudioHardware::Input::ALSA},
        NeedCase{"PermissionAsked", [] { AVAudioSession::sharedInstance()->recordPermission(); },
                 AudioHardware::Input::ALSA},
        NeedCase{"PermissionRequested", [] { AVAudioSession::sharedInstance()->requestRecordPermission(nullptr); },
                 AudioHardware::Input::ALSA},
        NeedCase{"UnitStarted",
                 [] {
                     // Local to the lambda, so the unit that records into it is disposed of before
                     // the lambda returns.
                     Capture capture;
                     AudioUnit unit = makeRecordingUnit(capture);
                     EXPECT_EQ(AudioOutputUnitStart(unit), noErr);
                     AudioComponentInstanceDispose(unit);
                 },
                 AudioHardware::Input::ALSA},
        NeedCase{"InputAsked", [] { AudioHardware::input(); }, AudioHardware::Input::ALSA},
        // The choice comes first, then the recording given by hand takes over, as after a choice at start.
        NeedCase{"RecordingGiven",
                 [] { AudioHardware::setInputSource(std::make_shared<SilenceSampleSource>(100)); },
                 AudioHardware::Input::Simulated},
        NeedCase{"InputSwitched", [] { AudioHardware::useInput(AudioHardware::Input::Simulated); },
                 AudioHardware::Input::Simulated}),
    [](const auto& info) { return std::string(info.param.name); });

// Without ALSA's library the device counts as missing: the choice falls back to the simulated input, and an
// input forced to ALSA cannot start, each with the lines a missing device gives.
TEST(ALSALibraryMissing, CountsAsAMissingDevice) {
    // The device itself is defined and would open, so whatever fails below is due to the library
    // alone.
    alsatest::useConfiguration(alsatest::fakeDevice("zdcard", ""), "zdcard");
    // Replaces the library's usual name with one that cannot be found, before anything asks for
    // the input.
    reopenALSALibraryForTesting({"libzd-no-such-asound.so.2"});
    EXPECT_EQ(AudioHardware::chooseInput(), AudioHardware::Input::Simulated);
    EXPECT_EQ(linesContaining("libasound cannot be opened"), 1);
    EXPECT_TRUE(Log::capturedContains("libzd-no-such-asound.so.2"));
    EXPECT_EQ(linesContaining("Audio input: the ALSA capture device \"zdcard\" does not open (No such file or "
                              "directory); the simulated input is used"),
              1);

    AudioHardware::useInput(AudioHardware::Input::ALSA);
    // A missing library is no refusal, so the permission is granted just as for a missing device,
    // and it is the start of the unit that fails.
    EXPECT_EQ(AVAudioSession::sharedInstance()->recordPermission(), AVAudioSessionRecordPermissionGranted);
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_NoConnection);
    AudioComponentInstanceDispose(unit);
    EXPECT_TRUE(Log::capturedContains("cannot open the capture device \"zdcard\": No such file or directory"));
    EXPECT_EQ(linesContaining("libasound cannot be opened"), 1);  // said once
    // The fake card was never reached, neither by the choice nor by the forced start.
    EXPECT_EQ(fakesoundcard::opens(), 0);

    // Opened again by its usual name, the device is there.
    reopenALSALibraryForTesting();
    // The earlier unit has been disposed of, so its variable is free for a new one. The input is
    // still the ALSA one forced above; only the library has changed.
    ASSERT_EQ(AudioOutputUnitStart(unit = makeRecordingUnit(capture)), noErr);
    AudioComponentInstanceDispose(unit);
    EXPECT_GE(fakesoundcard::opens(), 1);
}

}  // namespace
