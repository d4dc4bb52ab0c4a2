#pragma once
// AVCaptureDevice: the camera stand-in. There is no camera on these machines: a device "sees" a sequence of
// pictures taken from image files (or given by tests), one frame after the other, and has a torch and a
// flash whose modes are only remembered. The video authorisation and the user's answer to an access request
// are simulated, and so is a configuration lock that fails.
//
// The devices: a back camera with a torch and a flash, and a front camera with neither, unless tests or the
// run command give others. The back camera's frames come from the image files listed, separated by ':', in
// the environment variable ZENDAROX_CAMERA_FRAMES; a camera without frames sees a plain dark picture.
// Frames are upright as the portrait screen shows them.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/NSObject.h"

class UIImage;

using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeVideo = "vide";
inline constexpr AVMediaType AVMediaTypeAudio = "soun";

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
    explicit AVCaptureDevice(Configuration configuration);

    // The video devices, in order.
    static std::vector<std::shared_ptr<AVCaptureDevice>> devices();
    static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(AVMediaType mediaType);
    // The first video device at the back, else the first one; null when there is none.
    static std::shared_ptr<AVCaptureDevice> defaultDeviceWithMediaType(AVMediaType mediaType);

    // Authorisation for video; other media types answer Authorized.
    static AVAuthorizationStatus authorizationStatusForMediaType(AVMediaType mediaType);
    // Asks the (simulated) user when the status is not determined, else answers the status at once. The
    // handler runs on a background queue, as the platform's does.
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

    // The picture the camera sees now: the current frame (a plain dark picture when it has none).
    std::shared_ptr<UIImage> currentFrame() const;
    // Moves on to the next frame of the sequence (the last one stays).
    void advanceFrame();
    // How many frames were taken from the device (previews, scanners and stills).
    std::size_t frameReads() const;

    // ---- Simulation, for tests and the run command.
    static void simulateDevices(std::vector<std::shared_ptr<AVCaptureDevice>> devices);
    static void simulateAuthorizationStatus(AVAuthorizationStatus status);
    // What the user answers to an access request: grant, refuse, or nothing yet (the request waits until
    // answerPendingAccessRequests). Granting by default.
    static void simulateAccessAnswer(std::optional<bool> answer);
    static void answerPendingAccessRequests(bool granted);
    static std::size_t accessRequestCount();
    // The frames the camera sees from now on, first to last.
    void simulateFrames(std::vector<std::shared_ptr<UIImage>> frames);
    // The same from image files; files that do not decode are skipped. Answers how many frames were read.
    std::size_t simulateFrameFiles(const std::vector<std::string>& paths);
    void simulateLockFailure(bool fails);
    // Still captures fail while this is set.
    void simulateCaptureFailure(bool fails);
    bool capturesFail() const;

private:
    Configuration configuration_;
    mutable std::mutex mutex_;
    AVCaptureTorchMode torchMode_ = AVCaptureTorchMode::Off;
    AVCaptureFlashMode flashMode_ = AVCaptureFlashMode::Off;
    bool locked_ = false;
    bool lockFails_ = false;
    bool capturesFail_ = false;
    std::vector<std::shared_ptr<UIImage>> frames_;
    std::size_t frameIndex_ = 0;
    mutable std::size_t frameReads_ = 0;
};
