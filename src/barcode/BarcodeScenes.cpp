/*
 * Builds the views of the two card-photo screens in code and registers the scanner and photo
 * scenes with the storyboard. Each scene is a factory that makes a fresh controller. The photo
 * controllers are given a loader function instead of a finished view; when it runs, it lays out
 * the subviews for the screen's bounds, connects the buttons to the controller, installs the view
 * and hands over the parts the controller works with. Later size changes are left to the
 * autoresizing masks.
 */
#include "barcode/BarcodeScenes.h"

#include "barcode/CameraCropView.h"
#include "barcode/CardBarcodeController.h"
#include "barcode/CardCameraCaptureController.h"
#include "barcode/CardCameraController.h"
#include "barcode/CardCameraPreviewController.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIImage.h"
#include "settings/String+Localized.h"
#include "uikit/CALayer.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIStoryboard.h"

namespace {

constexpr UIViewAutoresizing kFillSize = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
// The height stays fixed while the margins above and below share any change, so a label keeps its
// place relative to the middle of the screen.
constexpr UIViewAutoresizing kKeepCentreY =
    UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin;

// The loaders compute their frames from these bounds, so the view must have its full size before
// subviews are added.
std::shared_ptr<UIView> cameraScreenView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    view->setBackgroundColor(UIColor::blackColor());
    return view;
}

// Zero lines means no limit, so long translations wrap within the frame. Without a text the label
// starts blank.
std::shared_ptr<UILabel> whiteLabel(CGRect frame, UIViewAutoresizing mask, std::optional<std::string> text) {
    auto label = std::make_shared<UILabel>(frame);
    label->setTextColor(UIColor::whiteColor());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setNumberOfLines(0);
    label->setAutoresizingMask(mask);
    label->setText(std::move(text));
    return label;
}

std::shared_ptr<UIButton> textButton(CGRect frame, UIViewAutoresizing mask, const std::string& title, NSInteger tag) {
    auto button = UIButton::buttonWithType(UIButtonType::Custom);
    button->setFrame(frame);
    button->setAutoresizingMask(mask);
    button->setTitle(title, UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
    button->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    button->setTag(tag);
    return button;
}

// Fits only a CardCameraCaptureController, since the button targets and the setters at the end
// belong to that class. Subviews added later lie on top, so the crop view goes in first, beneath
// the labels and buttons.
void loadCaptureView(UIViewController& controller) {
    auto screen = controller.sharedAs<CardCameraCaptureController>();
    auto view = cameraScreenView();
    const CGRect b = view->bounds();
    const CGFloat W = b.size.width, H = b.size.height;
    auto crop = CameraCropView::make(b);
    crop->setAutoresizingMask(kFillSize);
    view->addSubview(crop);
    // Clear of the flash button in the top-left corner.
    auto title = whiteLabel(CGRectMake(80, 12, W - 160, 24), UIViewAutoresizingFlexibleWidth, std::nullopt);
    view->addSubview(title);
    // The two hints leave a band of 175 points around the middle, 87.5 each way, with a gap of 10.
    // At a height of 667 the band runs from 246 to 421, this label from 166 to 236 and the lower
    // one from 431 to 491. Change the numbers of both together.
    auto top = whiteLabel(CGRectMake(20, H / 2 - 87.5 - 80, W - 40, 70), kKeepCentreY, localized("Photo frame hint"));
    view->addSubview(top);
    auto bottom = whiteLabel(CGRectMake(20, H / 2 + 87.5 + 10, W - 40, 60), kKeepCentreY,
                             localized("Photo fill hint"));
    view->addSubview(bottom);
    // No autoresizing mask is set, so the button stays at the top left with its size.
    auto flash = UIButton::buttonWithType(UIButtonType::Custom);
    flash->setFrame(CGRectMake(0, 0, 80, 44));
    flash->setImage(UIImage::imageNamed("camera-flash-off"), UIControlStateNormal);
    flash->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    flash->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Left);
    flash->setContentEdgeInsets(UIEdgeInsetsMake(0, 4, 0, 0));
    flash->setImageEdgeInsets(UIEdgeInsetsMake(6, 6, 6, 6));
    flash->setTitleEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
    flash->addTarget(screen, &CardCameraCaptureController::flashButtonTouched, UIControlEventTouchUpInside);
    view->addSubview(flash);
    // The flexible top and right margins hold the button in the bottom-left corner when the view
    // is resized.
    auto cancel = textButton(CGRectMake(0, H - 80, 120, 80),
                             UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleRightMargin,
                             localized("Cancel"), CardCameraCaptureController::kCancelButtonTag);
    cancel->addTarget(screen, &CardCameraCaptureController::cancelButtonTouched, UIControlEventTouchUpInside);
    view->addSubview(cancel);
    auto shutter = UIButton::buttonWithType(UIButtonType::Custom);
    shutter->setFrame(CGRectMake(W / 2 - 32, H - 72, 64, 64));
    shutter->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleLeftMargin |
                                 UIViewAutoresizingFlexibleRightMargin);
    shutter->setBackgroundColor(UIColor::whiteColor());
    // Half of the side of 64, which makes the square button a circle. The two must change
    // together.
    shutter->layer()->setCornerRadius(32);
    shutter->layer()->setBorderWidth(4);
    shutter->layer()->setBorderColor(UIColor::lightGrayColor()->CGColor());
    shutter->setTag(CardCameraCaptureController::kTakePhotoButtonTag);
    shutter->addTarget(screen, &CardCameraCaptureController::takePhotoButtonTouched, UIControlEventTouchUpInside);
    view->addSubview(shutter);
    controller.setView(view);
    // Only the parts the controller updates or reads are handed over. Cancel and shutter reach it
    // through their targets and are told apart by their tags.
    screen->setCropView(crop);
    screen->setTitleLabel(title);
    screen->setTopLabel(top);
    screen->setBottomLabel(bottom);
    screen->setFlashModeButton(flash);
}

void loadPreviewView(UIViewController& controller) {
    auto screen = controller.sharedAs<CardCameraPreviewController>();
    auto view = cameraScreenView();
    const CGRect b = view->bounds();
    const CGFloat W = b.size.width, H = b.size.height;
    auto scroll = std::make_shared<UIScrollView>(b);
    scroll->setAutoresizingMask(kFillSize);
    scroll->setBackgroundColor(UIColor::blackColor());
    view->addSubview(scroll);
    // Same frame as the scroll view but added after it, so it lies over the scrolled content.
    auto crop = CameraCropView::make(b);
    crop->setAutoresizingMask(kFillSize);
    view->addSubview(crop);
    // Spans the full width, as this screen has no flash button to avoid.
    auto title = whiteLabel(CGRectMake(0, 12, W, 24), UIViewAutoresizingFlexibleWidth, std::nullopt);
    view->addSubview(title);
    // Same position as the upper hint of the capture screen, so it does not jump between the two.
    auto top = whiteLabel(CGRectMake(20, H / 2 - 87.5 - 80, W - 40, 70), kKeepCentreY,
                          localized("Photo adjust hint"));
    view->addSubview(top);
    auto retake = textButton(CGRectMake(0, H - 80, 120, 80),
                             UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleRightMargin,
                             localized("Retake photo"), CardCameraPreviewController::kRetakeButtonTag);
    retake->addTarget(screen, &CardCameraPreviewController::retakeButtonTouched, UIControlEventTouchUpInside);
    view->addSubview(retake);
    // Mirrors the retake button: the flexible left margin keeps it at the right edge, from W - 120
    // to W.
    auto finish = textButton(CGRectMake(W - 120, H - 80, 120, 80),
                             UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleLeftMargin,
                             localized("Done"), CardCameraPreviewController::kFinishButtonTag);
    finish->addTarget(screen, &CardCameraPreviewController::finishButtonTouched, UIControlEventTouchUpInside);
    view->addSubview(finish);
    controller.setView(view);
    screen->setScrollView(scroll);
    screen->setCropView(crop);
    screen->setTitleLabel(title);
    screen->setTopLabel(top);
}

}  // namespace

// Has to run before one of these scenes is asked for by name. The casts give each factory the
// common base type as its result.
void registerBarcodeScenes() {
    UIStoryboard::registerScene(kBarcodeStoryboardName, kBarcodeScanSceneIdentifier, [](UIStoryboard&) {
        return std::static_pointer_cast<UIViewController>(CardBarcodeController::makeFromStoryboard());
    });
    UIStoryboard::registerScene(kBarcodeStoryboardName, kCardCameraSceneIdentifier, [](UIStoryboard& storyboard) {
        auto capture = std::make_shared<CardCameraCaptureController>();
        // Only stores the function; the controller exists before its view does.
        capture->setViewLoader(loadCaptureView);
        // The capture screen reaches the preview through the flow's storyboard.
        capture->setStoryboard(UIStoryboard::storyboardWithName(storyboard.name()));
        auto flow = std::make_shared<CardCameraController>(capture);
        // The capture view brings its own title and cancel button.
        flow->setNavigationBarHidden(true);
        return std::static_pointer_cast<UIViewController>(flow);
    });
    UIStoryboard::registerScene(kBarcodeStoryboardName, kCardCameraPreviewSceneIdentifier, [](UIStoryboard&) {
        auto preview = std::make_shared<CardCameraPreviewController>();
        preview->setViewLoader(loadPreviewView);
        return std::static_pointer_cast<UIViewController>(preview);
    });
}
