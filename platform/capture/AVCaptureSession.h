#pragma once
// The capture session: a session joins camera inputs to outputs through connections and runs their cameras
// while it runs; the still image output takes the camera's latest frame as a JPEG picture, and the preview
// layer shows the latest frame of a running session. A camera that fails to start, or stops on an error,
// leaves the session not running, with a runtime-error notification.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/AVCaptureDevice.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "uikit/CALayer.h"

class AVCaptureSession;

inline constexpr std::string_view AVCaptureSessionPresetPhoto = "AVCaptureSessionPresetPhoto";
inline constexpr std::string_view AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr std::string_view AVVideoCodecKey = "AVVideoCodecKey";
inline constexpr std::string_view AVVideoCodecJPEG = "jpeg";
inline constexpr std::string_view AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr std::string_view AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr std::string_view AVLayerVideoGravityResize = "AVLayerVideoGravityResize";
// Posted on the main thread, with the session as object and the error under AVCaptureSessionErrorKey.
inline constexpr std::string_view AVCaptureSessionRuntimeErrorNotification = "AVCaptureSessionRuntimeErrorNotification";
inline constexpr std::string_view AVCaptureSessionErrorKey = "AVCaptureSessionErrorKey";

enum class AVCaptureVideoOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

class AVCaptureInputPort : public NSObject {
public:
    explicit AVCaptureInputPort(std::string mediaType) : mediaType_(std::move(mediaType)) {}
    const std::string& mediaType() const { return mediaType_; }

private:
    std::string mediaType_;
};

class AVCaptureInput : public NSObject {
public:
    const std::vector<std::shared_ptr<AVCaptureInputPort>>& ports() const { return ports_; }

protected:
    std::vector<std::shared_ptr<AVCaptureInputPort>> ports_;
};

class AVCaptureDeviceInput : public AVCaptureInput {
public:
    // Null, with the error filled in, when the device cannot be used (access not authorised).
    static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(const std::shared_ptr<AVCaptureDevice>& device,
                                                                       NSError* error = nullptr);
    explicit AVCaptureDeviceInput(std::shared_ptr<AVCaptureDevice> device);
    const std::shared_ptr<AVCaptureDevice>& device() const { return device_; }

private:
    std::shared_ptr<AVCaptureDevice> device_;
};

class AVCaptureConnection : public NSObject {
public:
    AVCaptureConnection(std::vector<std::shared_ptr<AVCaptureInputPort>> ports, std::weak_ptr<AVCaptureDeviceInput> input)
        : ports_(std::move(ports)), input_(std::move(input)) {}
    const std::vector<std::shared_ptr<AVCaptureInputPort>>& inputPorts() const { return ports_; }
    AVCaptureVideoOrientation videoOrientation() const { return orientation_; }
    void setVideoOrientation(AVCaptureVideoOrientation o) { orientation_ = o; }
    bool isVideoOrientationSupported() const { return true; }
    std::shared_ptr<AVCaptureDeviceInput> input() const { return input_.lock(); }

private:
    std::vector<std::shared_ptr<AVCaptureInputPort>> ports_;
    std::weak_ptr<AVCaptureDeviceInput> input_;
    AVCaptureVideoOrientation orientation_ = AVCaptureVideoOrientation::Portrait;
};

class AVCaptureOutput : public NSObject {
public:
    // One connection for each input of the session the output belongs to.
    std::vector<std::shared_ptr<AVCaptureConnection>> connections() const;
    std::shared_ptr<AVCaptureSession> session() const { return session_.lock(); }

private:
    friend class AVCaptureSession;
    mutable std::mutex mutex_;
    std::weak_ptr<AVCaptureSession> session_;
    std::vector<std::shared_ptr<AVCaptureConnection>> connections_;
};

class AVCaptureStillImageOutput : public AVCaptureOutput {
public:
    const ValueDictionary& outputSettings() const { return outputSettings_; }
    void setOutputSettings(ValueDictionary settings) { outputSettings_ = std::move(settings); }
    // Takes the picture the connection's camera sees now, turned to the connection's video orientation, as
    // JPEG data (kept with its orientation). The handler runs once, on a background queue, with the data or
    // an error: the session is not running, the connection is not one of this output's, or the camera fails
    // (or gives no picture within kStillWait seconds of starting).
    static constexpr double kStillWait = 5;
    using StillHandler = std::function<void(std::optional<NSData> jpegData, std::optional<NSError> error)>;
    void captureStillImageAsynchronouslyFromConnection(const std::shared_ptr<AVCaptureConnection>& connection,
                                                       StillHandler handler);
    std::size_t captureCount() const { return captures_; }

private:
    ValueDictionary outputSettings_;
    std::size_t captures_ = 0;
};

class AVCaptureSession : public NSObject {
public:
    ~AVCaptureSession() override;

    const std::string& sessionPreset() const { return preset_; }
    void setSessionPreset(std::string_view preset) { preset_ = std::string(preset); }

    bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
    void addInput(const std::shared_ptr<AVCaptureInput>& input);
    void removeInput(const std::shared_ptr<AVCaptureInput>& input);
    const std::vector<std::shared_ptr<AVCaptureInput>>& inputs() const { return inputs_; }
    bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
    void addOutput(const std::shared_ptr<AVCaptureOutput>& output);
    const std::vector<std::shared_ptr<AVCaptureOutput>>& outputs() const { return outputs_; }

    // Changes between these two are applied together at the commit.
    void beginConfiguration();
    void commitConfiguration();
    std::size_t configurationCommits() const { return commits_; }

    // Starts the cameras of the inputs; on the main thread. When one cannot start the session stays
    // stopped and posts the runtime-error notification.
    void startRunning();
    void stopRunning();
    bool isRunning() const;

    // The camera of the session's first device input, or null.
    std::shared_ptr<AVCaptureDevice> videoDevice() const;

private:
    void rebuildConnections();
    // The cameras' streams follow the inputs while running.
    void restartStreams();
    bool startStreams(NSError& error);
    void cameraFailed(std::size_t run, const NSError& error);
    void postRuntimeError(const NSError& error);
    std::string preset_ = std::string(AVCaptureSessionPresetHigh);
    std::vector<std::shared_ptr<AVCaptureInput>> inputs_;
    std::vector<std::shared_ptr<AVCaptureOutput>> outputs_;
    int configurationDepth_ = 0;
    std::size_t commits_ = 0;
    mutable std::mutex runningMutex_;
    bool running_ = false;
    std::size_t run_ = 0;
    std::vector<std::shared_ptr<AVCaptureDeviceStream>> streams_;
};

// The live picture of a session: draws the camera's current frame while the session runs, scaled by the
// video gravity (aspect fill by default cuts the picture at the edges).
class AVCaptureVideoPreviewLayer : public CALayer {
public:
    explicit AVCaptureVideoPreviewLayer(std::shared_ptr<AVCaptureSession> session) : session_(std::move(session)) {}
    const std::shared_ptr<AVCaptureSession>& session() const { return session_; }
    const std::string& videoGravity() const { return gravity_; }
    void setVideoGravity(std::string_view gravity) { gravity_ = std::string(gravity); }
    void drawInContext(CGContext& context) override;
    // A running session's picture moves by itself: a screen front end redraws it at the camera's pace.
    double clockFrameInterval() const override;

private:
    std::shared_ptr<AVCaptureSession> session_;
    std::string gravity_ = std::string(AVLayerVideoGravityResizeAspect);
};

// Where a picture of size `image` lands in `bounds` for a video gravity.
CGRect AVCaptureVideoGravityRect(std::string_view gravity, CGSize image, CGRect bounds);
