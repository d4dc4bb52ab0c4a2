/*
 * Drives the audio unit interface the way a recording client would, with generated samples,
 * silence or a sound file in place of a microphone. The usual path is to make a unit that records
 * into a Capture, choose the cycle size and the source, start the unit, wait until the input is
 * idle, and then compare what the callback stored. The callback runs on another thread, so results
 * are read under the capture's mutex. Pacing, cycle size and source are set on AudioHardware and
 * not on the unit. Other tests cover refused formats and files, failing renders, and stopping from
 * outside or inside the callback.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/AudioHardware.h"
#include "audio/AudioSampleSource.h"
#include "audio/SndfileLibrary.h"
#include "foundation/Log.h"
#include "audio/AudioToolbox.h"
#include "RecordingUnit.h"
#include "testing/TestSupport.h"

namespace {

// Runs from -15000 up to 14999 and then starts over. The first 15000 samples are all negative, so
// in the short signals used here a real sample cannot be mistaken for zero padding. The
// subtraction is unsigned and wraps below 15000; narrowing to 16 bits brings back the negative
// value, so index 0 gives -15000.
std::vector<std::int16_t> centredRamp(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 30000 - 15000);
    return s;
}

// Writes a 96 kHz 16-bit WAV file of interleaved samples; false when it cannot.
bool writeWAV(const std::string& path, int channels, const std::vector<std::int16_t>& interleaved) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = 96000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // Counts frames, not samples: 1400 interleaved samples in 2 channels are 700 frames.
    sf_writef_short(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    // Closing completes the file, so it must happen before a test reads it back.
    sf_close(f);
    return true;
}

class AudioUnitTest : public ::testing::Test {
protected:
    // Runs before each test, which also undoes the real-time pacing that one of them chooses.
    void SetUp() override { AudioHardware::setPacing(AudioHardware::Pacing::AsFastAsPossible); }
};

TEST_F(AudioUnitTest, FindsOnlyTheRemoteIOComponent) {
    AudioComponentDescription remote{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO, kAudioUnitManufacturer_Apple, 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &remote);
    ASSERT_NE(c, nullptr);
    // The search goes on after the component just found, so null here shows there is no second
    // match.
    EXPECT_EQ(AudioComponentFindNext(c, &remote), nullptr);
    AudioComponentDescription other = remote;
    other.componentSubType = fourCharCode("vpio");
    EXPECT_EQ(AudioComponentFindNext(nullptr, &other), nullptr);
}

TEST_F(AudioUnitTest, DeliversTheSourceInCyclesOnTheIOThread) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    const auto signal = centredRamp(1050);
    AudioHardware::setFramesPerCycle(100);
    ASSERT_TRUE(AudioHardware::setInputSource(std::make_shared<GeneratedSampleSource>(signal)));
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    ASSERT_TRUE(AudioHardware::waitUntilInputIdle());
    EXPECT_EQ(AudioOutputUnitStop(unit), noErr);

    std::lock_guard lock(capture.mutex);
    // 1050 samples in cycles of 100 make ten full cycles and one with the last 50 samples. That
    // last one is still delivered whole, filled up with 50 zeros, hence 11 cycles and 1100
    // samples.
    ASSERT_EQ(capture.frames.size(), 11u);
    ASSERT_EQ(capture.samples.size(), 1100u);
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), capture.samples.begin()));
    EXPECT_TRUE(std::all_of(capture.samples.begin() + 1050, capture.samples.end(), [](std::int16_t s) { return s == 0; }));
    for (std::size_t i = 0; i < capture.frames.size(); ++i) {
        EXPECT_EQ(capture.frames[i], 100u);
        EXPECT_EQ(capture.renders[i], noErr);
        EXPECT_NE(capture.threads[i], std::this_thread::get_id());
        // Sample times are compared as differences, so the test does not depend on where the count
        // begins.
        if (i > 0) {
            EXPECT_EQ(capture.sampleTimes[i] - capture.sampleTimes[i - 1], 100.0);
        }
    }
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

TEST_F(AudioUnitTest, ReadsTheFirstChannelOfASoundFile) {
    const std::string path = zdtest::makeTempFolder("wav") + "/stereo.wav";
    std::vector<std::int16_t> interleaved;
    for (int i = 0; i < 700; ++i) {
        // The first channel is never negative and the second always is (0 and -1, then 1 and -2),
        // so a swapped or mixed channel shows up at the first frame.
        interleaved.push_back(static_cast<std::int16_t>(i));
        interleaved.push_back(static_cast<std::int16_t>(-i - 1));
    }
    ASSERT_TRUE(writeWAV(path, 2, interleaved));

    NSError error;
    auto source = WAVFileSampleSource::open(path, &error);
    ASSERT_TRUE(source) << error.description();
    EXPECT_EQ(source->channels(), 2);
    EXPECT_EQ(source->frames(), 700);
    EXPECT_EQ(source->sampleRate(), 96000.0);

    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    AudioHardware::setFramesPerCycle(256);
    ASSERT_TRUE(AudioHardware::setInputSource(source));
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    ASSERT_TRUE(AudioHardware::waitUntilInputIdle());
    AudioComponentInstanceDispose(unit);
    std::lock_guard lock(capture.mutex);
    // 700 frames need three cycles of 256, which is 768 samples; the last 68 are padding and are
    // not compared.
    ASSERT_EQ(capture.samples.size(), 768u);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(capture.samples[static_cast<std::size_t>(i)], i);
    std::int16_t out[4];
    // The unit has read this same source object to its end, so nothing is left for a direct read.
    EXPECT_EQ(source->read(out, 4), 0u);  // ended for good
}

TEST_F(AudioUnitTest, RefusesUnreadableFilesAndOtherRates) {
    NSError error;
    EXPECT_FALSE(WAVFileSampleSource::open(zdtest::sandboxHome() + "/missing.wav", &error));
    EXPECT_EQ(error.domain, "AudioSampleSourceErrorDomain");
    // This file exists but holds no audio, unlike the missing one above. It is opened without an
    // error object, which is optional.
    const std::string junk = zdtest::makeTempFolder("wav") + "/junk.wav";
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a sound file at all", f);
    std::fclose(f);
    EXPECT_FALSE(WAVFileSampleSource::open(junk));

    // The two sources differ only in the rate given, so the refusal is down to 44100; the default
    // rate is accepted.
    EXPECT_FALSE(AudioHardware::setInputSource(std::make_shared<SilenceSampleSource>(100, 44100.0)));
    EXPECT_TRUE(AudioHardware::setInputSource(std::make_shared<SilenceSampleSource>(100)));
}

// libsndfile is opened at the first sound file; without it a file cannot be read, which is said once, and the
// input goes on with what it is given otherwise.
TEST_F(AudioUnitTest, WithoutTheSoundFileLibraryFilesAreRefusedWithOneLine) {
    const std::string path = zdtest::makeTempFolder("wav") + "/quiet.wav";
    // The file itself is sound, and it is opened successfully at the end, so the refusals in
    // between come from the library alone.
    ASSERT_TRUE(writeWAV(path, 1, std::vector<std::int16_t>(300, 7)));

    Log::clearCaptured();
    // Replaces the library names to try with one that cannot be found, so the next open meets a
    // failed load.
    reopenSndfileLibraryForTesting({"libzd-no-such-sndfile.so.1"});
    NSError error;
    EXPECT_FALSE(WAVFileSampleSource::open(path, &error));
    EXPECT_EQ(error.domain, "AudioSampleSourceErrorDomain");
    EXPECT_NE(error.description().find("libsndfile cannot be opened"), std::string::npos) << error.description();
    // The second attempt fails as well but must not log again; the count below covers both
    // attempts.
    EXPECT_FALSE(WAVFileSampleSource::open(path));
    int lines = 0;
    for (const auto& entry : Log::captured())
        if (entry.message.find("libsndfile cannot be opened") != std::string::npos &&
            entry.message.find("libzd-no-such-sndfile.so.1") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(AudioHardware::setInputSource(std::make_shared<SilenceSampleSource>(100)));

    // Without arguments the usual library is used again, for the rest of this test and for the
    // tests after it.
    reopenSndfileLibraryForTesting();
    auto source = WAVFileSampleSource::open(path, &error);
    ASSERT_TRUE(source) << error.description();
    std::int16_t out[400];
    // Asking for more than the file holds gives a short count, 300 of 400, and not a failure.
    EXPECT_EQ(source->read(out, 400), 300u);
    EXPECT_EQ(out[299], 7);
}

TEST_F(AudioUnitTest, AcceptsOnlyItsOwnStreamFormat) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    // Each entry spoils one property of a format that is otherwise accepted. The loop starts from
    // a fresh format16() every time, so a refusal can be put down to that one change.
    std::vector<std::function<void(AudioStreamBasicDescription&)>> changes = {
        [](auto& f) { f.mSampleRate = 44100; },
        [](auto& f) { f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked; },
        [](auto& f) { f.mChannelsPerFrame = 2; },
        [](auto& f) { f.mBitsPerChannel = 24; },
        [](auto& f) { f.mFormatID = fourCharCode("aac "); },
    };
    for (auto& change : changes) {
        auto f = format16();
        change(f);
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, &f, sizeof f),
                  kAudioUnitErr_FormatNotSupported);
    }
    // The format is valid from here on, so the three errors that follow are about the scope, the
    // element and the property number.
    auto f = format16();
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &f, sizeof f),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 2, &f, sizeof f),
              kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitSetProperty(unit, 9999, kAudioUnitScope_Global, 0, &f, sizeof f), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // A disposed unit is no unit.
    EXPECT_EQ(AudioUnitInitialize(unit), kAudio_ParamError);
}

TEST_F(AudioUnitTest, RendersOnlyInsideTheCallbackAndStartsOnlyInitialised) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    std::int16_t memory[16];
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // One channel with room for 16 samples, 32 bytes, which is just what the render call asks for.
    // The refusal is therefore about being outside the callback and not about the buffer.
    list.mBuffers[0] = {1, sizeof memory, memory};
    AudioTimeStamp stamp;
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(AudioUnitRender(unit, &flags, &stamp, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
    // makeRecordingUnit hands over an initialised unit, so that has to be undone before the start
    // can be refused.
    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
    AudioComponentInstanceDispose(unit);
}

TEST_F(AudioUnitTest, AFailedRenderLeavesTheBufferAlone) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    AudioHardware::setFramesPerCycle(10);
    // Lets one render pass and makes the next return -42. With 30 samples in cycles of 10 the
    // results are good, failed, good, and only the two good cycles add samples, 20 in all.
    AudioHardware::failCall(AudioHardware::Call::Render, -42, 1);
    ASSERT_TRUE(AudioHardware::setInputSource(std::make_shared<GeneratedSampleSource>(centredRamp(30))));
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    ASSERT_TRUE(AudioHardware::waitUntilInputIdle());
    AudioComponentInstanceDispose(unit);
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.renders, (std::vector<OSStatus>{noErr, -42, noErr}));
    EXPECT_EQ(capture.samples.size(), 20u);
}

TEST_F(AudioUnitTest, StopWaitsForARunningCallback) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    std::atomic<bool> inside{false};
    std::atomic<bool> entered{false};
    capture.onCycle = [&](Capture&) {
        // exchange returns the old value, so only the first cycle goes on to sleep; later ones
        // return at once.
        if (entered.exchange(true)) return;
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        inside = false;
    };
    // Without a length the silence does not run out, so cycles end because of the stop and not for
    // want of input.
    ASSERT_TRUE(AudioHardware::setInputSource(std::make_shared<SilenceSampleSource>(std::nullopt)));
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    while (!entered) std::this_thread::yield();
    ASSERT_EQ(AudioOutputUnitStop(unit), noErr);
    // The first callback sleeps for 100 ms with the flag set. Finding it cleared right after the
    // stop means the stop did not return in the middle of that callback.
    EXPECT_FALSE(inside.load());
    std::size_t cycles;
    {
        // The lock is given up before the pause, so that a stray cycle could still record itself
        // and be noticed in the second count.
        std::lock_guard lock(capture.mutex);
        cycles = capture.frames.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.frames.size(), cycles);
    AudioComponentInstanceDispose(unit);
}

TEST_F(AudioUnitTest, ACallbackMayStopAndDisposeItsOwnUnit) {
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    capture.onCycle = [&](Capture& c) {
        // The current cycle is already counted when this runs, so it acts in the third one. It
        // stops the unit from the unit's own callback, where waiting for that callback to finish
        // would never end.
        if (c.frames.size() == 3) {
            EXPECT_EQ(AudioOutputUnitStop(c.unit), noErr);
            EXPECT_EQ(AudioComponentInstanceDispose(c.unit), noErr);
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }
    };
    AudioHardware::setFramesPerCycle(10);
    ASSERT_TRUE(AudioHardware::setInputSource(std::make_shared<GeneratedSampleSource>(centredRamp(1000))));
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    std::unique_lock lock(m);
    // The predicate also covers a callback that finished before this wait began; the time limit
    // turns a deadlock into a failed test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    lock.unlock();
    // The rest of the source is never read: no unit runs.
    EXPECT_FALSE(AudioHardware::waitUntilInputIdle(0.2));
    std::lock_guard captured(capture.mutex);
    // Three cycles of 10 took 30 of the 1000 samples. The unit is not disposed here, as its
    // callback has done so.
    EXPECT_EQ(capture.frames.size(), 3u);
}

TEST_F(AudioUnitTest, RealTimePacingDeliversSilenceWithoutASource) {
    AudioHardware::setPacing(AudioHardware::Pacing::RealTime);
    // At 96 kHz, 960 frames last 0.01 s, so the ten periods between eleven cycles give the 0.1 s
    // bound checked below, less 2 ms of tolerance.
    AudioHardware::setFramesPerCycle(960);  // 10 ms
    Capture capture;
    AudioUnit unit = makeRecordingUnit(capture);
    // Taken before the start, so the measured time cannot come out shorter than the cycles took.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(AudioOutputUnitStart(unit), noErr);
    // Polls for about 2.5 s at least before giving up, 500 rounds of 5 ms. The lock is held only
    // for the look at the count, so the callback can record during the sleep.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(capture.mutex);
            if (capture.frames.size() >= 11) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    AudioComponentInstanceDispose(unit);
    std::lock_guard lock(capture.mutex);
    ASSERT_GE(capture.frames.size(), 11u);
    // Never faster than the hardware: eleven cycles take at least ten cycle periods.
    EXPECT_GE(elapsed, 0.1 - 0.002);
    EXPECT_TRUE(std::all_of(capture.samples.begin(), capture.samples.end(), [](std::int16_t s) { return s == 0; }));
}

}  // namespace
