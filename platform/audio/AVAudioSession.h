#pragma once
// The audio session: the current route (its input and output ports) with its change notification, and the
// record permission.
//
// With the simulated input, nothing here is real hardware: tests and the run command switch the route (a
// headset with a microphone plugged in or not) and decide what the user answers when asked for the
// microphone. With a real input (a device set by AudioHardware's choice), the route comes from the device
// (jack controls, see AudioHardware.h) and the permission from opening it: Linux has no microphone prompt,
// so recording is granted when the capture device opens and denied when the system refuses it; the
// permission is then never undetermined. The stand-in's controls keep working on top.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AudioToolbox.h"  // fourCharCode
#include "foundation/NSObject.h"

class AudioSessionDevice;
struct AudioSessionRoute;

inline constexpr std::string_view AVAudioSessionRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
inline constexpr std::string_view AVAudioSessionRouteChangeReasonKey = "AVAudioSessionRouteChangeReasonKey";
inline constexpr std::string_view AVAudioSessionRouteChangePreviousRouteKey = "AVAudioSessionRouteChangePreviousRouteKey";

inline constexpr std::string_view AVAudioSessionPortHeadsetMic = "AVAudioSessionPortHeadsetMic";
inline constexpr std::string_view AVAudioSessionPortBuiltInMic = "AVAudioSessionPortBuiltInMic";
inline constexpr std::string_view AVAudioSessionPortHeadphones = "AVAudioSessionPortHeadphones";
inline constexpr std::string_view AVAudioSessionPortBuiltInReceiver = "AVAudioSessionPortBuiltInReceiver";
inline constexpr std::string_view AVAudioSessionPortBuiltInSpeaker = "AVAudioSessionPortBuiltInSpeaker";

enum AVAudioSessionRouteChangeReason : std::uint32_t {
    AVAudioSessionRouteChangeReasonUnknown = 0,
    AVAudioSessionRouteChangeReasonNewDeviceAvailable = 1,
    AVAudioSessionRouteChangeReasonOldDeviceUnavailable = 2,
    AVAudioSessionRouteChangeReasonCategoryChange = 3,
    AVAudioSessionRouteChangeReasonOverride = 4,
};

enum AVAudioSessionRecordPermission : std::uint32_t {
    AVAudioSessionRecordPermissionUndetermined = fourCharCode("undt"),
    AVAudioSessionRecordPermissionDenied = fourCharCode("deny"),
    AVAudioSessionRecordPermissionGranted = fourCharCode("grnt"),
};

class AVAudioSessionPortDescription final : public NSObject {
public:
    AVAudioSessionPortDescription(std::string portType, std::string portName);
    const std::string& portType() const { return portType_; }
    const std::string& portName() const { return portName_; }
    const std::string& UID() const { return uid_; }
    std::string description() const override;

private:
    std::string portType_;
    std::string portName_;
    std::string uid_;
};

using AVAudioSessionPorts = std::vector<std::shared_ptr<AVAudioSessionPortDescription>>;

class AVAudioSessionRouteDescription final : public NSObject {
public:
    AVAudioSessionRouteDescription(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs);
    const AVAudioSessionPorts& inputs() const { return inputs_; }
    const AVAudioSessionPorts& outputs() const { return outputs_; }
    std::string description() const override;

private:
    AVAudioSessionPorts inputs_;
    AVAudioSessionPorts outputs_;
};

class AVAudioSession final : public NSObject {
public:
    static std::shared_ptr<AVAudioSession> sharedInstance();

    // Starts as the phone's own microphone and receiver (no headset).
    std::shared_ptr<AVAudioSessionRouteDescription> currentRoute() const;

    AVAudioSessionRecordPermission recordPermission() const;
    // Asks the user once; later requests answer the stored decision. The response runs on a background
    // queue.
    void requestRecordPermission(std::function<void(bool granted)> response);

    // ---- the stand-in's controls ----
    // Replaces the route and posts AVAudioSessionRouteChangeNotification (the session as object, the reason
    // and the previous route in the user info) on the calling thread.
    void simulateRouteChange(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs,
                             AVAudioSessionRouteChangeReason reason);
    // A headset with a microphone (a stripe reader looks like one) plugged in or pulled out.
    void simulateHeadsetPlugged(bool plugged);
    // The stored decision (undetermined: the next request asks the user).
    void simulateRecordPermission(AVAudioSessionRecordPermission permission);
    // What the user answers when asked (granted by default).
    void simulateRecordPermissionAnswer(bool grant);

    // ---- the real input's side ----
    // The device the route and the permission come from; null: the stand-in's controls alone.
    void setDevice(std::shared_ptr<AudioSessionDevice> device);
    // The device saw the route change: replaces the route and posts the change (on the calling thread)
    // when its headset microphone or headphones differ from the current route's.
    void deviceRouteChanged(const AudioSessionRoute& route);

    AVAudioSession();

private:
    void changeRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs, AVAudioSessionRouteChangeReason reason);

    mutable std::mutex mutex_;
    std::shared_ptr<AudioSessionDevice> device_;
    mutable std::shared_ptr<AVAudioSessionRouteDescription> route_;  // a device asked afresh may update it
    AVAudioSessionRecordPermission permission_ = AVAudioSessionRecordPermissionUndetermined;
    bool answer_ = true;
};
