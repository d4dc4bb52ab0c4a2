// The choice of the input device, and the simulated input's controls.
#include "audio/AudioHardware.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/ALSAAudioInput.h"
#include "audio/AVAudioSession.h"
#include "audio/AudioSampleSource.h"
#include "audio/SimulatedAudioInput.h"
#include "foundation/Log.h"

namespace {

// Holds Simulated until useInput() stores something else, so input() has an answer even when no
// choice was ever asked for.
std::atomic<AudioHardware::Input> currentInput{AudioHardware::Input::Simulated};
// A choice left for the first need, and whether this thread is making it (it switches the input itself).
std::atomic<bool> choiceWaiting{false};
// Per thread, because only the thread that is inside chooseInput() may pass straight through
// inputNeeded(); another thread must go on into chooseInput() and wait there for the result.
thread_local bool choosing = false;

// Resets the flag on an exception too: the static in chooseInput() then stays uninitialised and a
// later call can try again.
struct Choosing {
    Choosing() { choosing = true; }
    ~Choosing() { choosing = false; }
};

// An unset variable and an empty one both give an empty string; std::string must not be built from
// the null that getenv returns.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string captureDeviceName() {
    std::string name = environment("ZENDAROX_AUDIO_DEVICE");
    return name.empty() ? "default" : name;
}

}  // namespace

AudioHardware::Input AudioHardware::chooseInput() {
    // The initialiser runs once, and other threads wait for it. Entering it again on the same
    // thread would be undefined behaviour, so the inputNeeded() call inside useInput() has to
    // return early while `choosing` is set.
    static const Input chosen = [] {
        Choosing scope;
        const std::string forced = environment("ZENDAROX_AUDIO");
        if (forced == "alsa" || forced == "simulated") {
            const Input input = forced == "alsa" ? Input::ALSA : Input::Simulated;
            if (input == Input::Simulated) ZDLogInfo("Audio input: simulated, as ZENDAROX_AUDIO says");
            useInput(input);
            return input;
        }
        if (!forced.empty())
            ZDLogError("ZENDAROX_AUDIO is \"{}\", neither alsa nor simulated: the input is chosen as by default", forced);
        const std::string name = captureDeviceName();
        // A device that is busy, or that this user may not open, is there all the same: the stripe screen
        // then shows why it cannot read.
        const int err = ALSAAudioInput::probe(name);
        // The result is 0 or a negative errno value: -EBUSY still selects ALSA, while -ENOENT
        // falls through to the simulated input.
        if (err == 0 || err == -EBUSY || err == -EACCES || err == -EPERM) {
            useInput(Input::ALSA);
            return Input::ALSA;
        }
        ZDLogInfo("Audio input: the ALSA capture device \"{}\" does not open ({}); the simulated input is used", name,
                  std::strerror(-err));
        useInput(Input::Simulated);
        return Input::Simulated;
    }();
    return chosen;
}

void AudioHardware::chooseInputWhenFirstNeeded() { choiceWaiting = true; }

void AudioHardware::inputNeeded() {
    if (!choiceWaiting.load() || choosing) return;
    chooseInput();
    // Cleared only once the choice is made: a thread arriving meanwhile still sees it set and
    // waits in chooseInput() instead of going on with the earlier input.
    choiceWaiting = false;
}

AudioHardware::Input AudioHardware::input() {
    inputNeeded();
    return currentInput.load();
}

void AudioHardware::useInput(Input input) {
    inputNeeded();  // a choice left for now comes first, as it would have at start
    if (input == Input::ALSA) {
        auto alsa = std::make_shared<ALSAAudioInput>(captureDeviceName(), environment("ZENDAROX_AUDIO_CONTROL"));
        ZDLogInfo("Audio input: ALSA, capture device \"{}\"", alsa->deviceName());
        audiounit::replaceDevice(alsa);
        // The same object serves the units and the session, so samples, route and permission come
        // from one device.
        AVAudioSession::sharedInstance()->setDevice(alsa);
    } else {
        audiounit::replaceDevice(SimulatedAudioInput::shared());
        AVAudioSession::sharedInstance()->setDevice(nullptr);
    }
    // Stored last, so input() names the new kind only after the unit layer and the session have
    // been given their device.
    currentInput = input;
}

bool AudioHardware::setInputSource(std::shared_ptr<AudioSampleSource> source) {
    if (source && source->sampleRate() != sampleRate()) {
        ZDLogError("Audio input refused: the source runs at {} Hz, the device at {} Hz", source->sampleRate(),
                   sampleRate());
        return false;
    }
    inputNeeded();
    // A null source only clears the simulated input's source; it does not switch away from ALSA.
    if (source && input() != Input::Simulated) {
        ZDLogInfo("Audio input: a recording was given by hand; the simulated input takes over");
        useInput(Input::Simulated);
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
    // The condition is asked with the unit lock already held, so it must not lock that
    // non-recursive mutex itself.
    return audiounit::waitUntil([] { return SimulatedAudioInput::shared()->drained(); }, timeoutSeconds);
}
