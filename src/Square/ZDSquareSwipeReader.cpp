/*
 * Captures microphone samples through an audio unit and cuts them into swipes. In each cycle
 * recordingCallback renders the samples into its own memory, and processAudioData converts them to
 * floats, measures the noise while that is still wanted, then walks sample by sample through the
 * states Idle, Reading and Ended. A finished swipe goes to the delegate on the same thread. The
 * two sample buffers and dropping_ have no lock: they belong to the audio thread while the unit
 * runs, whereas the levels and limits are atomics that other threads may set.
 */
#include "Square/ZDSquareSwipeReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "foundation/Log.h"

namespace {

// About 0.34 seconds at 96 kHz. The count is compared before a cycle is added, so with cycles of
// 1024 frames 33 of them are measured.
constexpr std::uint32_t kLevelsMeasurementSamples = 32768;
// Keeps the threshold above zero: on pure digital silence a threshold of 0 would make every sample
// count as loud.
constexpr float kMinimumNoiseLevel = 0.002f;
constexpr float kNoiseThresholdFactor = 5;
constexpr float kUnlearntNoiseThreshold = 0.2f;

AudioStreamBasicDescription recordingFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = 96000.0;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;  // 12
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    f.mReserved = 0;
    return f;
}

// Resetting the sizes together with the pointer makes a second call harmless and lets the next
// realloc start from null like a malloc.
void freeBuffer(ZDSquareSampleBuffer& buffer) {
    std::free(buffer.data);
    buffer = ZDSquareSampleBuffer{};
}

}  // namespace

ZDSquareSwipeReader::ZDSquareSwipeReader() {
    audioFormat_ = recordingFormat();
    loadAudioUnit();  // a failure shows only as the failing step's log line
    freeBuffer(swipeBuffer_);
}

ZDSquareSwipeReader::~ZDSquareSwipeReader() {
    // The unit goes first, so that no callback can still be filling the swipe buffer when it is
    // freed.
    unloadAudioUnit();
    if (swipeBuffer_.data) freeBuffer(swipeBuffer_);
}

// Returns an owning pointer, so the delegate outlives the call made on it, and that call runs
// without the mutex held. A delegate may therefore call setDelegate from inside its callback.
std::shared_ptr<ZDSquareSwipeReaderDelegate> ZDSquareSwipeReader::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void ZDSquareSwipeReader::setDelegate(const std::weak_ptr<ZDSquareSwipeReaderDelegate>& delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

// Each property is set before AudioUnitInitialize. A failing step returns at once and keeps
// whatever was created in audioUnit_, which unloadAudioUnit later disposes of.
OSStatus ZDSquareSwipeReader::loadAudioUnit() {
    if (audioUnit_) unloadAudioUnit();  // set up afresh rather than leak the old unit

    AudioComponentDescription description;
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = kAudioUnitSubType_RemoteIO;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;
    description.componentFlags = 0;
    description.componentFlagsMask = 0;
    AudioComponent component = AudioComponentFindNext(nullptr, &description);
    OSStatus status = component ? AudioComponentInstanceNew(component, &audioUnit_) : kAudio_ParamError;
    if (status != noErr) {
        ZDLogError("Failed to create audio component instance");
        return status;
    }

    // Element 1 of the remote input/output unit is the microphone side, and its input is off by
    // default.
    const std::uint32_t enable = 1;
    status = AudioUnitSetProperty(audioUnit_, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &enable,
                                  sizeof enable);
    if (status != noErr) {
        ZDLogError("Failed to enable IO for recording");
        return status;
    }

    audioFormat_ = recordingFormat();
    status = AudioUnitSetProperty(audioUnit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &audioFormat_,
                                  sizeof audioFormat_);
    if (status != noErr) {
        ZDLogError("Failed to set recording format");
        return status;
    }
    // The output scope of element 1 is where the unit hands recorded samples over, so this call
    // decides the format recordingCallback receives.
    status = AudioUnitSetProperty(audioUnit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1,
                                  &audioFormat_, sizeof audioFormat_);
    if (status != noErr) {
        ZDLogError("Failed to set recording format");
        return status;
    }

    AURenderCallbackStruct callback;
    callback.inputProc = &ZDSquareSwipeReader::recordingCallback;
    callback.inputProcRefCon = this;
    status = AudioUnitSetProperty(audioUnit_, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 1,
                                  &callback, sizeof callback);
    if (status != noErr) {
        ZDLogError("Failed to set input callback");
        return status;
    }

    // The unit needs no buffer of its own because recordingCallback passes its own memory to
    // AudioUnitRender.
    const std::uint32_t allocate = 0;
    status = AudioUnitSetProperty(audioUnit_, kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitScope_Output, 1,
                                  &allocate, sizeof allocate);
    if (status != noErr) {
        ZDLogError("Failed to disable internal buffer allocation");
        return status;
    }

    freeBuffer(audioBuffer_);
    levelsMeasurementsCount_.store(0, std::memory_order_relaxed);
    status = AudioUnitInitialize(audioUnit_);
    if (status != noErr) {
        ZDLogError("Failed final unit init");
        return status;
    }
    return noErr;
}

OSStatus ZDSquareSwipeReader::unloadAudioUnit() {
    OSStatus status = noErr;
    if (audioUnit_) {
        status = AudioUnitUninitialize(audioUnit_);
        if (status != noErr) ZDLogError("Failed to unload audio unit");
        // Disposing also stops the unit; no callback runs after this.
        AudioComponentInstanceDispose(audioUnit_);
        audioUnit_ = nullptr;
    }
    // Freed only after the unit is disposed of, since a running callback writes to this buffer.
    freeBuffer(audioBuffer_);
    return status;
}

void ZDSquareSwipeReader::start() {
    if (AudioOutputUnitStart(audioUnit_) != noErr) ZDLogError("Failed to start audio unit");
}

void ZDSquareSwipeReader::stop() {
    if (AudioOutputUnitStop(audioUnit_) != noErr) ZDLogError("Failed to stop audio unit");
}

// A zero count makes processAudioData measure again, but only outside a swipe, so a swipe under
// way is finished with the threshold of 0.2. The old rest and noise levels stay readable until
// then.
void ZDSquareSwipeReader::setNeedMeasureNoiseLevel() {
    noiseThreshold_.store(kUnlearntNoiseThreshold, std::memory_order_relaxed);
    levelsMeasurementsCount_.store(0, std::memory_order_relaxed);
}

// The noise is measured around zero, not around the average: samples -0.01 and 0.03 give noise
// 0.02 and average 0.01. An empty buffer gives 0 for both.
void ZDSquareSwipeReader::findBuffer(ZDSquareSampleBuffer buffer, float* noise, float* average) {
    double absoluteMean = 0;
    float mean = 0;
    const std::uint32_t count = buffer.dataSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float x = buffer.data[i];
        absoluteMean += std::fabs(x) / static_cast<double>(count);
        mean += x / static_cast<float>(count);
    }
    if (noise) *noise = static_cast<float>(absoluteMean);
    if (average) *average = mean;
}

OSStatus ZDSquareSwipeReader::recordingCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                                const AudioTimeStamp* inTimeStamp, std::uint32_t inBusNumber,
                                                std::uint32_t inNumberFrames, AudioBufferList* ioData) {
    (void)ioData;
    auto* raw = static_cast<ZDSquareSwipeReader*>(inRefCon);
    // Keeps the reader for the length of the cycle; one that is being destroyed takes no more cycles.
    auto reader = std::static_pointer_cast<ZDSquareSwipeReader>(raw->weak_from_this().lock());
    if (!reader) return noErr;

    // Allocation must not throw, because an exception must not escape into the audio unit that
    // called. Failure becomes a lost cycle instead.
    std::unique_ptr<std::int16_t[]> memory(new (std::nothrow) std::int16_t[inNumberFrames ? inNumberFrames : 1]);
    if (!memory) {
        reader->dropCycle(kAudio_ParamError);
        return noErr;
    }
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 1;
    list.mBuffers[0].mDataByteSize = inNumberFrames * 2;
    list.mBuffers[0].mData = memory.get();
    OSStatus status =
        AudioUnitRender(reader->audioUnit_, ioActionFlags, inTimeStamp, inBusNumber, inNumberFrames, &list);
    if (status != noErr)
        reader->dropCycle(status);
    else
        reader->processAudioData(&list, inNumberFrames);
    // Failures are handled through dropCycle, so the unit is told noErr in either case.
    return noErr;
}

void ZDSquareSwipeReader::dropCycle(OSStatus status) {
    // The lost samples may hold the middle or the beginning of a swipe: whatever is loud until the next
    // stretch of quiet belongs to a swipe that can no longer be read whole.
    if (!dropping_) ZDLogError("Audio input cycle lost (status {}): the swipe is dropped", status);
    // A swipe under way keeps its sample count, so the maximum duration still limits how long
    // dropping lasts. Outside a swipe the count starts at 0.
    const bool reading = swipeState_.load(std::memory_order_relaxed) == SwipeStateReading;
    const std::uint32_t length = reading ? swipeBuffer_.dataSize : 0;
    freeBuffer(swipeBuffer_);
    swipeBuffer_.dataSize = length;
    dropping_ = true;
    swipeState_.store(SwipeStateReading, std::memory_order_relaxed);
    // Quiet heard before the gap no longer counts: a full stretch of silence must follow the lost
    // cycle before dropping ends.
    noiseSize_.store(0, std::memory_order_relaxed);
}

void ZDSquareSwipeReader::fail(long code, const char* description) {
    if (auto d = delegate()) d->squareSwipeReader(*this, NSError(std::string(ZDSquareCardReaderErrorDomain), code, description));
}

// Converts, measures, then segments, in that order, so a fresh threshold already applies to the
// cycle it was measured on. A swipe may span many cycles, and its state lives in members between
// calls.
void ZDSquareSwipeReader::processAudioData(AudioBufferList* bufferList, std::uint32_t frames) {
    if (frames == 0) return;
    if (!bufferList || bufferList->mNumberBuffers < 1 || !bufferList->mBuffers[0].mData ||
        bufferList->mBuffers[0].mDataByteSize < frames * 2) {
        dropCycle(kAudio_ParamError);
        return;
    }

    // Resized whenever the cycle length changes, also downwards, because findBuffer averages over
    // dataSize. If realloc fails the old block and its sizes remain valid.
    if (audioBuffer_.memorySize != frames) {
        auto* grown = static_cast<float*>(std::realloc(audioBuffer_.data, frames * sizeof(float)));
        if (!grown) {
            dropCycle(kAudio_ParamError);
            return;
        }
        audioBuffer_.data = grown;
        audioBuffer_.memorySize = frames;
        audioBuffer_.dataSize = frames;
    }
    const auto* samples = static_cast<const std::int16_t*>(bufferList->mBuffers[0].mData);
    // Maps the 16-bit range to -1.0 up to just below 1.0.
    for (std::uint32_t i = 0; i < frames; ++i) audioBuffer_.data[i] = samples[i] / 32768.0f;

    // Noise learning, outside swipes: the last cycle measured before the count passes the limit sets the
    // levels that stay.
    if (swipeState_.load(std::memory_order_relaxed) != SwipeStateReading &&
        levelsMeasurementsCount_.load(std::memory_order_relaxed) <= kLevelsMeasurementSamples) {
        float noise = 0;
        float average = 0;
        findBuffer(audioBuffer_, &noise, &average);
        // Mean noise of 0.004 gives a threshold of 0.02, while 0.001 is raised to 0.002 and gives
        // 0.01.
        const float level = std::max(noise, kMinimumNoiseLevel);
        zeroLevel_.store(average, std::memory_order_relaxed);
        noiseLevel_.store(level, std::memory_order_relaxed);
        levelsMeasurementsCount_.fetch_add(frames, std::memory_order_relaxed);
        noiseThreshold_.store(kNoiseThresholdFactor * level, std::memory_order_relaxed);
    }

    const double rate = audioFormat_.mSampleRate;
    const float zero = zeroLevel_.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = audioBuffer_.data[i] - zero;
        audioBuffer_.data[i] = x;

        // Read again for each sample, since a delegate call or another thread may change it in the
        // middle of a cycle.
        const float threshold = noiseThreshold_.load(std::memory_order_relaxed);
        std::uint32_t noiseSize = noiseSize_.load(std::memory_order_relaxed);
        // Saturating: after hours of quiet a wrap to 0 would read as a loud sample and start a swipe.
        if (x >= threshold || x <= -threshold)
            noiseSize = 0;
        else if (noiseSize < std::numeric_limits<std::uint32_t>::max())
            ++noiseSize;
        noiseSize_.store(noiseSize, std::memory_order_relaxed);

        // One loud sample is enough to start a swipe, from Idle as well as from Ended, so a second
        // swipe can begin in the same cycle.
        if (noiseSize == 0 && swipeState_.load(std::memory_order_relaxed) != SwipeStateReading)
            swipeState_.store(SwipeStateReading, std::memory_order_relaxed);
        if (swipeState_.load(std::memory_order_relaxed) != SwipeStateReading) continue;

        // The swipe's length in samples; a dropped swipe keeps no samples but counts them all the same.
        if (swipeBuffer_.memorySize < swipeBuffer_.dataSize + 1 && !dropping_) {
            // Capacity grows 2, 6, 14 and so on, which keeps reallocations rare on the audio
            // thread.
            const std::uint32_t capacity = 2 * (swipeBuffer_.dataSize + 1);
            auto* grown = static_cast<float*>(std::realloc(swipeBuffer_.data, capacity * sizeof(float)));
            if (!grown) {
                ZDLogError("Out of memory for a swipe of {} samples: the swipe is dropped", swipeBuffer_.dataSize);
                // freeBuffer clears the length, so it is saved and put back for the duration check
                // below.
                const std::uint32_t length = swipeBuffer_.dataSize;
                freeBuffer(swipeBuffer_);
                swipeBuffer_.dataSize = length;
                dropping_ = true;
            } else {
                swipeBuffer_.data = grown;
                swipeBuffer_.memorySize = capacity;
            }
        }
        if (!dropping_) swipeBuffer_.data[swipeBuffer_.dataSize] = x;
        swipeBuffer_.dataSize += 1;

        // The length includes any quiet so far. With the default of 3 seconds the limit is hit at
        // sample 288000.
        if (swipeBuffer_.dataSize / rate < static_cast<double>(maximumSwipeDuration_.load(std::memory_order_relaxed))) {
            // The default 0.05f is slightly above 0.05 as a double, so 4800 quiet samples fall
            // just short and the swipe ends at 4801. A run of 20000 samples ending that way is
            // delivered as 15199.
            if (noiseSize / rate >= static_cast<double>(minimumSilenceDuration_.load(std::memory_order_relaxed))) {
                swipeState_.store(SwipeStateEnded, std::memory_order_relaxed);
                // A dropped swipe ends silently here, and the next loud sample starts one that is
                // kept.
                if (dropping_) {
                    dropping_ = false;
                    freeBuffer(swipeBuffer_);
                    continue;
                }
                // The trailing quiet is not part of the swipe.
                swipeBuffer_.dataSize -= noiseSize;
                swipeBuffer_.memorySize = swipeBuffer_.dataSize;
                // If shrinking fails the larger block is still valid, so the old pointer stays in
                // use.
                if (auto* shrunk = static_cast<float*>(
                        std::realloc(swipeBuffer_.data, swipeBuffer_.dataSize * sizeof(float))))
                    swipeBuffer_.data = shrunk;
                if (swipeBuffer_.dataSize / rate < static_cast<double>(minimumSwipeDuration_.load(std::memory_order_relaxed))) {
                    fail(2, "Swipe is exceeded required duration (minimum)");
                } else if (auto d = delegate()) {
                    d->squareSwipeReader(*this, swipeBuffer_.data, static_cast<long>(swipeBuffer_.dataSize));
                }
                // Runs after the delegate returns and also resets the length, so the next swipe
                // starts empty.
                freeBuffer(swipeBuffer_);
            }
        } else {
            swipeState_.store(SwipeStateIdle, std::memory_order_relaxed);
            freeBuffer(swipeBuffer_);
            if (dropping_)
                dropping_ = false;
            else
                fail(0, "Swipe is exceeded required duration (maximum)");
            // A signal that stays loud this long suggests outdated levels. The threshold of 0.2
            // covers the rest of this cycle, so a steady signal below it does not start another
            // swipe before the next cycle measures it.
            setNeedMeasureNoiseLevel();
        }
    }
}
