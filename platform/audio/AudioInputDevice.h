#pragma once
// Inside the audio layer: the input device behind the remote input/output unit. The unit layer keeps the
// units and one input/output thread; the device produces the cycles that thread hands to every running
// unit. Two devices exist: the simulated one (sample sources, see AudioHardware.h) and the ALSA capture
// device. One of them is current; which one is chosen once at start (AudioHardware::chooseInput).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioToolbox.h"

class AudioInputDevice {
public:
    enum class Cycle {
        Samples,  // the cycle holds input
        Lost,     // input was lost (an overrun, a suspend): every render of this cycle fails
        None,     // nothing now: the thread checks whether units still run and asks again
        Gone,     // the device went away: like Lost, then the input stops and the device is closed
    };

    virtual ~AudioInputDevice();

    // Opens the device for capture when the first unit starts; noErr or the status the start answers.
    // Called with the unit lock held.
    virtual OSStatus open() = 0;
    // On the input/output thread with `lock` (the unit lock) held; may release it while it waits but holds
    // it again on return. Sizes `cycle` to the cycle's frame count.
    virtual Cycle next(std::vector<std::int16_t>& cycle, std::unique_lock<std::mutex>& lock) = 0;
    // Interrupts a wait inside next() (a unit stopped). Unit lock held.
    virtual void wake() = 0;
    // After the input/output thread ended with no unit running, or after Gone. Unit lock held.
    virtual void close() = 0;
};

namespace audiounit {

// The lock that guards the units and the current device; a device's own controls use it too.
std::mutex& mutex();
// Frames per input cycle; unit lock held.
std::uint32_t framesPerCycleLocked();
// Tells waitUntil() callers to look again; unit lock held.
void notifyIdle();
// Waits (real seconds) until `done` holds (asked with the unit lock held) and no cycle is under way.
bool waitUntil(const std::function<bool()>& done, double timeoutSeconds);

std::shared_ptr<AudioInputDevice> currentDevice();
// Makes `device` current. Units that run move to it: they stop on the old device and start on the new
// one, or stay stopped (with a log line) when it cannot be opened. Not from an input callback.
void replaceDevice(std::shared_ptr<AudioInputDevice> device);

}  // namespace audiounit
