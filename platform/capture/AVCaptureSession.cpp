/*
 * Connects camera inputs to outputs, runs the cameras, takes stills and draws the live preview.
 * Connections are derived from the input and output lists and rebuilt after a change, or once at
 * the outermost commit of a configuration block. A running session holds one stream per device
 * input, and dropping these streams is how it lets the cameras go. A camera failure passes from
 * the camera's thread to the main queue, where the session stops and posts a runtime error. The
 * run number lets it ignore failures left over from an earlier run.
 */
#include "capture/AVCaptureSession.h"

#include <algorithm>

#include "dispatch/DispatchQueue.h"
#include "foundation/NSErrorObject.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/CGContext.h"
#include "graphics/UIImage.h"
#include "uikit/UIDisplayChanges.h"

// ---- Inputs

AVCaptureDeviceInput::AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device) : device_(std::move(device)) {
    ports_.push_back(std::make_shared<AVCaptureInputPort>(std::string(AVMediaTypeVideo)));
}

std::shared_ptr<AVCaptureDeviceInput> AVCaptureDeviceInput::deviceInputWithDevice(
    const std::shared_ptr<AVCaptureDevice>& device, NSError* error) {
    if (!device) {
        if (error) *error = NSError(std::string(AVFoundationErrorDomain), -11814, "Cannot Record");
        return nullptr;
    }
    // NotDetermined is refused as well, so access has to be requested and granted before an input
    // is made.
    if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) != AVAuthorizationStatus::Authorized) {
        if (error) *error = NSError(std::string(AVFoundationErrorDomain), -11852, "Cannot use " + device->localizedName());
        return nullptr;
    }
    return std::make_shared<AVCaptureDeviceInput>(device);
}

// ---- Outputs

std::vector<std::shared_ptr<AVCaptureConnection>> AVCaptureOutput::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

namespace {

// Frames arrive upright for portrait, so Portrait needs no turn. The landscape cases cross over:
// LandscapeRight gives Left and LandscapeLeft gives Right.
UIImageOrientation imageOrientationFor(AVCaptureVideoOrientation o) {
    switch (o) {
    case AVCaptureVideoOrientation::PortraitUpsideDown: return UIImageOrientation::Down;
    case AVCaptureVideoOrientation::LandscapeRight: return UIImageOrientation::Left;
    case AVCaptureVideoOrientation::LandscapeLeft: return UIImageOrientation::Right;
    case AVCaptureVideoOrientation::Portrait: break;
    }
    return UIImageOrientation::Up;
}

}  // namespace

void AVCaptureStillImageOutput::captureStillImageAsynchronouslyFromConnection(
    const std::shared_ptr<AVCaptureConnection>& connection, StillHandler handler) {
    // Counted before the checks, so refused captures and those without a handler count too.
    ++captures_;
    std::optional<NSError> error;
    auto own = connections();
    auto session = this->session();
    std::shared_ptr<AVCaptureDeviceInput> input = connection ? connection->input() : nullptr;
    // rebuildConnections makes new objects, so a connection kept from before a configuration
    // change is refused here even if its camera is still attached. This test comes first because
    // the later ones and the capture itself dereference the input.
    if (!connection || std::find(own.begin(), own.end(), connection) == own.end() || !input) {
        error = NSError(std::string(AVFoundationErrorDomain), -11803, "The connection is not one of this output's");
    } else if (!session || !session->isRunning()) {
        error = NSError(std::string(AVFoundationErrorDomain), -11803, "Cannot Record: the session is not running");
    } else if (input->device()->capturesFail()) {
        error = NSError(std::string(AVFoundationErrorDomain), -11800, "The operation could not be completed");
    }
    // Without a handler no picture is taken; the call has only been counted.
    if (!handler) return;
    if (error) {
        // Errors take the queue as well, so the handler does not run inside this call.
        DispatchQueue::global()->async([handler = std::move(handler), error = std::move(error)] { handler(std::nullopt, error); });
        return;
    }
    // A camera that has just started may still be bringing its first picture: waited for off the caller's thread.
    auto device = input->device();
    // Read now, so turning the connection later does not affect a still already requested. The
    // block holds the device itself and needs neither session nor connection afterwards.
    UIImageOrientation orientation = imageOrientationFor(connection->videoOrientation());
    DispatchQueue::global()->async([handler = std::move(handler), device, orientation] {
        auto frame = device->frameForStill(kStillWait);
        if (!frame) return handler(std::nullopt, NSError(std::string(AVFoundationErrorDomain), -11800, "The camera gave no picture"));
        // The picture keeps its pixels; the orientation tells how to show it, as a camera's EXIF data does.
        auto still = UIImage::imageWithCGImage(frame->CGImage(), 1, orientation);
        auto data = UIImageJPEGRepresentation(still, 0.9);
        if (!data) return handler(std::nullopt, NSError(std::string(AVFoundationErrorDomain), -11800, "The picture could not be encoded"));
        handler(std::move(data), std::nullopt);
    });
}

// ---- Session

AVCaptureSession::~AVCaptureSession() = default;  // the streams end, and with them the cameras

bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureInput>& input) const {
    return input && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureInput>& input) {
    if (!canAddInput(input)) return;
    inputs_.push_back(input);
    // Inside a configuration block the change only lands in the list; commitConfiguration applies
    // it.
    if (configurationDepth_ == 0) {
        rebuildConnections();
        restartStreams();
    }
}

void AVCaptureSession::removeInput(const std::shared_ptr<AVCaptureInput>& input) {
    // Removing an input that is not in the list changes nothing there, yet outside a block it
    // still rebuilds the connections and restarts a running session.
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
    if (configurationDepth_ == 0) {
        rebuildConnections();
        restartStreams();
    }
}

bool AVCaptureSession::canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const {
    // An output that already has a session is refused, so two sessions cannot share one.
    return output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end() && !output->session();
}

void AVCaptureSession::addOutput(const std::shared_ptr<AVCaptureOutput>& output) {
    if (!canAddOutput(output)) return;
    outputs_.push_back(output);
    {
        std::lock_guard lock(output->mutex_);
        output->session_ = std::static_pointer_cast<AVCaptureSession>(shared_from_this());
    }
    // No stream restart here: the inputs alone decide which cameras run.
    if (configurationDepth_ == 0) rebuildConnections();
}

void AVCaptureSession::beginConfiguration() { ++configurationDepth_; }

void AVCaptureSession::commitConfiguration() {
    // A commit without a matching begin is ignored. Blocks nest: after two begins, the first
    // commit only lowers the depth and the second rebuilds and restarts once.
    if (configurationDepth_ == 0) return;
    if (--configurationDepth_ == 0) {
        ++commits_;
        rebuildConnections();
        restartStreams();
    }
}

void AVCaptureSession::rebuildConnections() {
    for (auto& output : outputs_) {
        // Built aside and moved in under the output's lock, so connections() sees the old list or
        // the new one, not a partial one. Two device inputs and two outputs give four connections.
        // They are fresh objects, so settings such as the video orientation are not carried over.
        std::vector<std::shared_ptr<AVCaptureConnection>> connections;
        for (auto& input : inputs_) {
            auto deviceInput = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
            if (deviceInput) connections.push_back(std::make_shared<AVCaptureConnection>(input->ports(), deviceInput));
        }
        std::lock_guard lock(output->mutex_);
        output->connections_ = std::move(connections);
    }
}

void AVCaptureSession::startRunning() {
    if (isRunning()) return;
    NSError error;
    bool started = startStreams(error);
    {
        // Set only after the cameras were asked to start, so a failed start leaves isRunning()
        // false.
        std::lock_guard lock(runningMutex_);
        running_ = started;
    }
    // A preview of the session starts or stops moving.
    UIDisplayChanges::noteChange();
    if (!started) postRuntimeError(error);
}

void AVCaptureSession::stopRunning() {
    {
        std::lock_guard lock(runningMutex_);
        running_ = false;
    }
    UIDisplayChanges::noteChange();
    // A failure block already queued for the ended run no longer matches and is dropped by
    // cameraFailed.
    ++run_;
    // Done without runningMutex_ held, since ending a stream may wait for the camera's thread. The
    // flag is already false, so previews and new stills have stopped asking for frames.
    streams_.clear();
}

bool AVCaptureSession::isRunning() const {
    std::lock_guard lock(runningMutex_);
    return running_;
}

bool AVCaptureSession::startStreams(NSError& error) {
    std::size_t run = ++run_;
    // Weak, because the session owns the streams and the camera keeps their handlers while they
    // live: a strong pointer would keep the session alive for as long as it runs.
    std::weak_ptr<AVCaptureSession> weak = std::static_pointer_cast<AVCaptureSession>(shared_from_this());
    // Collected locally so that a failure part way undoes itself: if the second of two cameras
    // fails, returning drops the first one's stream. Without device inputs the start succeeds with
    // no streams.
    std::vector<std::shared_ptr<AVCaptureDeviceStream>> streams;
    for (auto& input : inputs_) {
        auto deviceInput = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input);
        if (!deviceInput) continue;
        AVCaptureDevice::StreamHandlers handlers;
        // The camera's thread only hands the error on: the session ends its streams on the main thread.
        handlers.failed = [weak, run](const NSError& e) {
            DispatchQueue::main()->async([weak, run, e] {
                if (auto self = weak.lock()) self->cameraFailed(run, e);
            });
        };
        auto stream = deviceInput->device()->startStream(std::move(handlers), &error);
        if (!stream) return false;
        streams.push_back(std::move(stream));
    }
    streams_ = std::move(streams);
    return true;
}

void AVCaptureSession::restartStreams() {
    if (!isRunning()) return;
    // The old streams end before new ones start. That also clears a camera's stored failure if
    // this session held its last stream; starting first would meet the failure again.
    streams_.clear();
    NSError error;
    if (startStreams(error)) return;
    {
        std::lock_guard lock(runningMutex_);
        running_ = false;
    }
    postRuntimeError(error);
}

void AVCaptureSession::cameraFailed(std::size_t run, const NSError& error) {
    // If run 3 fails but a restart has made the current run 4 before this block executes, the
    // failure is ignored. When two cameras fail in one run, the first stops the session and the
    // second finds a new number, so one error is posted.
    if (run != run_ || !isRunning()) return;
    stopRunning();
    postRuntimeError(error);
}

void AVCaptureSession::postRuntimeError(const NSError& error) {
    std::weak_ptr<AVCaptureSession> weak = std::static_pointer_cast<AVCaptureSession>(shared_from_this());
    // Queued even when already on the main thread, so observers do not run inside startRunning or
    // a configuration change. A session destroyed in the meantime posts nothing.
    DispatchQueue::main()->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        NSNotificationCenter::defaultCenter().postNotificationName(
            AVCaptureSessionRuntimeErrorNotification, self, {{std::string(AVCaptureSessionErrorKey), errorValue(error)}});
    });
}

std::shared_ptr<AVCaptureDevice> AVCaptureSession::videoDevice() const {
    // With several cameras attached, the one added first feeds the preview.
    for (auto& input : inputs_)
        if (auto d = std::dynamic_pointer_cast<AVCaptureDeviceInput>(input)) return d->device();
    return nullptr;
}

// ---- Preview

CGRect AVCaptureVideoGravityRect(std::string_view gravity, CGSize image, CGRect bounds) {
    // An image without area would divide by zero below, so it takes the full bounds.
    if (gravity == AVLayerVideoGravityResize || image.width <= 0 || image.height <= 0) return bounds;
    CGFloat sx = bounds.size.width / image.width, sy = bounds.size.height / image.height;
    // The larger scale covers the bounds, the smaller fits inside, and a gravity that is neither
    // resize nor fill is treated as fit. For a 400 × 200 image in 100 × 100 bounds the scales are
    // 0.25 and 0.5: fit gives 100 × 50 at y 25, fill gives 200 × 100 at x -50.
    CGFloat s = gravity == AVLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    CGSize size{image.width * s, image.height * s};
    return CGRectMake(bounds.origin.x + (bounds.size.width - size.width) / 2,
                      bounds.origin.y + (bounds.size.height - size.height) / 2, size.width, size.height);
}

double AVCaptureVideoPreviewLayer::clockFrameInterval() const {
    return session_ && session_->isRunning() ? kCameraFrameInterval : 0;
}

void AVCaptureVideoPreviewLayer::drawInContext(CGContext& context) {
    CALayer::drawInContext(context);
    if (!session_ || !session_->isRunning()) return;
    auto device = session_->videoDevice();
    if (!device) return;
    // A camera that has not delivered yet shows the dark picture. Every draw that gets here also
    // adds to the device's frameReads.
    auto frame = device->currentFrame();
    CGRect b = bounds();
    // The clip is needed because an aspect-fill target reaches beyond the bounds; restoring the
    // state keeps it from affecting later drawing.
    context.saveGState();
    context.clipToRect(b);
    CGRect target = AVCaptureVideoGravityRect(gravity_, frame->size(), b);
    context.drawImageOriented(target, *frame->CGImage(), frame->imageOrientation(), 1);
    context.restoreGState();
}
