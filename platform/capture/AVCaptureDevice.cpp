#include "capture/AVCaptureDevice.h"

#include <cstdlib>

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "graphics/CGImage.h"
#include "graphics/UIImage.h"

namespace {

struct CaptureState {
    std::mutex mutex;
    bool devicesMade = false;
    std::vector<std::shared_ptr<AVCaptureDevice>> devices;
    AVAuthorizationStatus status = AVAuthorizationStatus::NotDetermined;
    std::optional<bool> answer = true;
    std::vector<std::function<void(bool)>> pending;
    std::size_t requests = 0;
};

CaptureState& state() {
    static CaptureState s;
    return s;
}

std::vector<std::string> splitPaths(const char* list) {
    std::vector<std::string> paths;
    if (!list) return paths;
    std::string all(list);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) paths.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// The standard devices, made on first use.
void makeDefaultDevicesLocked(CaptureState& s) {
    if (s.devicesMade) return;
    s.devicesMade = true;
    auto back = std::make_shared<AVCaptureDevice>(AVCaptureDevice::Configuration{
        "camera-back", "Back Camera", AVCaptureDevicePosition::Back, true, true});
    auto front = std::make_shared<AVCaptureDevice>(AVCaptureDevice::Configuration{
        "camera-front", "Front Camera", AVCaptureDevicePosition::Front, false, false});
    auto files = splitPaths(std::getenv("ZENDAROX_CAMERA_FRAMES"));
    if (!files.empty()) back->simulateFrameFiles(files);
    s.devices = {back, front};
}

// What a camera sees with no frames: a plain dark picture of a phone camera's proportions.
std::shared_ptr<UIImage> darkFrame() {
    static const std::shared_ptr<UIImage> frame = [] {
        constexpr int w = 480, h = 640;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0xFF202020u);
        return UIImage::imageWithCGImage(CGImage::create(w, h, std::move(pixels), false));
    }();
    return frame;
}

}  // namespace

AVCaptureDevice::AVCaptureDevice(Configuration configuration) : configuration_(std::move(configuration)) {}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devices() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    makeDefaultDevicesLocked(s);
    return s.devices;
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(AVMediaType mediaType) {
    std::vector<std::shared_ptr<AVCaptureDevice>> result;
    for (auto& d : devices())
        if (d->hasMediaType(mediaType)) result.push_back(d);
    return result;
}

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::defaultDeviceWithMediaType(AVMediaType mediaType) {
    auto list = devicesWithMediaType(mediaType);
    for (auto& d : list)
        if (d->position() == AVCaptureDevicePosition::Back) return d;
    return list.empty() ? nullptr : list.front();
}

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(AVMediaType mediaType) {
    if (mediaType != AVMediaTypeVideo) return AVAuthorizationStatus::Authorized;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.status;
}

void AVCaptureDevice::requestAccessForMediaType(AVMediaType mediaType, std::function<void(bool granted)> handler) {
    if (!handler) handler = [](bool) {};
    auto& s = state();
    std::optional<bool> answer;
    {
        std::lock_guard lock(s.mutex);
        ++s.requests;
        if (mediaType != AVMediaTypeVideo) {
            answer = true;
        } else if (s.status != AVAuthorizationStatus::NotDetermined) {
            answer = s.status == AVAuthorizationStatus::Authorized;
        } else if (s.answer) {
            // The user answers once; the status keeps the answer.
            answer = *s.answer;
            s.status = *answer ? AVAuthorizationStatus::Authorized : AVAuthorizationStatus::Denied;
        } else {
            s.pending.push_back(std::move(handler));
            return;
        }
    }
    DispatchQueue::global()->async([handler = std::move(handler), granted = *answer] { handler(granted); });
}

void AVCaptureDevice::answerPendingAccessRequests(bool granted) {
    auto& s = state();
    std::vector<std::function<void(bool)>> pending;
    {
        std::lock_guard lock(s.mutex);
        pending.swap(s.pending);
        if (s.status == AVAuthorizationStatus::NotDetermined)
            s.status = granted ? AVAuthorizationStatus::Authorized : AVAuthorizationStatus::Denied;
    }
    for (auto& handler : pending)
        DispatchQueue::global()->async([handler = std::move(handler), granted] { handler(granted); });
}

std::size_t AVCaptureDevice::accessRequestCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

void AVCaptureDevice::simulateDevices(std::vector<std::shared_ptr<AVCaptureDevice>> devices) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.devicesMade = true;
    s.devices = std::move(devices);
}

void AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus status) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.status = status;
}

void AVCaptureDevice::simulateAccessAnswer(std::optional<bool> answer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.answer = answer;
}

bool AVCaptureDevice::isTorchModeSupported(AVCaptureTorchMode) const { return configuration_.hasTorch; }

AVCaptureTorchMode AVCaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torchMode_;
}

void AVCaptureDevice::setTorchMode(AVCaptureTorchMode mode) {
    std::lock_guard lock(mutex_);
    if (!locked_) NSException::raise(NSInternalInconsistencyException, "torch mode set without the configuration lock");
    if (!configuration_.hasTorch) NSException::raise(NSInvalidArgumentException, "torch mode not supported");
    torchMode_ = mode;
}

bool AVCaptureDevice::isFlashModeSupported(AVCaptureFlashMode) const { return configuration_.hasFlash; }

AVCaptureFlashMode AVCaptureDevice::flashMode() const {
    std::lock_guard lock(mutex_);
    return flashMode_;
}

void AVCaptureDevice::setFlashMode(AVCaptureFlashMode mode) {
    std::lock_guard lock(mutex_);
    if (!locked_) NSException::raise(NSInternalInconsistencyException, "flash mode set without the configuration lock");
    if (!configuration_.hasFlash) NSException::raise(NSInvalidArgumentException, "flash mode not supported");
    flashMode_ = mode;
}

bool AVCaptureDevice::lockForConfiguration(NSError* error) {
    std::lock_guard lock(mutex_);
    if (lockFails_) {
        if (error) *error = NSError(std::string(AVFoundationErrorDomain), -11852, "Cannot use " + configuration_.localizedName);
        return false;
    }
    locked_ = true;
    return true;
}

void AVCaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

bool AVCaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

std::shared_ptr<UIImage> AVCaptureDevice::currentFrame() const {
    std::lock_guard lock(mutex_);
    ++frameReads_;
    if (frames_.empty()) return darkFrame();
    return frames_[frameIndex_];
}

void AVCaptureDevice::advanceFrame() {
    std::lock_guard lock(mutex_);
    if (frameIndex_ + 1 < frames_.size()) ++frameIndex_;
}

std::size_t AVCaptureDevice::frameReads() const {
    std::lock_guard lock(mutex_);
    return frameReads_;
}

void AVCaptureDevice::simulateFrames(std::vector<std::shared_ptr<UIImage>> frames) {
    std::lock_guard lock(mutex_);
    frames_.clear();
    for (auto& f : frames)
        if (f) frames_.push_back(std::move(f));
    frameIndex_ = 0;
}

std::size_t AVCaptureDevice::simulateFrameFiles(const std::vector<std::string>& paths) {
    std::vector<std::shared_ptr<UIImage>> frames;
    for (const auto& path : paths) {
        auto image = UIImage::imageWithContentsOfFile(path);
        if (image)
            frames.push_back(image);
        else
            ZDLogError("Camera frame file does not decode: {}", path);
    }
    std::size_t count = frames.size();
    simulateFrames(std::move(frames));
    return count;
}

void AVCaptureDevice::simulateLockFailure(bool fails) {
    std::lock_guard lock(mutex_);
    lockFails_ = fails;
}

void AVCaptureDevice::simulateCaptureFailure(bool fails) {
    std::lock_guard lock(mutex_);
    capturesFail_ = fails;
}

bool AVCaptureDevice::capturesFail() const {
    std::lock_guard lock(mutex_);
    return capturesFail_;
}
