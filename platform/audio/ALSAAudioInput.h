#pragma once
// Inside the audio layer: the ALSA capture device as the remote input/output unit's input, and as the
// audio session's device (its route from the card's jack controls, its permission from opening it).
//
// The capture device is opened non-blocking at 96 kHz, mono, signed 16-bit, one period per unit cycle:
// natively when it can, otherwise through its own plug layer or one put in front of it (with a log line).
// Its jack controls are those of the control device named at creation, else of the capture device's card,
// else of a control device of the capture device's own name (a configuration may define both). Without
// jack controls the route counts as a headset while the capture device opens.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio/AudioInputDevice.h"
#include "audio/AudioSessionDevice.h"

class ALSAAudioInput final : public AudioInputDevice, public AudioSessionDevice {
public:
    // The capture device by its ALSA name; the control device whose jacks to follow (empty: find it).
    ALSAAudioInput(std::string deviceName, std::string controlName);
    ~ALSAAudioInput() override;

    const std::string& deviceName() const { return deviceName_; }

    // Opens and closes the capture device: 0, or the negative error number why it does not open.
    static int probe(const std::string& deviceName);

    OSStatus open() override;
    Cycle next(std::vector<std::int16_t>& cycle, std::unique_lock<std::mutex>& lock) override;
    void wake() override;
    void close() override;

    bool recordingAllowed() override;
    std::optional<AudioSessionRoute> route() override;

private:
    struct Capture;
    // Reads the route without capturing: the jacks, else whether the capture device opens.
    AudioSessionRoute lookAtRoute();
    void reportRoute(const AudioSessionRoute& route);

    std::string deviceName_;
    std::string controlName_;
    std::unique_ptr<Capture> capture_;  // while open; used by the input/output thread
    std::atomic<bool> capturing_{false};
};
