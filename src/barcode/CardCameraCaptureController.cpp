/*
 * Carries a picture from the camera to the preview screen through one capture session. Loading the
 * view builds the session, appearing and disappearing start and stop it, and the flash methods act
 * on the device behind captureInput_, so they have no effect until replaceInput has attached one.
 * A tap on the photo button runs takePhotoButtonTouched, captureCamera and then showPreview, with
 * a hop to the main queue before the result is used. capturing_ guards that path: a failure or the
 * next appearance of the screen clears it.
 */
#include "barcode/CardCameraCaptureController.h"

#include "analytics/EventsTracker.h"
#include "barcode/CameraCropView.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "capture/UIImagePickerController.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/CALayer.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIStoryboard.h"

namespace {

// What the flash button shows for one mode, kept together so that icon, title and colour change as
// a set.
struct FlashLook {
    const char* image;
    const char* title;
    std::shared_ptr<UIColor> color;
};

FlashLook flashLook(AVCaptureFlashMode mode) {
    switch (mode) {
    case AVCaptureFlashMode::Off: return {"camera-flash-off", "Выкл.", UIColor::colorWithRed(1.0, 1.0, 1.0, 1.0)};
    case AVCaptureFlashMode::On: return {"camera-flash-on", "Вкл.", UIColor::colorWithRed(1.0, 0.9, 0.3, 1.0)};
    default: break;
    }
    // Auto lands here, as does a mode not listed above. It shares the icon and white colour of
    // Off, so only the title tells the two apart.
    return {"camera-flash-off", "Авто", UIColor::colorWithRed(1.0, 1.0, 1.0, 1.0)};
}

}  // namespace

void CardCameraCaptureController::viewDidLoad() {
    UIViewController::viewDidLoad();
    // Must come before setFlashMode, which returns at once while captureInput_ is null. The result
    // is ignored, so the screen still loads without a camera.
    configureCamera();
    if (titleLabel_) titleLabel_->setFont(regularBrandedFontOfSize(16));
    if (topLabel_) topLabel_->setFont(lightBrandedFontOfSize(16));
    if (bottomLabel_) bottomLabel_->setFont(lightBrandedFontOfSize(16));
    // Gives the button its first look as well as setting the mode; on a camera without a flash the
    // button stays as the storyboard made it.
    setFlashMode(AVCaptureFlashMode::Off);
    if (titleLabel_) {
        auto navigation = navigationController();
        titleLabel_->setText(navigation ? navigation->title() : std::nullopt);
    }
    EventsTracker::sharedTracker()->sendTagScreenView(kScreenName);
    setModalPresentationCapturesStatusBarAppearance(true);
}

bool CardCameraCaptureController::configureCamera() {
    stillImageOutput_ = std::make_shared<AVCaptureStillImageOutput>();
    stillImageOutput_->setOutputSettings({{std::string(AVVideoCodecKey), Value(std::string(AVVideoCodecJPEG))}});
    captureSession_ = std::make_shared<AVCaptureSession>();
    captureSession_->setSessionPreset(AVCaptureSessionPresetPhoto);
    captureSession_->addOutput(stillImageOutput_);
    previewLayer_ = std::make_shared<AVCaptureVideoPreviewLayer>(captureSession_);
    previewLayer_->setFrame(view()->bounds());
    // Fills the layer by cropping whatever does not fit its shape, so a still can hold more at the
    // edges than the screen showed.
    previewLayer_->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
    // Index 0 keeps the picture behind the storyboard's controls; added on top, it would cover
    // them.
    view()->layer()->insertSublayer(previewLayer_, 0);
    return replaceInput(AVCaptureDevicePosition::Back);
}

// The camera is looked up before the session is touched, so a position without one leaves the
// present input working. If the device is found but its input cannot be made, the old input is
// already gone and captureInput_ is null.
bool CardCameraCaptureController::replaceInput(AVCaptureDevicePosition position) {
    std::shared_ptr<AVCaptureDevice> camera;
    for (auto& device : AVCaptureDevice::devices()) {
        if (device->position() == position) {
            camera = device;
            break;
        }
    }
    if (!camera) {
        NSLog("No device input for specified position found");
        return false;
    }
    captureSession_->beginConfiguration();
    // Walks a copy of the list, because removeInput changes the session's inputs during the loop.
    for (auto input : std::vector(captureSession_->inputs())) captureSession_->removeInput(input);
    captureSession_->setSessionPreset(AVCaptureSessionPresetPhoto);
    NSError error;
    captureInput_ = AVCaptureDeviceInput::deviceInputWithDevice(camera, &error);
    if (captureInput_) captureSession_->addInput(captureInput_);
    // Runs even when no input was made, since each beginConfiguration needs its commit for the
    // changes to take effect.
    captureSession_->commitConfiguration();
    if (!captureInput_) {
        // Reached only without camera access, which the card form asks for first: no live picture then.
        NSLog("No device input for the camera: {}", error.localizedDescription());
        return false;
    }
    return true;
}

AVCaptureFlashMode CardCameraCaptureController::flashMode() const {
    if (captureInput_ && captureInput_->device()->hasFlash()) return captureInput_->device()->flashMode();
    return AVCaptureFlashMode::Off;
}

void CardCameraCaptureController::setFlashMode(AVCaptureFlashMode mode) {
    if (!captureInput_ || !captureInput_->device()->hasFlash()) return;
    auto camera = captureInput_->device();
    NSError error;
    // AVFoundation requires this lock before a device's flash mode may be changed.
    if (!camera->lockForConfiguration(&error)) {
        NSLog("Failed to set flash mode");
        return;
    }
    camera->setFlashMode(mode);
    camera->unlockForConfiguration();
    if (!flashModeButton_) return;
    // Reads the mode back from the device instead of using the argument, so the button shows what
    // the camera really holds.
    FlashLook look = flashLook(flashMode());
    flashModeButton_->setImage(UIImage::imageNamed(look.image), UIControlStateNormal);
    flashModeButton_->setTitle(std::string(look.title), UIControlStateNormal);
    flashModeButton_->setTitleColor(look.color, UIControlStateNormal);
}

// The step is worked out from the device's mode, with no counter kept here. Without a flash,
// flashMode() gives Off and setFlashMode(Auto) returns early, so a tap changes nothing.
void CardCameraCaptureController::flashButtonTouched() {
    switch (flashMode()) {
    case AVCaptureFlashMode::Off: setFlashMode(AVCaptureFlashMode::Auto); break;
    case AVCaptureFlashMode::Auto: setFlashMode(AVCaptureFlashMode::On); break;
    case AVCaptureFlashMode::On: setFlashMode(AVCaptureFlashMode::Off); break;
    default: setFlashMode(AVCaptureFlashMode::Auto); break;
    }
}

void CardCameraCaptureController::cancelButtonTouched() {
    auto flow = std::dynamic_pointer_cast<CardCameraController>(navigationController());
    if (flow && flow->completion()) {
        // A copy keeps the callback alive if it replaces the completion or releases the flow while
        // running.
        auto completion = flow->completion();
        completion(true, std::nullopt);
    }
}

void CardCameraCaptureController::takePhotoButtonTouched() {
    // One photo per showing of the screen: further taps wait until this capture has failed, or until the
    // screen comes back from the preview.
    if (capturing_) return;
    capturing_ = true;
    // Held weakly so that a pending capture does not keep a closed screen alive.
    std::weak_ptr<CardCameraCaptureController> weak =
        std::static_pointer_cast<CardCameraCaptureController>(shared_from_this());
    captureCamera(view()->bounds(), [weak](const std::optional<ValueDictionary>& mediaInfo, const std::optional<NSError>& error) {
        auto self = weak.lock();
        if (!self) return;
        // The error is tested first, so showPreview runs only with a photo. After a successful
        // push capturing_ stays true until viewWillAppear.
        if (error || !self->showPreview(mediaInfo)) self->capturing_ = false;
    });
}

bool CardCameraCaptureController::showPreview(const std::optional<ValueDictionary>& mediaInfo) {
    auto board = storyboard();
    auto navigation = navigationController();
    if (!board || !navigation) {
        ZDLogError("The photo has no preview to go to");
        return false;
    }
    auto preview = std::dynamic_pointer_cast<CardCameraPreviewController>(board->instantiateViewControllerWithIdentifier("Preview"));
    if (!preview) {
        ZDLogError("The storyboard's \"Preview\" is not the photo preview");
        return false;
    }
    // Set before the push, so the preview already has its photo when it comes on screen.
    preview->setMediaInfo(mediaInfo);
    navigation->pushViewController(preview, true);
    return true;
}

// Without a camera input the output has no video connection, so the result is null and
// captureCamera reports an error.
std::shared_ptr<AVCaptureConnection> CardCameraCaptureController::captureConnection() const {
    if (!stillImageOutput_) return nullptr;
    for (auto& connection : stillImageOutput_->connections())
        for (auto& port : connection->inputPorts())
            if (port->mediaType() == AVMediaTypeVideo) return connection;
    return nullptr;
}

AVCaptureVideoOrientation CardCameraCaptureController::videoOrientation(UIInterfaceOrientation interfaceOrientation) {
    switch (interfaceOrientation) {
    case UIInterfaceOrientation::PortraitUpsideDown: return AVCaptureVideoOrientation::PortraitUpsideDown;
    case UIInterfaceOrientation::LandscapeRight: return AVCaptureVideoOrientation::LandscapeRight;
    case UIInterfaceOrientation::LandscapeLeft: return AVCaptureVideoOrientation::LandscapeLeft;
    default: break;
    }
    return AVCaptureVideoOrientation::Portrait;
}

void CardCameraCaptureController::captureCamera(CGRect, MediaBlock media) {
    if (!media) return;
    auto connection = captureConnection();
    if (!connection) {
        // Reported asynchronously, like a real capture, so the block runs after captureCamera has
        // returned whichever way it ends.
        DispatchQueue::main()->async([media] {
            media(std::nullopt, NSError(std::string(AVFoundationErrorDomain), -11803, "No camera connection"));
        });
        return;
    }
    // Set anew for each photo, so the still follows the interface's orientation at the moment of
    // the tap.
    connection->setVideoOrientation(videoOrientation(interfaceOrientation()));
    // The still arrives on a background queue; the block pushes a screen, so it runs on the main thread.
    stillImageOutput_->captureStillImageAsynchronouslyFromConnection(
        connection, [media](std::optional<NSData> data, std::optional<NSError> error) {
            DispatchQueue::main()->async([media, data = std::move(data), error = std::move(error)] {
                if (error) return media(std::nullopt, error);
                // Absent data and data that does not decode both leave the image null and end in
                // the same error.
                auto image = data ? UIImage::imageWithData(*data) : nullptr;
                if (!image)
                    return media(std::nullopt, NSError(std::string(AVFoundationErrorDomain), -11800, "The picture does not decode"));
                media(ValueDictionary{{std::string(UIImagePickerControllerOriginalImage), Value(image)}}, std::nullopt);
            });
        });
}

void CardCameraCaptureController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Re-enables the photo button when the user comes back from the preview.
    capturing_ = false;
    if (captureSession_) captureSession_->startRunning();
}

void CardCameraCaptureController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    if (captureSession_) captureSession_->stopRunning();
}

void CardCameraCaptureController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    // A sublayer does not follow its view's size by itself, so the frame is set again at each
    // layout, for instance after a rotation.
    if (previewLayer_) previewLayer_->setFrame(view()->bounds());
}
