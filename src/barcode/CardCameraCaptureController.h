#pragma once
// CardCameraCaptureController: the first screen of the card-photo flow. The camera's live picture fills the
// screen under a crop window that helps the user frame the card; the flow's title, two hints, a flash button
// that cycles the flash mode, a cancel button and a take-photo button lie above it. A photo taken is handed,
// as a media dictionary, to the preview screen (the storyboard's "Preview"), which is pushed over this one.
// Made only as a storyboard scene, whose view loader connects the outlets.
#include <functional>
#include <memory>
#include <optional>

#include "capture/AVCaptureDevice.h"
#include "capture/AVCaptureSession.h"
#include "foundation/NSError.h"
#include "foundation/Value.h"
#include "uikit/UIViewController.h"

class CameraCropView;
class UIButton;
class UILabel;

class CardCameraCaptureController : public UIViewController {
public:
    static constexpr const char* kScreenName = "Фотографирование карты";
    // Tags of the storyboard's buttons that are not outlets.
    static constexpr NSInteger kCancelButtonTag = 301;
    static constexpr NSInteger kTakePhotoButtonTag = 302;

    using MediaBlock = std::function<void(const std::optional<ValueDictionary>& mediaInfo, const std::optional<NSError>& error)>;

    CardCameraCaptureController() = default;

    // Outlets, connected by the storyboard.
    const std::shared_ptr<CameraCropView>& cropView() const { return cropView_; }
    void setCropView(std::shared_ptr<CameraCropView> v) { cropView_ = std::move(v); }
    const std::shared_ptr<UIButton>& flashModeButton() const { return flashModeButton_; }
    void setFlashModeButton(std::shared_ptr<UIButton> b) { flashModeButton_ = std::move(b); }
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<UILabel> l) { titleLabel_ = std::move(l); }
    const std::shared_ptr<UILabel>& topLabel() const { return topLabel_; }
    void setTopLabel(std::shared_ptr<UILabel> l) { topLabel_ = std::move(l); }
    const std::shared_ptr<UILabel>& bottomLabel() const { return bottomLabel_; }
    void setBottomLabel(std::shared_ptr<UILabel> l) { bottomLabel_ = std::move(l); }

    const std::shared_ptr<AVCaptureStillImageOutput>& stillImageOutput() const { return stillImageOutput_; }
    const std::shared_ptr<AVCaptureSession>& captureSession() const { return captureSession_; }
    const std::shared_ptr<AVCaptureDeviceInput>& captureInput() const { return captureInput_; }
    const std::shared_ptr<AVCaptureVideoPreviewLayer>& previewLayer() const { return previewLayer_; }

    // The flash mode of the camera behind captureInput (Off without a camera or a flash).
    AVCaptureFlashMode flashMode() const;
    void setFlashMode(AVCaptureFlashMode mode);

    void viewDidLoad() override;
    bool prefersStatusBarHidden() const override { return true; }
    // Off → Auto → On → Off.
    virtual void flashButtonTouched();
    virtual void cancelButtonTouched();
    virtual void takePhotoButtonTouched();
    // Makes the first camera at the position the session's only input; false when there is none.
    virtual bool replaceInput(AVCaptureDevicePosition position);
    // The session, its JPEG still output and the preview layer, with the back camera; whether one was attached.
    virtual bool configureCamera();
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // The still output's connection that carries video, or null.
    virtual std::shared_ptr<AVCaptureConnection> captureConnection() const;
    static AVCaptureVideoOrientation videoOrientation(UIInterfaceOrientation interfaceOrientation);
    // Takes a picture and reports it to media once, on the main thread: a dictionary with the picture under
    // UIImagePickerControllerOriginalImage, or an error.
    virtual void captureCamera(CGRect bounds, MediaBlock media);
    void viewWillLayoutSubviews() override;

private:
    // Pushes the preview with the photo; false when there is none to push.
    bool showPreview(const std::optional<ValueDictionary>& mediaInfo);

    bool capturing_ = false;
    std::shared_ptr<CameraCropView> cropView_;
    std::shared_ptr<UIButton> flashModeButton_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UILabel> topLabel_;
    std::shared_ptr<UILabel> bottomLabel_;
    std::shared_ptr<AVCaptureStillImageOutput> stillImageOutput_;
    std::shared_ptr<AVCaptureSession> captureSession_;
    std::shared_ptr<AVCaptureDeviceInput> captureInput_;
    std::shared_ptr<AVCaptureVideoPreviewLayer> previewLayer_;
};
