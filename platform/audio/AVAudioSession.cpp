#include "audio/AVAudioSession.h"

#include "dispatch/DispatchQueue.h"
#include "foundation/NSNotificationCenter.h"

AVAudioSessionPortDescription::AVAudioSessionPortDescription(std::string portType, std::string portName)
    : portType_(std::move(portType)), portName_(std::move(portName)), uid_(portType_ + "-" + portName_) {}

std::string AVAudioSessionPortDescription::description() const { return "<port " + portType_ + " \"" + portName_ + "\">"; }

AVAudioSessionRouteDescription::AVAudioSessionRouteDescription(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs)
    : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

std::string AVAudioSessionRouteDescription::description() const {
    std::string s = "<route inputs=[";
    for (auto& p : inputs_) s += p->description();
    s += "] outputs=[";
    for (auto& p : outputs_) s += p->description();
    return s + "]>";
}

namespace {
AVAudioSessionPorts builtInInputs() {
    return {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortBuiltInMic), "iPhone Microphone")};
}
AVAudioSessionPorts builtInOutputs() {
    return {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortBuiltInReceiver), "Receiver")};
}
}  // namespace

AVAudioSession::AVAudioSession()
    : route_(std::make_shared<AVAudioSessionRouteDescription>(builtInInputs(), builtInOutputs())) {}

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
    static auto* session = new std::shared_ptr<AVAudioSession>(std::make_shared<AVAudioSession>());  // never freed
    return *session;
}

std::shared_ptr<AVAudioSessionRouteDescription> AVAudioSession::currentRoute() const {
    std::lock_guard lock(mutex_);
    return route_;
}

AVAudioSessionRecordPermission AVAudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}

void AVAudioSession::requestRecordPermission(std::function<void(bool granted)> response) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        if (permission_ == AVAudioSessionRecordPermissionUndetermined)
            permission_ = answer_ ? AVAudioSessionRecordPermissionGranted : AVAudioSessionRecordPermissionDenied;
        granted = permission_ == AVAudioSessionRecordPermissionGranted;
    }
    if (!response) return;
    DispatchQueue::global()->async([response = std::move(response), granted] { response(granted); });
}

void AVAudioSession::simulateRouteChange(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs,
                                         AVAudioSessionRouteChangeReason reason) {
    std::shared_ptr<AVAudioSessionRouteDescription> previous;
    {
        std::lock_guard lock(mutex_);
        previous = route_;
        route_ = std::make_shared<AVAudioSessionRouteDescription>(std::move(inputs), std::move(outputs));
    }
    ValueDictionary info;
    info[std::string(AVAudioSessionRouteChangeReasonKey)] = Value(static_cast<std::int64_t>(reason));
    info[std::string(AVAudioSessionRouteChangePreviousRouteKey)] = Value(std::shared_ptr<NSObject>(previous));
    NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionRouteChangeNotification,
                                                               shared_from_this(), std::move(info));
}

void AVAudioSession::simulateHeadsetPlugged(bool plugged) {
    if (plugged) {
        simulateRouteChange(
            {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadsetMic), "Headset Microphone")},
            {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadphones), "Headphones")},
            AVAudioSessionRouteChangeReasonNewDeviceAvailable);
    } else {
        simulateRouteChange(builtInInputs(), builtInOutputs(), AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
    }
}

void AVAudioSession::simulateRecordPermission(AVAudioSessionRecordPermission permission) {
    std::lock_guard lock(mutex_);
    permission_ = permission;
}

void AVAudioSession::simulateRecordPermissionAnswer(bool grant) {
    std::lock_guard lock(mutex_);
    answer_ = grant;
}
