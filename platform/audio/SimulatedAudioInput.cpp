/*
 * Produces input cycles from a sample source, either by the clock or as fast as they are taken. In
 * real time a missing or finished source gives silence; at full speed next sleeps instead until a
 * new source, a new pacing or a wake arrives. The waits release the unit lock, and next then
 * returns None so that the caller can check its own state.
 */
#include "audio/SimulatedAudioInput.h"

#include "audio/AudioSampleSource.h"

AudioInputDevice::~AudioInputDevice() = default;

const std::shared_ptr<SimulatedAudioInput>& SimulatedAudioInput::shared() {
    // Never freed: the input/output thread may use it during exit.
    static auto* device = new std::shared_ptr<SimulatedAudioInput>(std::make_shared<SimulatedAudioInput>());
    return *device;
}

OSStatus SimulatedAudioInput::open() {
    // Makes the first real-time cycle due at once.
    deadline_ = SteadyClock::now();
    return noErr;
}

void SimulatedAudioInput::setSource(std::shared_ptr<AudioSampleSource> source) {
    source_ = std::move(source);
    sourceEnded_ = false;
    wake_.notify_all();
}

void SimulatedAudioInput::setPacing(AudioHardware::Pacing pacing) {
    pacing_ = pacing;
    wake_.notify_all();
}

AudioInputDevice::Cycle SimulatedAudioInput::next(std::vector<std::int16_t>& cycle, std::unique_lock<std::mutex>& lock) {
    const std::uint32_t frames = audiounit::framesPerCycleLocked();
    const bool haveSamples = source_ && !sourceEnded_;
    if (pacing_ == AudioHardware::Pacing::AsFastAsPossible) {
        if (!haveSamples) {
            // Tells waitUntil that the source may have run dry before this thread goes to sleep.
            audiounit::notifyIdle();
            wake_.wait(lock);
            return Cycle::None;
        }
    } else {
        const auto now = SteadyClock::now();
        if (now < deadline_) {
            wake_.wait_until(lock, deadline_);
            return Cycle::None;
        }
        deadline_ += std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(frames / AudioHardware::sampleRate()));
        if (deadline_ + std::chrono::seconds(1) < now) deadline_ = now;  // after a stall, do not catch up in a burst
    }
    // Zeros first, so a short last read ends in silence: 1500 samples in cycles of 1024 leave 476
    // samples and 548 zeros in the second.
    cycle.assign(frames, 0);
    if (haveSamples) {
        const std::size_t got = source_->read(cycle.data(), frames);
        if (got < frames) sourceEnded_ = true;
        if (got == 0 && pacing_ == AudioHardware::Pacing::AsFastAsPossible) return Cycle::None;
    }
    return Cycle::Samples;
}
