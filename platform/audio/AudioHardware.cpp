// The simulated input's controls.
#include "audio/AudioHardware.h"

#include "audio/AudioSampleSource.h"
#include "audio/SimulatedAudioInput.h"
#include "foundation/Log.h"

bool AudioHardware::setInputSource(std::shared_ptr<AudioSampleSource> source) {
    if (source && source->sampleRate() != sampleRate()) {
        ZDLogError("Audio input refused: the source runs at {} Hz, the device at {} Hz", source->sampleRate(),
                   sampleRate());
        return false;
    }
    std::lock_guard lock(audiounit::mutex());
    SimulatedAudioInput::shared()->setSource(std::move(source));
    return true;
}

std::shared_ptr<AudioSampleSource> AudioHardware::inputSource() {
    std::lock_guard lock(audiounit::mutex());
    return SimulatedAudioInput::shared()->source();
}

void AudioHardware::setPacing(Pacing pacing) {
    std::lock_guard lock(audiounit::mutex());
    SimulatedAudioInput::shared()->setPacing(pacing);
}

AudioHardware::Pacing AudioHardware::pacing() {
    std::lock_guard lock(audiounit::mutex());
    return SimulatedAudioInput::shared()->pacing();
}

bool AudioHardware::waitUntilInputIdle(double timeoutSeconds) {
    return audiounit::waitUntil([] { return SimulatedAudioInput::shared()->drained(); }, timeoutSeconds);
}
