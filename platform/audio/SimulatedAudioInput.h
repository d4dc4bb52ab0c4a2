#pragma once
// Inside the audio layer: the simulated input device, fed by a sample source at the pace AudioHardware
// sets (see AudioHardware.h for its behaviour). Its state is guarded by the unit lock.
#include <chrono>
#include <condition_variable>
#include <memory>

#include "audio/AudioHardware.h"
#include "audio/AudioInputDevice.h"

class AudioSampleSource;

class SimulatedAudioInput final : public AudioInputDevice {
public:
    // The one simulated device of the process.
    static const std::shared_ptr<SimulatedAudioInput>& shared();

    OSStatus open() override;
    Cycle next(std::vector<std::int16_t>& cycle, std::unique_lock<std::mutex>& lock) override;
    void wake() override { wake_.notify_all(); }
    void close() override {}

    // Unit lock held for all of these.
    void setSource(std::shared_ptr<AudioSampleSource> source);
    const std::shared_ptr<AudioSampleSource>& source() const { return source_; }
    void setPacing(AudioHardware::Pacing pacing);
    AudioHardware::Pacing pacing() const { return pacing_; }
    // Every sample of the source was handed out (or there is none).
    bool drained() const { return !source_ || sourceEnded_; }

private:
    using SteadyClock = std::chrono::steady_clock;

    std::condition_variable wake_;
    std::shared_ptr<AudioSampleSource> source_;
    bool sourceEnded_ = false;
    AudioHardware::Pacing pacing_ = AudioHardware::Pacing::RealTime;
    SteadyClock::time_point deadline_{};
};
