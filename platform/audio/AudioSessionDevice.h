#pragma once
// The device behind the audio session when a real input was chosen: the route and the record permission
// come from it rather than from the stand-in's controls.
#include <optional>
#include <string>

// What a route is made of here: whether a headset's microphone (a stripe reader looks like one) and
// headphones are plugged in, and the name the microphone port shows.
struct AudioSessionRoute {
    bool headsetMicrophone = false;
    bool headphones = false;
    std::string microphoneName;
    bool operator==(const AudioSessionRoute&) const = default;
};

class AudioSessionDevice {
public:
    virtual ~AudioSessionDevice();
    // False when the operating system refuses this user the capture device.
    virtual bool recordingAllowed() = 0;
    // The route as the device sees it now; nullopt while the device follows the route itself (it reports
    // each change to the session) and the session's own record is current.
    virtual std::optional<AudioSessionRoute> route() = 0;
};
