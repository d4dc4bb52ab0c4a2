// The ALSA input behind the remote input/output unit, on software capture devices: ALSA's file plugin
// reading a raw file, and the fake sound card for what a file cannot do (overruns, suspends, a device that
// goes away, a rate it cannot give).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ALSATestSupport.h"
#include "FakeSoundCard.h"
#include "RecordingUnit.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"

namespace {

using alsatest::waitFor;

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t first = 1) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(first + static_cast<int>(i % 30000));
    return s;
}

class ALSAInputTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (unit) AudioComponentInstanceDispose(unit);
        // The input stops with its last unit, and its thread with it.
        EXPECT_EQ(alsatest::inputThreads(), 0);
        EXPECT_EQ(fakesoundcard::openNow(), 0);
    }

    void startALSA(const std::string& definitions, const std::string& device, std::uint32_t framesPerCycle = 1024) {
        alsatest::useConfiguration(definitions, device);
        AudioHardware::setFramesPerCycle(framesPerCycle);
        AudioHardware::useInput(AudioHardware::Input::ALSA);
        ASSERT_EQ(AudioHardware::input(), AudioHardware::Input::ALSA);
        unit = makeRecordingUnit(capture);
        ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    }

    Capture capture;
    AudioUnit unit = nullptr;
};

class ALSAFileCycleTest : public ALSAInputTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ALSAFileCycleTest, DeliversTheFileInCyclesOfThePeriodOnTheInputThread) {
    const std::uint32_t period = GetParam();
    const auto signal = ramp(5000);
    startALSA(alsatest::fileDevice("zdfile", alsatest::writeRaw(signal)), "zdfile", period);
    EXPECT_EQ(alsatest::inputThreads(), 1);
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= signal.size() + 2 * period; }));
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    EXPECT_EQ(alsatest::inputThreads(), 0);  // gone when the stop returns

    std::lock_guard lock(capture.mutex);
    ASSERT_GE(capture.samples.size(), signal.size());
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), capture.samples.begin()));
    // The file device reads as fast as it is asked and, past its end, as silence.
    EXPECT_TRUE(std::all_of(capture.samples.begin() + static_cast<long>(signal.size()), capture.samples.end(),
                            [](std::int16_t s) { return s == 0; }));
    for (std::size_t i = 0; i < capture.frames.size(); ++i) {
        EXPECT_EQ(capture.frames[i], period);
        EXPECT_EQ(capture.renders[i], noErr);
        EXPECT_NE(capture.threads[i], std::this_thread::get_id());
        if (i > 0) {
            EXPECT_EQ(capture.sampleTimes[i] - capture.sampleTimes[i - 1], period);
        }
    }
    EXPECT_TRUE(Log::capturedContains("capturing from \"zdfile\" in cycles of " + std::to_string(period) + " frames"));
    EXPECT_FALSE(Log::capturedContains("plug layer converts"));
}

INSTANTIATE_TEST_SUITE_P(Periods, ALSAFileCycleTest, ::testing::Values(64u, 1024u));

// ---- a device that cannot capture at 96 kHz ----

struct RateCase {
    const char* name;
    bool fakeCard;  // else ALSA's file plugin behind a plug at the device's rate
};

class ALSARateTest : public ALSAInputTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(ALSARateTest, ThePlugLayerConvertsFromTheDevicesRate) {
    // 50 ms loud, then quiet, at 48 kHz: twice as many samples of each at 96 kHz. The quiet part lasts longer than
    // what is counted: past the file's end, the file plugin under a plug layer hands back its ring buffer's old
    // frames (the loud ones again) instead of silence.
    constexpr std::size_t kCounted = 12000;
    std::vector<std::int16_t> signal(2400, 8000);
    signal.resize(kCounted, 0);
    if (GetParam().fakeCard) {
        fakesoundcard::setCaptureSamples(signal);
        startALSA(alsatest::fakeDevice("zdcard48", "rate 48000"), "zdcard48");
    } else {
        startALSA(alsatest::fileDeviceAtRate("zdfile48", alsatest::writeRaw(signal), 48000), "zdfile48");
    }
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= kCounted; }));
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    std::lock_guard lock(capture.mutex);
    ASSERT_GE(capture.samples.size(), kCounted);
    const auto counted = capture.samples.begin() + static_cast<long>(kCounted);
    const auto loud = std::count_if(capture.samples.begin(), counted, [](std::int16_t s) { return s > 4000; });
    // Not 2 400 (unconverted) nor 9 600: the converter only blurs the edge.
    EXPECT_NEAR(static_cast<double>(loud), 4800.0, 16.0);
    EXPECT_TRUE(Log::capturedContains("cannot capture 96000 Hz mono 16-bit natively (it runs at 48000 Hz); ALSA's plug layer converts"));
}

INSTANTIATE_TEST_SUITE_P(Devices, ALSARateTest,
                         ::testing::Values(RateCase{"ItsOwnPlugLayer", false}, RateCase{"APlugLayerInFront", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- faults ----

struct FaultCase {
    const char* name;
    fakesoundcard::Fault fault;
    const char* log;
};

class ALSAFaultTest : public ALSAInputTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ALSAFaultTest, LosesOneCycleRecoversAndCaptureGoesOn) {
    const auto signal = ramp(25000);
    fakesoundcard::setCaptureSamples(signal);
    fakesoundcard::failCaptureAt(3000, GetParam().fault);
    startALSA(alsatest::fakeDevice("zdcard"), "zdcard", 256);
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= 20000; }));
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);

    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(std::count(capture.renders.begin(), capture.renders.end(), kAudioUnitErr_NoConnection), 1);
    EXPECT_EQ(std::count(capture.renders.begin(), capture.renders.end(), noErr),
              static_cast<long>(capture.renders.size()) - 1);
    EXPECT_TRUE(Log::capturedContains(std::string(GetParam().log) + " on \"zdcard\", recovered"));
    EXPECT_EQ(fakesoundcard::opens(), 1);  // recovered in place, not opened again
    // What was captured is the signal in order up to the fault, then again from a later sample on: one
    // stretch is missing, nothing is repeated or out of order.
    const auto& got = capture.samples;
    const auto gap = std::adjacent_find(got.begin(), got.end(), [](std::int16_t a, std::int16_t b) { return b != a + 1; });
    ASSERT_NE(gap, got.end());
    const auto before = static_cast<std::size_t>(gap - got.begin()) + 1;
    EXPECT_GE(before, 2048u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(before), signal.begin()));
    const auto resumed = std::find(signal.begin(), signal.end(), got[before]);
    ASSERT_NE(resumed, signal.end());
    EXPECT_GT(resumed - signal.begin(), static_cast<long>(before));
    const auto rest = std::min<std::size_t>(got.size() - before, static_cast<std::size_t>(signal.end() - resumed));
    EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(before), got.begin() + static_cast<long>(before + rest), resumed));
}

INSTANTIATE_TEST_SUITE_P(Faults, ALSAFaultTest,
                         ::testing::Values(FaultCase{"Overrun", fakesoundcard::Fault::Overrun, "overrun"},
                                           FaultCase{"Suspend", fakesoundcard::Fault::Suspend, "suspend"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ALSAInputTest, AnErrorAtEveryReadIsLoggedOnceThenCountedAtIntervals) {
    auto clock = ManualClock::installNew();
    auto lines = [](std::string_view text) {
        std::size_t n = 0;
        for (const auto& entry : Log::captured()) n += entry.message.find(text) != std::string::npos;
        return n;
    };
    auto lost = [&] {
        std::lock_guard lock(capture.mutex);
        return std::count(capture.renders.begin(), capture.renders.end(), kAudioUnitErr_NoConnection);
    };
    const std::string overrun = "overrun on \"zdcard\", recovered; the cycle's samples are lost";
    fakesoundcard::setCaptureSamples(ramp(5000));
    fakesoundcard::failCaptureFrom(3000, fakesoundcard::Fault::Overrun);
    startALSA(alsatest::fakeDevice("zdcard"), "zdcard", 256);

    ASSERT_TRUE(waitFor([&] { return lost() >= 2000; }));
    EXPECT_EQ(lines(overrun), 1u);
    EXPECT_EQ(lines("(again"), 0u);

    // Once the interval has passed, the next failure writes how often it came meanwhile.
    clock->advance(10);
    const auto before = lost();
    ASSERT_TRUE(waitFor([&] { return lost() >= before + 1000; }));
    EXPECT_EQ(lines(overrun), 2u);
    EXPECT_EQ(lines(overrun + " (again "), 1u);
    EXPECT_TRUE(Log::capturedContains(" times in 10 s)"));

    // The capture's end writes the count not yet told.
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    EXPECT_EQ(lines(overrun + " (again "), 2u);
    EXPECT_LE(lines("Audio input"), 6u);
}

TEST_F(ALSAInputTest, ADeviceThatGoesAwayStopsTheInputAndTheNextStartOpensItAfresh) {
    std::vector<std::int64_t> reasons;
    std::mutex m;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        AVAudioSessionRouteChangeNotification, nullptr, nullptr, [&](const NSNotification& n) {
            std::lock_guard lock(m);
            reasons.push_back(n.userInfo.at(std::string(AVAudioSessionRouteChangeReasonKey)).asInteger().value_or(-1));
        });
    fakesoundcard::setCaptureSamples(ramp(20000));
    fakesoundcard::failCaptureAt(3000, fakesoundcard::Fault::Disconnect);
    startALSA(alsatest::fakeDevice("zdcard"), "zdcard", 256);

    // The thread ends by itself, the device is closed, and the last cycle's render failed.
    ASSERT_TRUE(waitFor([] { return alsatest::inputThreads() == 0 && fakesoundcard::openNow() == 0; }));
    EXPECT_TRUE(Log::capturedContains("the capture device \"zdcard\" went away"));
    std::size_t cycles;
    {
        std::lock_guard lock(capture.mutex);
        cycles = capture.renders.size();
        ASSERT_FALSE(capture.renders.empty());
        EXPECT_EQ(capture.renders.back(), kAudioUnitErr_NoConnection);
    }
    {
        // Without jack controls a device that opens is a headset: it went, and the route said so.
        std::lock_guard lock(m);
        ASSERT_FALSE(reasons.empty());
        EXPECT_EQ(reasons.back(), AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(capture.renders.size(), cycles);

    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    EXPECT_EQ(fakesoundcard::opens(), 2);
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= 20000; }));
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
}

TEST_F(ALSAInputTest, AStartFailsWhenTheDeviceDoesNotOpen) {
    alsatest::useConfiguration(alsatest::fakeDevice("zdmissing", "open_error 2"), "zdmissing");
    AudioHardware::useInput(AudioHardware::Input::ALSA);
    unit = makeRecordingUnit(capture);
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_NoConnection);
    EXPECT_TRUE(Log::capturedContains("cannot open the capture device \"zdmissing\": No such file or directory"));
    EXPECT_EQ(alsatest::inputThreads(), 0);
}

TEST_F(ALSAInputTest, ARecordingGivenByHandTakesRunningUnitsToTheSimulatedInput) {
    startALSA(alsatest::fileDevice("zdfile", alsatest::writeRaw(ramp(3000))), "zdfile", 500);
    ASSERT_TRUE(waitFor([&] { return capture.sampleCount() >= 3000; }));

    AudioHardware::setPacing(AudioHardware::Pacing::AsFastAsPossible);
    const auto recording = ramp(2000, -5000);
    ASSERT_TRUE(AudioHardware::setInputSource(std::make_shared<GeneratedSampleSource>(recording)));
    EXPECT_EQ(AudioHardware::input(), AudioHardware::Input::Simulated);
    EXPECT_TRUE(Log::capturedContains("the simulated input takes over"));
    ASSERT_TRUE(AudioHardware::waitUntilInputIdle());
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);

    std::lock_guard lock(capture.mutex);
    // The recording follows whatever the file device had delivered, whole.
    auto at = std::search(capture.samples.begin(), capture.samples.end(), recording.begin(), recording.end());
    EXPECT_NE(at, capture.samples.end());
    EXPECT_TRUE(std::equal(capture.samples.begin(), capture.samples.begin() + 3000, ramp(3000).begin()));
}

// A thread that has been joined is no input thread any more, though the system may list it a while longer:
// here until another process, which traces it, collects its end.
TEST(InputThreadCountTest, AThreadThatHasBeenJoinedIsNotCountedWhileTheSystemStillListsIt) {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
    bool traced = false;
    std::thread ending([&] {
        ::pthread_setname_np(::pthread_self(), "audio-input");
        std::unique_lock lock(mutex);
        tid = ::gettid();
        changed.notify_all();
        changed.wait(lock, [&] { return traced; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return tid != 0; });
    }
    // The tracer: it traces the thread once told to, says whether it could, and collects the thread's end once
    // the test has counted.
    int go[2] = {-1, -1}, seized[2] = {-1, -1}, counted[2] = {-1, -1};
    const bool piped = ::pipe(go) == 0 && ::pipe(seized) == 0 && ::pipe(counted) == 0;
    const pid_t tracer = piped ? ::fork() : -1;
    if (tracer == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        byte = ::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) == 0 ? 'y' : 'n';
        if (::write(seized[1], &byte, 1) != 1 || byte != 'y') ::_exit(1);
        if (::read(counted[0], &byte, 1) != 1) ::_exit(1);
        int status = 0;
        ::waitpid(tid, &status, __WALL);
        ::_exit(0);
    }
    char byte = 'n';
    if (tracer > 0) {
        // Where the system lets only chosen processes trace this one.
        ::prctl(PR_SET_PTRACER, tracer, 0, 0, 0);
        if (::write(go[1], "g", 1) != 1 || ::read(seized[0], &byte, 1) != 1) byte = 'n';
    }
    const bool tracing = byte == 'y';
    EXPECT_EQ(alsatest::inputThreads(), 1);
    {
        std::lock_guard lock(mutex);
        traced = true;
        changed.notify_all();
    }
    ending.join();
    EXPECT_EQ(alsatest::inputThreads(), 0);
    if (tracing) {
        EXPECT_EQ(::write(counted[1], "c", 1), 1);
    }
    int status = 0;
    if (tracer > 0) ::waitpid(tracer, &status, 0);
    for (int fd : {go[0], go[1], seized[0], seized[1], counted[0], counted[1]})
        if (fd >= 0) ::close(fd);
    EXPECT_TRUE(tracing) << "a helper process could not trace this one";
}

}  // namespace
