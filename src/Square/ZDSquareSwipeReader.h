#pragma once
// ZDSquareSwipeReader: records the headset jack's input at 96 kHz (mono, 16-bit) through the remote
// input/output audio unit, learns the idle signal's rest and noise levels, and cuts the stream into swipes:
// a swipe runs from the first sample that stands out of the noise to the last one before a stretch of quiet.
// Each swipe of acceptable length goes to the delegate as float samples (rest level subtracted); one that
// is too short or too long is reported as an error.
//
// The audio unit's callback, the conversion, the learning, the segmentation and both delegate calls run on
// the audio input/output thread. The thresholds may be set from other threads: each is one atomic value.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "audio/AudioToolbox.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"

// Shared by the swipe reader, the swipe decoder and the card reader.
inline constexpr std::string_view ZDSquareCardReaderErrorDomain = "ZDSquareCardReaderErrorDomain";

class ZDSquareSwipeReader;

// Both operations are called on the audio thread.
class ZDSquareSwipeReaderDelegate {
public:
    virtual ~ZDSquareSwipeReaderDelegate() = default;
    // A swipe. The samples belong to the reader and are freed when the call returns.
    virtual void squareSwipeReader(ZDSquareSwipeReader& reader, const float* data, long length) = 0;
    // A swipe that was too long (code 0) or too short (code 2).
    virtual void squareSwipeReader(ZDSquareSwipeReader& reader, const NSError& error) = 0;
};

// A run of float samples: how many are held, room for how many, where.
struct ZDSquareSampleBuffer {
    std::uint32_t dataSize = 0;
    std::uint32_t memorySize = 0;
    float* data = nullptr;
};

class ZDSquareSwipeReader final : public NSObject {
public:
    enum SwipeState : int { SwipeStateIdle = 0, SwipeStateReading = 1, SwipeStateEnded = 2 };

    // Sets the audio unit up (not running). A failed set-up leaves a reader that records nothing; the
    // failing step is logged.
    ZDSquareSwipeReader();
    ~ZDSquareSwipeReader() override;

    const AudioStreamBasicDescription& audioFormat() const { return audioFormat_; }
    AudioUnit audioUnit() const { return audioUnit_; }
    int swipeState() const { return swipeState_.load(std::memory_order_relaxed); }
    std::uint32_t levelsMeasurementsCount() const { return levelsMeasurementsCount_.load(std::memory_order_relaxed); }
    // The run of quiet samples up to now; it stays at its largest value instead of wrapping to 0, which would
    // read as a loud sample and start a swipe after hours of quiet.
    std::uint32_t noiseSize() const { return noiseSize_.load(std::memory_order_relaxed); }
    void setNoiseSize(std::uint32_t samples) { noiseSize_.store(samples, std::memory_order_relaxed); }

    float noiseThreshold() const { return noiseThreshold_.load(std::memory_order_relaxed); }
    void setNoiseThreshold(float value) { noiseThreshold_.store(value, std::memory_order_relaxed); }
    float minimumSilenceDuration() const { return minimumSilenceDuration_.load(std::memory_order_relaxed); }
    void setMinimumSilenceDuration(float seconds) { minimumSilenceDuration_.store(seconds, std::memory_order_relaxed); }
    float maximumSwipeDuration() const { return maximumSwipeDuration_.load(std::memory_order_relaxed); }
    void setMaximumSwipeDuration(float seconds) { maximumSwipeDuration_.store(seconds, std::memory_order_relaxed); }
    float minimumSwipeDuration() const { return minimumSwipeDuration_.load(std::memory_order_relaxed); }
    void setMinimumSwipeDuration(float seconds) { minimumSwipeDuration_.store(seconds, std::memory_order_relaxed); }
    // The learnt rest level and noise level.
    float zeroLevel() const { return zeroLevel_.load(std::memory_order_relaxed); }
    float noiseLevel() const { return noiseLevel_.load(std::memory_order_relaxed); }

    std::shared_ptr<ZDSquareSwipeReaderDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<ZDSquareSwipeReaderDelegate>& delegate);

    OSStatus loadAudioUnit();
    OSStatus unloadAudioUnit();
    void start();
    void stop();
    // Learn the noise again from the next cycle outside a swipe; until then a sample is loud at 0.2.
    void setNeedMeasureNoiseLevel();

    // The mean of the absolute sample values into `noise`, the mean of the values into `average`; a null
    // output is skipped.
    static void findBuffer(ZDSquareSampleBuffer buffer, float* noise, float* average);
    // Converts one cycle's 16-bit samples (the list's first buffer) and segments them.
    void processAudioData(AudioBufferList* bufferList, std::uint32_t frames);

    static OSStatus recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, std::uint32_t inBusNumber,
                                      std::uint32_t inNumberFrames, AudioBufferList* ioData);

private:
    // A cycle whose samples could not be had: the swipe under way, or one that may have begun in the lost
    // cycle, is dropped whole rather than decoded from a piece.
    void dropCycle(OSStatus status);
    void fail(long code, const char* description);

    AudioStreamBasicDescription audioFormat_{};
    AudioUnit audioUnit_ = nullptr;
    ZDSquareSampleBuffer audioBuffer_;
    ZDSquareSampleBuffer swipeBuffer_;
    std::atomic<int> swipeState_{SwipeStateIdle};
    std::atomic<std::uint32_t> noiseSize_{0};
    std::atomic<std::uint32_t> levelsMeasurementsCount_{0};
    std::atomic<float> noiseThreshold_{0.01f};
    std::atomic<float> minimumSilenceDuration_{0.05f};
    std::atomic<float> maximumSwipeDuration_{3.0f};
    std::atomic<float> minimumSwipeDuration_{0.05f};
    std::atomic<float> zeroLevel_{0};
    std::atomic<float> noiseLevel_{0};
    // Audio thread only: the swipe under way lost samples and is dropped when it ends.
    bool dropping_ = false;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ZDSquareSwipeReaderDelegate> delegate_;
};
