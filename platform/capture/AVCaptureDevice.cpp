/*
 * Holds the process-wide camera list and video permission state, and lets several streams share
 * one frame source per camera. The list and permission sit behind one mutex; torch, flash and lock
 * flags sit behind a second one on the device. startStream registers a client and starts the
 * source when it is not running; the source then reports through sourceStarted, sourceFrame and
 * sourceFailed, which copy the client handlers under streamMutex_ and call them after releasing
 * it. Destroying a stream removes its client, and the last one to go stops the source. Where both
 * are held, controlMutex_ is taken before streamMutex_.
 */
#include "capture/AVCaptureDevice.h"

#include "capture/CaptureBackend.h"
#include "capture/CaptureFrameSource.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "foundation/NSFileManager.h"
#include "graphics/ImageIO.h"
#include "graphics/UIImage.h"

namespace {

// Why a picture file gives no frame, for the log.
std::string whyFrameFileFails(const std::string& path) {
    auto& files = NSFileManager::defaultManager();
    if (!files.fileExistsAtPath(path)) return "there is no such file";
    auto data = files.contentsAtPath(path);
    if (!data) return "it cannot be read";
    // Asked only after decoding has failed, so a recognised format here means broken contents
    // rather than a wrong file type.
    switch (ImageIO::sniff(data->data(), data->size())) {
        case ImageIO::Format::PNG: return "its PNG data is damaged or cut short";
        case ImageIO::Format::JPEG: return "its JPEG data is damaged or cut short";
        case ImageIO::Format::GIF: return "its GIF data is damaged or cut short";
        case ImageIO::Format::Unknown: break;
    }
    return "it is no PNG, JPEG or GIF picture";
}

// Permission and device state for the whole process; the functions below touch the fields only
// with the mutex held.
struct CaptureState {
    std::mutex mutex;
    std::vector<std::shared_ptr<AVCaptureDevice>> devices;
    AVAuthorizationStatus status = AVAuthorizationStatus::NotDetermined;
    // Three cases: true grants, false refuses, and an empty value parks the handler in pending.
    std::optional<bool> answer = true;
    std::vector<std::function<void(bool)>> pending;
    std::size_t requests = 0;

    // The back end is chosen here, once, at first use.
    CaptureState() {
        auto choice = chooseCaptureBackend();
        devices = std::move(choice.devices);
        status = choice.status;
    }
};

// Never freed: a camera's threads may still deliver while the process exits.
CaptureState& state() {
    // A local static is initialised once, and threads arriving meanwhile wait for it. The back end
    // is chosen during that initialisation, so chooseCaptureBackend must not call anything that
    // comes back to state().
    static auto& s = *new CaptureState;
    return s;
}

}  // namespace

AVCaptureDevice::AVCaptureDevice(Configuration configuration)
    : AVCaptureDevice(std::move(configuration), makeSimulatedFrameSource()) {}

AVCaptureDevice::AVCaptureDevice(Configuration configuration, std::shared_ptr<CaptureFrameSource> source)
    : configuration_(std::move(configuration)), source_(std::move(source)) {}

// The source's callbacks carry a raw this pointer, so a running source has to stop before the
// members are destroyed.
AVCaptureDevice::~AVCaptureDevice() {
    // Streams hold the device only weakly: one may outlive it.
    if (sourceRunning_) source_->stop();
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devices() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Answers a copy, so callers can walk the list unlocked while simulateDevices replaces it.
    return s.devices;
}

std::vector<std::shared_ptr<AVCaptureDevice>> AVCaptureDevice::devicesWithMediaType(AVMediaType mediaType) {
    std::vector<std::shared_ptr<AVCaptureDevice>> result;
    for (auto& d : devices())
        if (d->hasMediaType(mediaType)) result.push_back(d);
    return result;
}

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::defaultDeviceWithMediaType(AVMediaType mediaType) {
    // hasMediaType accepts video alone, so asking for audio gives an empty list here and a null
    // answer.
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
    // Calling an empty std::function throws, so a missing handler becomes one that does nothing.
    if (!handler) handler = [](bool) {};
    auto& s = state();
    std::optional<bool> answer;
    {
        std::lock_guard lock(s.mutex);
        // Counts requests for other media types and already decided ones too, not just those that
        // reach the simulated user.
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
    // Reached with answer set, since the one branch that leaves it empty has returned. The lock is
    // released by now, and the handler goes through the queue even when the status was already
    // known.
    DispatchQueue::global()->async([handler = std::move(handler), granted = *answer] { handler(granted); });
}

void AVCaptureDevice::answerPendingAccessRequests(bool granted) {
    auto& s = state();
    std::vector<std::function<void(bool)>> pending;
    {
        std::lock_guard lock(s.mutex);
        // Taking the whole list under the lock means a handler is answered once, and one parked
        // later waits for the next call. With nothing pending, the call still settles an
        // undetermined status; a decided one is kept.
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
    s.devices = std::move(devices);
}

void AVCaptureDevice::simulateAuthorizationStatus(AVAuthorizationStatus status) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Changes the status alone: handlers already parked stay so until answerPendingAccessRequests.
    s.status = status;
}

void AVCaptureDevice::simulateAccessAnswer(std::optional<bool> answer) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Matters only for requests made while the status is NotDetermined. Once it is Authorized,
    // setting false here changes nothing until the status is put back.
    s.answer = answer;
}

bool AVCaptureDevice::isTorchModeSupported(AVCaptureTorchMode) const { return configuration_.hasTorch; }

AVCaptureTorchMode AVCaptureDevice::torchMode() const {
    std::lock_guard lock(mutex_);
    return torchMode_;
}

void AVCaptureDevice::setTorchMode(AVCaptureTorchMode mode) {
    std::lock_guard lock(mutex_);
    // The lock is checked before the torch, so a call that fails both tests gets
    // NSInternalInconsistencyException.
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

// The lock is a flag, not a count and not tied to a caller: a second call succeeds as well, and a
// single unlock clears it. A simulated failure leaves the flag as it was.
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
    // Counts the read even when the dark picture is handed out; frameForStill counts only real
    // frames.
    ++frameReads_;
    if (auto frame = source_->latestFrame(0)) return frame;
    return darkCameraFrame();
}

std::shared_ptr<UIImage> AVCaptureDevice::frameForStill(double waitSeconds) const {
    // Waiting makes sense only while a stream runs the camera; with none, the source is asked with
    // a wait of 0. isStreaming has released streamMutex_ by the time the wait begins, so the
    // camera's thread can still deliver.
    auto frame = source_->latestFrame(isStreaming() ? waitSeconds : 0);
    if (frame) ++frameReads_;
    return frame;
}

void AVCaptureDevice::advanceFrame() { source_->advance(); }

std::size_t AVCaptureDevice::frameReads() const { return frameReads_; }

void AVCaptureDevice::simulateFrames(std::vector<std::shared_ptr<UIImage>> frames) { source_->setFrames(std::move(frames)); }

std::size_t AVCaptureDevice::simulateFrameFiles(const std::vector<std::string>& paths) {
    std::vector<std::shared_ptr<UIImage>> frames;
    for (const auto& path : paths) {
        auto image = UIImage::imageWithContentsOfFile(path);
        if (image)
            frames.push_back(image);
        else
            ZDLogError("Camera frame file {} gives no picture: {}", path, whyFrameFileFails(path));
    }
    // Counted before the move empties the vector. Three paths with one undecodable give 2; if none
    // decodes, simulateFrames still receives an empty list.
    std::size_t count = frames.size();
    simulateFrames(std::move(frames));
    return count;
}

// ---- Streams

std::shared_ptr<AVCaptureDeviceStream> AVCaptureDevice::startStream(StreamHandlers handlers, NSError* error) {
    // Held for the whole start, so a stream ending on another thread cannot stop the source
    // halfway through. Because of that, a started handler called from here must not start or end a
    // stream of this device: the mutex is not recursive.
    std::lock_guard control(controlMutex_);
    std::uint64_t id;
    bool startedAlready;
    {
        std::lock_guard lock(streamMutex_);
        if (sourceFailure_) {
            // The camera stays failed until its last stream has ended.
            if (error) *error = *sourceFailure_;
            ZDLogError("Camera {} cannot stream: {}", configuration_.localizedName, sourceFailure_->localizedDescription());
            return nullptr;
        }
        // Ids are not reused, so an old stream cannot remove a newer client. The client is
        // registered before the source starts, or it could miss the started signal and the first
        // frames.
        id = nextClient_++;
        clients_.push_back({id, handlers});
        // Read under the same lock that adds the client. If the source had already reported its
        // start, this client missed that and is told below; if not, sourceStarted will find it in
        // the list.
        startedAlready = sourceHasStarted_;
    }
    if (!sourceRunning_) {
        NSError failure;
        CaptureFrameSource::Callbacks callbacks{[this] { sourceStarted(); },
                                                [this](const std::shared_ptr<UIImage>& f) { sourceFrame(f); },
                                                [this](const NSError& e) { sourceFailed(e); }};
        if (!source_->start(std::move(callbacks), &failure)) {
            {
                // With the source not running, the new client is the only one in the list, so
                // clearing removes no other stream's entry.
                std::lock_guard lock(streamMutex_);
                clients_.clear();
                sourceHasStarted_ = false;
            }
            ZDLogError("Camera {} did not start: {}", configuration_.localizedName, failure.localizedDescription());
            if (error) *error = failure;
            return nullptr;
        }
        sourceRunning_ = true;
    } else if (startedAlready && handlers.started) {
        handlers.started();
    }
    return std::make_shared<AVCaptureDeviceStream>(std::static_pointer_cast<AVCaptureDevice>(shared_from_this()), id);
}

bool AVCaptureDevice::isStreaming() const {
    std::lock_guard lock(streamMutex_);
    return !clients_.empty();
}

void AVCaptureDevice::endStream(std::uint64_t id) {
    std::lock_guard control(controlMutex_);
    bool last;
    {
        std::lock_guard lock(streamMutex_);
        // An id that is no longer listed removes nothing.
        std::erase_if(clients_, [id](const Client& c) { return c.id == id; });
        last = clients_.empty();
    }
    if (!last || !sourceRunning_) return;
    // Outside the stream lock: the camera's thread may be waiting for it while stop() waits for that thread.
    source_->stop();
    sourceRunning_ = false;
    // Reset only after stop() has returned, so a late callback of the ended run cannot set them
    // again. Clearing the failure is what lets the next startStream try the camera anew.
    std::lock_guard lock(streamMutex_);
    sourceHasStarted_ = false;
    sourceFailure_.reset();
}

void AVCaptureDevice::sourceStarted() {
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(streamMutex_);
        // Setting the flag and collecting the handlers under one lock pairs with startedAlready in
        // startStream: a client is either in this list or sees the flag.
        sourceHasStarted_ = true;
        for (auto& c : clients_)
            if (c.handlers.started) handlers.push_back(c.handlers.started);
    }
    for (auto& h : handlers) h();
}

void AVCaptureDevice::sourceFrame(const std::shared_ptr<UIImage>& frame) {
    std::vector<std::function<void(const std::shared_ptr<UIImage>&)>> handlers;
    {
        std::lock_guard lock(streamMutex_);
        // Keeps the promise that nothing follows a failure, even if the source still delivers.
        if (sourceFailure_) return;
        for (auto& c : clients_)
            if (c.handlers.frame) handlers.push_back(c.handlers.frame);
    }
    if (handlers.empty()) return;
    // One frame counts once however many streams receive it: three clients add 1, not 3.
    ++frameReads_;
    // These are copies, so a handler may still run just after its own stream has ended while
    // another stream keeps the camera going.
    for (auto& h : handlers) h(frame);
}

void AVCaptureDevice::sourceFailed(const NSError& error) {
    std::vector<std::function<void(const NSError&)>> handlers;
    {
        std::lock_guard lock(streamMutex_);
        // The first failure wins; later ones are neither logged nor passed on until the last
        // stream has ended.
        if (sourceFailure_) return;
        sourceFailure_ = error;
        for (auto& c : clients_)
            if (c.handlers.failed) handlers.push_back(c.handlers.failed);
    }
    ZDLogError("Camera {} stopped: {}", configuration_.localizedName, error.localizedDescription());
    // On the camera's thread a handler must not end the last stream, because stop() would wait for
    // the very thread it runs on.
    for (auto& h : handlers) h(error);
}

AVCaptureDeviceStream::~AVCaptureDeviceStream() {
    // The locked pointer keeps the device alive until endStream returns; if the device is already
    // gone, its destructor has stopped the source.
    if (auto device = device_.lock()) device->endStream(id_);
}

void AVCaptureDevice::simulateLockFailure(bool fails) {
    std::lock_guard lock(mutex_);
    // Affects later lockForConfiguration calls; a lock already held stays held.
    lockFails_ = fails;
}

void AVCaptureDevice::simulateCaptureFailure(bool fails) {
    std::lock_guard lock(mutex_);
    // Only sets a flag that still capture checks; streams and previews carry on.
    capturesFail_ = fails;
}

bool AVCaptureDevice::capturesFail() const {
    std::lock_guard lock(mutex_);
    return capturesFail_;
}
