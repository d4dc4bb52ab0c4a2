/*
 * Holds the audio session's route and record permission and announces route changes by
 * notification. With a device set, both are asked of the device; without one, they are the values
 * the simulate methods leave behind. A device's change arrives either through
 * deviceRouteChanged(), which posts by way of changeRoute(), or when currentRoute() asks the
 * device, which posts nothing. mutex_ guards the route, the device, the permission and the
 * prepared answer, and is released before the device is asked or a notification posted, so that
 * code may call back into the session.
 */
#include "audio/AVAudioSession.h"

#include <algorithm>

#include "audio/AudioHardware.h"
#include "audio/AudioSessionDevice.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/NSNotificationCenter.h"

// uid_ is built from the members because the parameters have been moved from by then, which needs
// portType_ and portName_ to be declared before it. Two ports of the same type and name share one
// uid.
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

AVAudioSessionPorts headsetInputs(const std::string& name) {
    return {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadsetMic),
                                                            name.empty() ? "Headset Microphone" : name)};
}
AVAudioSessionPorts headphoneOutputs() {
    return {std::make_shared<AVAudioSessionPortDescription>(std::string(AVAudioSessionPortHeadphones), "Headphones")};
}

// Looks at the first input only, as the routes built here have one each. The check for an empty
// list keeps front() valid, since simulateRouteChange() takes lists of any length.
bool hasHeadsetMicrophone(const AVAudioSessionRouteDescription& route) {
    return !route.inputs().empty() && route.inputs().front()->portType() == AVAudioSessionPortHeadsetMic;
}
bool hasHeadphones(const AVAudioSessionRouteDescription& route) {
    return std::any_of(route.outputs().begin(), route.outputs().end(),
                       [](const auto& port) { return port->portType() == AVAudioSessionPortHeadphones; });
}

// Input and output are chosen independently: headphones without a headset microphone give the
// built-in microphone together with the headphones.
std::shared_ptr<AVAudioSessionRouteDescription> describe(const AudioSessionRoute& route) {
    return std::make_shared<AVAudioSessionRouteDescription>(
        route.headsetMicrophone ? headsetInputs(route.microphoneName) : builtInInputs(),
        route.headphones ? headphoneOutputs() : builtInOutputs());
}
}  // namespace

AudioSessionDevice::~AudioSessionDevice() = default;

AVAudioSession::AVAudioSession()
    : route_(std::make_shared<AVAudioSessionRouteDescription>(builtInInputs(), builtInOutputs())) {}

std::shared_ptr<AVAudioSession> AVAudioSession::sharedInstance() {
    // The session has to be owned by a shared_ptr, because changeRoute() calls shared_from_this().
    static auto* session = new std::shared_ptr<AVAudioSession>(std::make_shared<AVAudioSession>());  // never freed
    return *session;
}

std::shared_ptr<AVAudioSessionRouteDescription> AVAudioSession::currentRoute() const {
    AudioHardware::inputNeeded();
    std::shared_ptr<AudioSessionDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
    }
    // A device that does not follow the route now is asked afresh. Nobody was told of a change it finds
    // here, so it is taken without a notification.
    std::optional<AudioSessionRoute> seen = device ? device->route() : std::nullopt;
    std::lock_guard lock(mutex_);
    // The device may have been replaced while the mutex was released, and an answer from the old
    // one is then dropped. Only the two plugged states are compared, so the same route object is
    // returned until one of them differs; a new microphone name alone does not replace it.
    if (seen && device == device_ &&
        (seen->headsetMicrophone != hasHeadsetMicrophone(*route_) || seen->headphones != hasHeadphones(*route_)))
        route_ = describe(*seen);
    return route_;
}

// With a device the answer is either granted or denied; undetermined can come only from the stored
// permission. The local copy of the pointer keeps the device alive during the call, even if
// setDevice() replaces it meanwhile.
AVAudioSessionRecordPermission AVAudioSession::recordPermission() const {
    AudioHardware::inputNeeded();
    std::shared_ptr<AudioSessionDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (!device_) return permission_;
        device = device_;
    }
    return device->recordingAllowed() ? AVAudioSessionRecordPermissionGranted : AVAudioSessionRecordPermissionDenied;
}

// Without a device, an undetermined permission is settled here from answer_ and stored, so later
// requests get the same result until simulateRecordPermission() changes it. With a device,
// permission_ is neither read nor written.
void AVAudioSession::requestRecordPermission(std::function<void(bool granted)> response) {
    AudioHardware::inputNeeded();
    bool granted = false;
    std::shared_ptr<AudioSessionDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        if (!device) {
            if (permission_ == AVAudioSessionRecordPermissionUndetermined)
                permission_ = answer_ ? AVAudioSessionRecordPermissionGranted : AVAudioSessionRecordPermissionDenied;
            granted = permission_ == AVAudioSessionRecordPermissionGranted;
        }
    }
    if (device) granted = device->recordingAllowed();
    // Comes after the permission is settled, so a request without a response still has its effect.
    if (!response) return;
    DispatchQueue::global()->async([response = std::move(response), granted] { response(granted); });
}

void AVAudioSession::simulateRouteChange(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs,
                                         AVAudioSessionRouteChangeReason reason) {
    changeRoute(std::move(inputs), std::move(outputs), reason);
}

// route_ already holds the new route when the notification is posted, and the previous one travels
// in its info. Nothing is compared here, so simulating the same route twice posts twice.
void AVAudioSession::changeRoute(AVAudioSessionPorts inputs, AVAudioSessionPorts outputs,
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

// Matters only while the permission is undetermined; one already granted or denied stays as it is.
void AVAudioSession::simulateRecordPermissionAnswer(bool grant) {
    std::lock_guard lock(mutex_);
    answer_ = grant;
}

// route_ keeps its value until currentRoute() or deviceRouteChanged() next brings a different one.
// A null device returns the session to its stored values.
void AVAudioSession::setDevice(std::shared_ptr<AudioSessionDevice> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
}

// Posts only when a plugged state differs from route_, so a change that currentRoute() has already
// picked up is not announced again.
void AVAudioSession::deviceRouteChanged(const AudioSessionRoute& route) {
    AVAudioSessionRouteChangeReason reason;
    {
        std::lock_guard lock(mutex_);
        const bool microphone = hasHeadsetMicrophone(*route_);
        const bool headphones = hasHeadphones(*route_);
        if (route.headsetMicrophone == microphone && route.headphones == headphones) return;
        // The microphone decides when both states differ: going from headphones alone to a headset
        // microphone alone counts as a new device, although the headphones went away.
        reason = route.headsetMicrophone != microphone
                     ? (route.headsetMicrophone ? AVAudioSessionRouteChangeReasonNewDeviceAvailable
                                                : AVAudioSessionRouteChangeReasonOldDeviceUnavailable)
                     : (route.headphones ? AVAudioSessionRouteChangeReasonNewDeviceAvailable
                                         : AVAudioSessionRouteChangeReasonOldDeviceUnavailable);
    }
    // The block above has ended because changeRoute() locks mutex_ itself.
    auto next = describe(route);
    changeRoute(next->inputs(), next->outputs(), reason);
}
