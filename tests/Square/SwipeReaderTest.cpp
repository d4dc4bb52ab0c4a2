/*
 * Drives the swipe reader with made-up runs of 16-bit samples and checks what it cuts out of them.
 * Each test that feeds samples hands them over in cycles. The reader first learns its rest level
 * and threshold from quiet input, then judges samples as loud or quiet, and tells its delegate of
 * a finished swipe or an error. Because the reader keeps its state from one cycle to the next, the
 * order of the feeds within a test matters. Other tests arm a failing audio call and look at the
 * log the reader leaves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Square/ZDSquareSwipeReader.h"
#include "audio/AudioHardware.h"
#include "foundation/Log.h"

namespace {

// Keeps what the reader reports, in order, so a test can look at it after feeding. The samples are
// copied out of the pointer, which need not stay valid once the callback returns.
struct Recorder : ZDSquareSwipeReaderDelegate {
    std::vector<std::vector<float>> swipes;
    std::vector<NSError> errors;
    void squareSwipeReader(ZDSquareSwipeReader&, const float* data, long length) override {
        swipes.emplace_back(data, data + length);
    }
    void squareSwipeReader(ZDSquareSwipeReader&, const NSError& error) override { errors.push_back(error); }
};

// Hands the samples to the reader in cycles, as its audio callback does.
void feed(ZDSquareSwipeReader& reader, const std::vector<std::int16_t>& samples, std::size_t cycle) {
    // The last cycle takes what is left: 14801 samples in cycles of 4096 make three full ones and
    // one of 2513. Empty input makes no call, and a cycle of 0 would loop for ever.
    for (std::size_t i = 0; i < samples.size(); i += cycle) {
        const std::size_t n = std::min(cycle, samples.size() - i);
        // This copy lives for one pass only, so the buffer list must not be used after
        // processAudioData returns.
        std::vector<std::int16_t> copy(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + n));
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = 1;
        list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(n * 2);
        list.mBuffers[0].mData = copy.data();
        reader.processAudioData(&list, static_cast<std::uint32_t>(n));
    }
}

// A constant signal. The reader's full scale is 32768, so 16384 arrives as exactly 0.5.
std::vector<std::int16_t> level(std::size_t n, std::int16_t value) { return std::vector<std::int16_t>(n, value); }

class SwipeReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader = std::make_shared<ZDSquareSwipeReader>();
        recorder = std::make_shared<Recorder>();
        reader->setDelegate(recorder);
    }
    // One quiet cycle long enough to end learning: rest level 0, threshold 5 × 0.002.
    void learnSilence() {
        // All zeros have a mean magnitude of 0, yet the expected threshold is 0.01: the noise
        // level has a floor of 0.002. A failed ASSERT here leaves this helper only, and the
        // calling test goes on.
        feed(*reader, level(33000, 0), 33000);
        ASSERT_FLOAT_EQ(reader->noiseThreshold(), 0.01f);
        ASSERT_EQ(reader->levelsMeasurementsCount(), 33000u);
    }
    std::shared_ptr<ZDSquareSwipeReader> reader;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(SwipeReaderTest, SetsUpTheRemoteIOUnitForRecording) {
    const auto& f = reader->audioFormat();
    EXPECT_EQ(f.mSampleRate, 96000.0);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, 12u);
    EXPECT_EQ(f.mBytesPerPacket, 2u);
    EXPECT_EQ(f.mFramesPerPacket, 1u);
    EXPECT_EQ(f.mBytesPerFrame, 2u);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    EXPECT_EQ(f.mBitsPerChannel, 16u);

    std::uint32_t value = 0;
    // The size goes in as the room available and comes back as the bytes written, hence it is set
    // again before each query.
    std::uint32_t size = sizeof value;
    // Element 1 of a RemoteIO unit is its input side, the microphone; recording has to be enabled
    // there explicitly.
    ASSERT_EQ(AudioUnitGetProperty(reader->audioUnit(), kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1,
                                   &value, &size), noErr);
    EXPECT_EQ(value, 1u);
    size = sizeof value;
    ASSERT_EQ(AudioUnitGetProperty(reader->audioUnit(), kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output,
                                   1, &value, &size), noErr);
    EXPECT_EQ(value, 0u);
    AURenderCallbackStruct callback;
    size = sizeof callback;
    ASSERT_EQ(AudioUnitGetProperty(reader->audioUnit(), kAudioOutputUnitProperty_SetInputCallback,
                                   kAudioUnitScope_Global, 1, &callback, &size), noErr);
    EXPECT_EQ(callback.inputProc, &ZDSquareSwipeReader::recordingCallback);
    // The callback is a static function, so this pointer is its only way back to the reader
    // object.
    EXPECT_EQ(callback.inputProcRefCon, reader.get());
    EXPECT_EQ(reader->swipeState(), 0);
    EXPECT_FLOAT_EQ(reader->noiseThreshold(), 0.01f);
    EXPECT_FLOAT_EQ(reader->minimumSilenceDuration(), 0.05f);
    EXPECT_FLOAT_EQ(reader->maximumSwipeDuration(), 3.0f);
    EXPECT_FLOAT_EQ(reader->minimumSwipeDuration(), 0.05f);
    EXPECT_TRUE(Log::captured().empty());
}

// One setup step made to fail. `skip` lets that many matching calls succeed first, which is how
// the two format rows fail on the first and the second call. `callbackSet` tells whether the input
// callback was already installed when the setup stopped.
struct SetupFailure {
    const char* name;
    AudioHardware::Call call;
    unsigned skip;
    const char* line;
    bool callbackSet;
};

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const SetupFailure& c, std::ostream* os) { *os << c.name; }

class SwipeReaderSetupTest : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(SwipeReaderSetupTest, AFailedStepIsLoggedAndEndsTheSetup) {
    const auto& c = GetParam();
    // Armed before the reader is built, because the constructor runs the setup.
    AudioHardware::failCall(c.call, -1, c.skip);
    auto reader = std::make_shared<ZDSquareSwipeReader>();
    auto entries = Log::captured();
    // Exactly one line: the setup stops at the failing step, and no later step logs a failure of
    // its own.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, c.line);
    EXPECT_EQ(entries[0].level, LogLevel::Error);

    // Zeroed first, since the query's status is ignored and a query that writes nothing must read
    // as no callback.
    AURenderCallbackStruct callback{};
    std::uint32_t size = sizeof callback;
    AudioUnitGetProperty(reader->audioUnit(), kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                         &callback, &size);
    EXPECT_EQ(callback.inputProc != nullptr, c.callbackSet);

    // The reader remains; it just cannot record.
    reader->start();
    EXPECT_TRUE(Log::capturedContains("Failed to start audio unit"));
}

// The rows follow the order of the setup, so `callbackSet` turns true once, after the callback
// row. GoogleTest wants the generated names unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    SwipeReaderSetup, SwipeReaderSetupTest,
    ::testing::Values(
        SetupFailure{"Instance", AudioHardware::Call::ComponentInstanceNew, 0, "Failed to create audio component instance", false},
        SetupFailure{"EnableIO", AudioHardware::Call::SetEnableIO, 0, "Failed to enable IO for recording", false},
        SetupFailure{"InputFormat", AudioHardware::Call::SetStreamFormat, 0, "Failed to set recording format", false},
        SetupFailure{"OutputFormat", AudioHardware::Call::SetStreamFormat, 1, "Failed to set recording format", false},
        SetupFailure{"Callback", AudioHardware::Call::SetInputCallback, 0, "Failed to set input callback", false},
        SetupFailure{"BufferAllocation", AudioHardware::Call::SetShouldAllocateBuffer, 0,
                     "Failed to disable internal buffer allocation", true},
        SetupFailure{"Initialize", AudioHardware::Call::Initialize, 0, "Failed final unit init", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failure is armed right before the call it should hit. Starting and stopping only log it,
// while unloading also hands the status back.
TEST(SwipeReaderUnit, StartStopAndUnloadFailuresAreLogged) {
    auto reader = std::make_shared<ZDSquareSwipeReader>();
    AudioHardware::failCall(AudioHardware::Call::OutputUnitStart, -1);
    reader->start();
    EXPECT_TRUE(Log::capturedContains("Failed to start audio unit"));
    AudioHardware::failCall(AudioHardware::Call::OutputUnitStop, -1);
    reader->stop();
    EXPECT_TRUE(Log::capturedContains("Failed to stop audio unit"));
    AudioHardware::failCall(AudioHardware::Call::Uninitialize, -1);
    EXPECT_EQ(reader->unloadAudioUnit(), -1);
    EXPECT_TRUE(Log::capturedContains("Failed to unload audio unit"));
}

TEST_F(SwipeReaderTest, FindBufferAveragesValuesAndMagnitudes) {
    float samples[] = {0.5f, -0.25f, 0.25f, -0.5f};
    ZDSquareSampleBuffer b{4, 4, samples};
    // Neither expected result is -1, so an output that was not written fails the check.
    float noise = -1, average = -1;
    ZDSquareSwipeReader::findBuffer(b, &noise, &average);
    // (0.5 + 0.25 + 0.25 + 0.5) / 4 = 0.375, whereas the signed values cancel out to 0.
    EXPECT_FLOAT_EQ(noise, 0.375f);
    EXPECT_FLOAT_EQ(average, 0.0f);
    ZDSquareSwipeReader::findBuffer(b, nullptr, &average);  // a missing output is skipped
    ZDSquareSwipeReader::findBuffer(b, &noise, nullptr);
}

// A loud run followed by a quiet one, and what must come of it. At 96 kHz the limits of 0.05 s and
// 3 s are 4800 and 288000 samples.
struct Boundary {
    const char* name;
    std::size_t loud;
    std::size_t quiet;
    long swipeLength;  // -1: none delivered
    long errorCode;    // -1: none
};

void PrintTo(const Boundary& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from Test, so the parameter comes in through WithParamInterface.
class SwipeBoundaryTest : public SwipeReaderTest, public ::testing::WithParamInterface<Boundary> {};

TEST_P(SwipeBoundaryTest, CountsDurationsInSamples) {
    const auto& c = GetParam();
    learnSilence();
    // Both passes share one reader, so the second starts from the state the first left behind.
    // Neither cycle size divides 4801, which puts the end of a swipe in the middle of a cycle.
    for (std::size_t cycle : {1000u, 4096u}) {
        recorder->swipes.clear();
        recorder->errors.clear();
        std::vector<std::int16_t> s = level(c.loud, 16384);
        s.resize(c.loud + c.quiet, 0);
        feed(*reader, s, cycle);
        if (c.swipeLength >= 0) {
            ASSERT_EQ(recorder->swipes.size(), 1u) << "cycle " << cycle;
            // The quiet that ended the swipe is not part of what is delivered.
            EXPECT_EQ(static_cast<long>(recorder->swipes[0].size()), c.swipeLength);
            EXPECT_TRUE(std::all_of(recorder->swipes[0].begin(), recorder->swipes[0].end(), [](float x) { return x == 0.5f; }));
        } else {
            EXPECT_TRUE(recorder->swipes.empty()) << "cycle " << cycle;
        }
        if (c.errorCode >= 0) {
            ASSERT_EQ(recorder->errors.size(), 1u) << "cycle " << cycle;
            EXPECT_EQ(recorder->errors[0].domain, "ZDSquareCardReaderErrorDomain");
            EXPECT_EQ(recorder->errors[0].code, c.errorCode);
            EXPECT_EQ(recorder->errors[0].localizedDescription(),
                      c.errorCode == 0 ? "Swipe is exceeded required duration (maximum)"
                                       : "Swipe is exceeded required duration (minimum)");
            EXPECT_EQ(recorder->errors[0].userInfo.size(), 1u);
        } else {
            EXPECT_TRUE(recorder->errors.empty()) << "cycle " << cycle;
        }
        if (c.errorCode == 0) {
            // Too long: the buffer is dropped and learning starts again.
            EXPECT_EQ(reader->swipeState(), 0);
            EXPECT_FLOAT_EQ(reader->noiseThreshold(), 0.2f);
            // The rows with this error feed 288000 samples in total and reach the limit on the
            // last one. No cycle follows that could be measured, so the count still reads 0.
            EXPECT_EQ(reader->levelsMeasurementsCount(), 0u);
            learnSilence();
        } else if (c.swipeLength < 0 && c.errorCode < 0) {
            // Still under way: one more quiet sample ends it.
            EXPECT_EQ(reader->swipeState(), 1);
            // This is quiet sample 4801; the end needs more than 4800 in a row.
            feed(*reader, level(1, 0), 1);
            ASSERT_EQ(recorder->swipes.size(), 1u);
            EXPECT_EQ(recorder->swipes[0].size(), c.loud);
        } else {
            // A delivered swipe and one that was too short both leave the reader in state 2.
            EXPECT_EQ(reader->swipeState(), 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    SwipeLimits, SwipeBoundaryTest,
    ::testing::Values(Boundary{"Quiet4800DoesNotEnd", 10000, 4800, -1, -1},
                      Boundary{"Quiet4801Ends", 10000, 4801, 10000, -1},
                      Boundary{"Swipe4800IsTooShort", 4800, 4801, -1, 2},
                      Boundary{"Swipe4801IsDelivered", 4801, 4801, 4801, -1},
                      Boundary{"OneLoudSampleIsTooShort", 1, 4801, -1, 2},
                      // The ending quiet counts towards the maximum until it is cut off.
                      Boundary{"Swipe283198IsDelivered", 283198, 4801, 283198, -1},
                      Boundary{"Swipe283199ReachesTheMaximum", 283199, 4801, -1, 0},
                      Boundary{"Loud288000IsTooLong", 288000, 0, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// resize gives the total length, so the parts are 3000 loud, 4000 quiet, 2000 loud at -0.5 and
// 4801 quiet. The delivered 9000 samples span both loud parts and the gap, in which index 5000
// lies.
TEST_F(SwipeReaderTest, QuietStretchesInsideASwipeStayInIt) {
    learnSilence();
    std::vector<std::int16_t> s = level(3000, 16384);
    s.resize(7000, 0);  // 4000 quiet: not the end
    s.resize(9000, -16384);
    s.resize(9000 + 4801, 0);
    feed(*reader, s, 512);
    ASSERT_EQ(recorder->swipes.size(), 1u);
    EXPECT_EQ(recorder->swipes[0].size(), 9000u);
    EXPECT_EQ(recorder->swipes[0][5000], 0.0f);
}

TEST_F(SwipeReaderTest, HoursOfQuietNeverReadAsASwipe) {
    learnSilence();
    // About twelve hours of quiet at 96 kHz bring the count to its largest value; more quiet keeps it there
    // rather than wrapping to 0, which would read as a loud sample.
    reader->setNoiseSize(std::numeric_limits<std::uint32_t>::max() - 10);
    feed(*reader, level(20000, 0), 4096);
    EXPECT_EQ(reader->noiseSize(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_NE(reader->swipeState(), 1);
    EXPECT_TRUE(recorder->swipes.empty());
    EXPECT_TRUE(recorder->errors.empty());
    // A swipe after that is read as usual.
    std::vector<std::int16_t> s = level(6000, 16384);
    s.resize(6000 + 4801, 0);
    feed(*reader, s, 4096);
    ASSERT_EQ(recorder->swipes.size(), 1u);
    EXPECT_EQ(recorder->swipes[0].size(), 6000u);
}

TEST_F(SwipeReaderTest, FirstCycleIsMeasuredBeforeItsSamplesAreJudged) {
    // Idle noise of ±0.004 puts the threshold near 0.02, so 0.015 (loud at the initial 0.01) is quiet.
    std::vector<std::int16_t> s(2000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? 131 : -131;
    // The sample replaces a -131, which moves the mean by 623 / 2000 / 32768, about 0.0000095.
    // That is just inside the tolerance on the rest level below.
    s[1000] = 492;
    feed(*reader, s, s.size());
    EXPECT_EQ(reader->swipeState(), 0);
    EXPECT_NEAR(reader->noiseThreshold(), 0.02f, 0.0002f);
    EXPECT_NEAR(reader->zeroLevel(), 0.0f, 0.00001f);
}

TEST_F(SwipeReaderTest, LastCycleMeasuredBeforeTheCountPassesSetsTheLevels) {
    // Cycles of 10 000 samples at rest levels 100, 200, ... : the fourth starts at 30 000 measured, the
    // fifth at 40 000 is not measured any more.
    for (int k = 1; k <= 5; ++k) feed(*reader, level(10000, static_cast<std::int16_t>(100 * k)), 10000);
    // The mean sums in single precision: close to, not exactly, 400 / 32768.
    EXPECT_NEAR(reader->zeroLevel(), 400 / 32768.0f, 1e-6f);
    EXPECT_FLOAT_EQ(reader->noiseLevel(), 400 / 32768.0f);
    EXPECT_FLOAT_EQ(reader->noiseThreshold(), 5 * (400 / 32768.0f));
    EXPECT_EQ(reader->levelsMeasurementsCount(), 40000u);
}

TEST_F(SwipeReaderTest, NoLearningWhileASwipeIsUnderWay) {
    learnSilence();
    feed(*reader, level(1000, 16384), 1000);
    reader->setNeedMeasureNoiseLevel();  // e.g. a route change during the swipe
    // The threshold jumps to 0.2 at once, and the swipe at 0.5 stays above it.
    EXPECT_FLOAT_EQ(reader->noiseThreshold(), 0.2f);
    feed(*reader, level(2000, 16384), 1000);
    // Measuring here would take the swipe's own 0.5 as the rest level and flatten the samples that
    // follow.
    EXPECT_FLOAT_EQ(reader->zeroLevel(), 0.0f);
    EXPECT_EQ(reader->levelsMeasurementsCount(), 0u);
    feed(*reader, level(3000, 16384), 1000);
    EXPECT_FLOAT_EQ(reader->zeroLevel(), 0.0f);
    EXPECT_EQ(reader->levelsMeasurementsCount(), 0u);
    feed(*reader, level(4801, 0), 1000);
    ASSERT_EQ(recorder->swipes.size(), 1u);
    // 1000 + 2000 + 3000 loud samples: the request to learn again neither splits nor shortens the
    // swipe.
    EXPECT_EQ(recorder->swipes[0].size(), 6000u);
    // The next cycle outside a swipe measures again.
    feed(*reader, level(1000, 0), 1000);
    EXPECT_EQ(reader->levelsMeasurementsCount(), 1000u);
    EXPECT_FLOAT_EQ(reader->noiseThreshold(), 0.01f);
}

TEST_F(SwipeReaderTest, ASampleExactlyAtTheThresholdIsLoud) {
    learnSilence();
    // Set after learning, because a measured cycle would overwrite it.
    reader->setNoiseThreshold(0.5f);
    // 16383 / 32768 is just under 0.5 and so still quiet.
    feed(*reader, level(10, 16383), 10);
    EXPECT_EQ(reader->swipeState(), 0);
    for (std::int16_t edge : {std::int16_t(16384), std::int16_t(-16384)}) {
        std::vector<std::int16_t> s = level(5000, 0);
        s[0] = edge;
        // One loud sample and 4999 quiet ones are enough to end the swipe within this cycle.
        // Errors add up over the two passes, hence 1 and then 2.
        feed(*reader, s, 5000);
        ASSERT_EQ(recorder->errors.size(), edge > 0 ? 1u : 2u);  // one loud sample: too short
        EXPECT_EQ(recorder->errors.back().code, 2);
    }
}

TEST_F(SwipeReaderTest, RestLevelIsTakenOffTheSwipe) {
    // Rest at about 0.1. The noise level is measured before the rest level is taken off, so the
    // threshold is about 0.5.
    feed(*reader, level(33000, 3277), 33000);
    EXPECT_NEAR(reader->zeroLevel(), 0.1f, 0.0001f);
    EXPECT_NEAR(reader->noiseThreshold(), 0.5f, 0.0005f);
    // 27277 still fits in 16 bits. Less the rest level it is about 0.73, above the threshold of
    // 0.5.
    std::vector<std::int16_t> s = level(5000, 3277 + 24000);
    s.resize(5000 + 4801, 3277);
    feed(*reader, s, 1024);
    ASSERT_EQ(recorder->swipes.size(), 1u);
    EXPECT_NEAR(recorder->swipes[0][0], 24000 / 32768.0f, 0.0001f);
}

}  // namespace
