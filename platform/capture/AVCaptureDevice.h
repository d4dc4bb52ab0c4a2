#pragma once
// AVCaptureDevice: a camera. What it sees comes from one of two back ends, chosen once at start by
// ZENDAROX_CAMERA:
// - "v4l2": the first /dev/video* that captures (or ZENDAROX_CAMERA_DEVICE), through GStreamer. A webcam
//   has neither torch nor flash. Linux asks no permission: access is authorised when the device opens, and
//   denied when opening it fails with EACCES or EPERM. Without any camera there are no devices.
// - "files": the stand-in. A back camera with a torch and a flash, and a front camera with neither, unless
//   tests or the run command give others; the back camera sees the image files listed, separated by ':', in
//   ZENDAROX_CAMERA_FRAMES, one frame after the other (a plain dark picture without them). The access
//   request, the user's answer and a failing configuration lock are simulated.
// - "gst:<pipeline>": one back camera seeing any GStreamer pipeline (gst-launch syntax), which the back end
//   ends with its own conversion and sink; access is authorised.
// Unset, it is "files" when ZENDAROX_CAMERA_FRAMES is set, else "v4l2" when a camera is there, else "files"
// with one log line. Frames are upright as the portrait screen shows them; a camera's frames are at most
// 1280 × 720.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"

class AVCaptureDeviceStream;
class CaptureFrameSource;
class UIImage;

using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeVideo = "vide";
inline constexpr AVMediaType AVMediaTypeAudio = "soun";
// How often a live camera picture moves on (about 30 frames a second).
inline constexpr double kCameraFrameInterval = 1.0 / 30;

enum class AVAuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };
enum class AVCaptureDevicePosition { Unspecified = 0, Back = 1, Front = 2 };
enum class AVCaptureTorchMode { Off = 0, On = 1, Auto = 2 };
enum class AVCaptureFlashMode { Off = 0, On = 1, Auto = 2 };

// The domain of the capture stand-in's errors.
inline constexpr std::string_view AVFoundationErrorDomain = "AVFoundationErrorDomain";

class AVCaptureDevice : public NSObject {
public:
    struct Configuration {
        std::string uniqueID;
        std::string localizedName;
        AVCaptureDevicePosition position = AVCaptureDevicePosition::Back;
        bool hasTorch = false;
        bool hasFlash = false;
    };
    // A stand-in camera, seeing pictures given to it.
    explicit AVCaptureDevice(Configuration configuration);
    // A camera seeing what the source shows it.
    AVCaptureDevice(Configuration configuration, std::shared_ptr<CaptureFrameSource> source);
    ~AVCaptureDevice() override;

    // The video devices, in order.
    static std::vector<std::shared_ptr<AVCaptureDevice>> devices();
    static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(AVMediaType mediaType);
    // The first video device at the back, else the first one; null when there is none.
    static std::shared_ptr<AVCaptureDevice> defaultDeviceWithMediaType(AVMediaType mediaType);

    // Authorisation for video; other media types answer Authorized.
    static AVAuthorizationStatus authorizationStatusForMediaType(AVMediaType mediaType);
    // Asks the (simulated) user when the status is not determined (only the stand-in's is: a camera's is
    // decided when it opens), else answers the status at once. The handler runs on a background queue, as
    // the platform's does.
    static void requestAccessForMediaType(AVMediaType mediaType, std::function<void(bool granted)> handler);

    const std::string& uniqueID() const { return configuration_.uniqueID; }
    const std::string& localizedName() const { return configuration_.localizedName; }
    AVCaptureDevicePosition position() const { return configuration_.position; }
    bool hasMediaType(AVMediaType mediaType) const { return mediaType == AVMediaTypeVideo; }

    // Torch and flash. Changing a mode needs the configuration lock (NSInternalInconsistencyException otherwise) and a
    // supported mode (NSInvalidArgumentException otherwise).
    bool hasTorch() const { return configuration_.hasTorch; }
    bool isTorchModeSupported(AVCaptureTorchMode mode) const;
    AVCaptureTorchMode torchMode() const;
    void setTorchMode(AVCaptureTorchMode mode);
    bool hasFlash() const { return configuration_.hasFlash; }
    bool isFlashModeSupported(AVCaptureFlashMode mode) const;
    AVCaptureFlashMode flashMode() const;
    void setFlashMode(AVCaptureFlashMode mode);

    // Answers false with the error filled in when the lock cannot be had.
    bool lockForConfiguration(NSError* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    // The picture the camera sees now: the latest frame (a plain dark picture when it has none).
    std::shared_ptr<UIImage> currentFrame() const;
    // The same for a still: a running camera that has not delivered yet is waited for up to waitSeconds;
    // null when no picture came.
    std::shared_ptr<UIImage> frameForStill(double waitSeconds) const;
    // Moves the stand-in on to the next frame of its sequence (the last one stays).
    void advanceFrame();
    // How many frames were taken from the device (streams, previews and stills).
    std::size_t frameReads() const;

    // ---- Live frames, for the sessions and reader views that run the camera.
    struct StreamHandlers {
        // The camera delivers; any thread.
        std::function<void()> started;
        // Each frame, on the camera's thread: return quickly and keep no object alive there whose end
        // would stop the camera.
        std::function<void(const std::shared_ptr<UIImage>&)> frame;
        // The camera stopped on an error (already logged); any thread. Nothing comes after it.
        std::function<void(const NSError&)> failed;
    };
    // Runs the camera while the returned stream lives (the camera stops when its last stream ends); null,
    // with the error filled in and logged, when it cannot start or has failed since.
    std::shared_ptr<AVCaptureDeviceStream> startStream(StreamHandlers handlers, NSError* error = nullptr);
    bool isStreaming() const;

    // ---- Simulation, for tests and the run command.
    static void simulateDevices(std::vector<std::shared_ptr<AVCaptureDevice>> devices);
    static void simulateAuthorizationStatus(AVAuthorizationStatus status);
    // What the user answers to an access request: grant, refuse, or nothing yet (the request waits until
    // answerPendingAccessRequests). Granting by default.
    static void simulateAccessAnswer(std::optional<bool> answer);
    static void answerPendingAccessRequests(bool granted);
    static std::size_t accessRequestCount();
    // The frames the stand-in sees from now on, first to last (a camera sees what is before it).
    void simulateFrames(std::vector<std::shared_ptr<UIImage>> frames);
    // The same from image files; files that do not decode are skipped. Answers how many frames were read.
    std::size_t simulateFrameFiles(const std::vector<std::string>& paths);
    void simulateLockFailure(bool fails);
    // Still captures fail while this is set.
    void simulateCaptureFailure(bool fails);
    bool capturesFail() const;

private:
    friend class AVCaptureDeviceStream;
    struct Client {
        std::uint64_t id;
        StreamHandlers handlers;
    };
    void endStream(std::uint64_t id);
    void sourceStarted();
    void sourceFrame(const std::shared_ptr<UIImage>& frame);
    void sourceFailed(const NSError& error);

    Configuration configuration_;
    const std::shared_ptr<CaptureFrameSource> source_;
    mutable std::mutex mutex_;
    AVCaptureTorchMode torchMode_ = AVCaptureTorchMode::Off;
    AVCaptureFlashMode flashMode_ = AVCaptureFlashMode::Off;
    bool locked_ = false;
    bool lockFails_ = false;
    bool capturesFail_ = false;
    mutable std::atomic<std::size_t> frameReads_{0};

    // Starting and stopping the source; never taken on the camera's thread, which stop() waits for.
    std::mutex controlMutex_;
    bool sourceRunning_ = false;
    // The streams; also taken on the camera's thread.
    mutable std::mutex streamMutex_;
    std::vector<Client> clients_;
    std::uint64_t nextClient_ = 1;
    bool sourceHasStarted_ = false;
    std::optional<NSError> sourceFailure_;
};

// One client's hold on a running camera: the camera stops when the last one ends.
class AVCaptureDeviceStream {
public:
    AVCaptureDeviceStream(std::weak_ptr<AVCaptureDevice> device, std::uint64_t id) : device_(std::move(device)), id_(id) {}
    ~AVCaptureDeviceStream();
    AVCaptureDeviceStream(const AVCaptureDeviceStream&) = delete;
    AVCaptureDeviceStream& operator=(const AVCaptureDeviceStream&) = delete;

private:
    std::weak_ptr<AVCaptureDevice> device_;
    std::uint64_t id_;
};
