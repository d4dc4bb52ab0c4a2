/*
 * The screen shows the camera through a zbar reader view, laid under a dimmed picture with a clear
 * window, and hands each outcome to the owner's callback as an operation name with optional data.
 * viewDidLoad builds the interface at once, or after the user has answered the camera permission
 * question, so readerView_ and the other views may still be null when the appearance, layout and
 * rotation methods run. scanRect supplies both the drawn window and the area the reader scans,
 * which keeps the two in step. The torch methods work on the reader's capture device and read its
 * mode back to label the button.
 */
#include "barcode/CardBarcodeCaptureController.h"

#include "analytics/EventsTracker.h"
#include "barcode/Barcode.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/Log.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIWindow.h"

namespace {

// In a 320 × 480 view these margins give a window of (4, 80, 312, 280). It ends at 360, which
// leaves 20 points above the 100-point footer built in addUserInterface.
constexpr CGFloat kWindowTop = 80, kWindowSide = 4, kWindowBottom = 120;

// Appends a closed outline to whatever path is open. windowImage uses it once alone for the border
// and once together with a rectangle for the clip.
void addRoundedWindow(CGContext& c, CGRect r, CGFloat radius) {
    c.moveToPoint(CGRectGetMinX(r), CGRectGetMidY(r));
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMinY(r), CGRectGetMidX(r), CGRectGetMinY(r), radius);
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMinY(r), CGRectGetMaxX(r), CGRectGetMidY(r), radius);
    c.addArcToPoint(CGRectGetMaxX(r), CGRectGetMaxY(r), CGRectGetMidX(r), CGRectGetMaxY(r), radius);
    c.addArcToPoint(CGRectGetMinX(r), CGRectGetMaxY(r), CGRectGetMinX(r), CGRectGetMidY(r), radius);
    c.closePath();
}

struct TorchLook {
    const char* image;
    const char* title;
    std::shared_ptr<UIColor> color;
};

// Auto and any mode without a case of its own take the last return: they share the icon and colour
// of Off and differ only in the title.
TorchLook torchLook(AVCaptureTorchMode mode) {
    switch (mode) {
    case AVCaptureTorchMode::Off: return {"camera-flash-off", "Выкл.", UIColor::colorWithRed(1, 1, 1, 1)};
    case AVCaptureTorchMode::On: return {"camera-flash-on", "Вкл.", UIColor::colorWithRed(1.0, 0.9, 0.3, 1.0)};
    default: break;
    }
    return {"camera-flash-off", "Авто", UIColor::colorWithRed(1, 1, 1, 1)};
}

}  // namespace

// The window is given in the coordinates of the image, whose origin is zero, so rect should start
// at zero too, as the view's bounds passed by addUserInterface do. The result is null when no
// drawing context could be had.
std::shared_ptr<UIImage> windowImage(CGRect rect, CGRect window, const std::shared_ptr<UIColor>& borderColor,
                                     const std::shared_ptr<UIColor>& backgroundColor) {
    UIGraphicsBeginImageContextWithOptions(rect.size, false, 0);
    std::shared_ptr<UIImage> image;
    if (auto c = UIGraphicsGetCurrentContext()) {
        c->beginPath();
        addRoundedWindow(*c, window, 6);
        c->setStrokeColor(borderColor->CGColor());
        c->setLineWidth(2);
        c->strokePath();

        c->saveGState();
        c->beginPath();
        c->addRect(c->getClipBoundingBox());
        addRoundedWindow(*c, window, 6);
        // The rectangle and the outline overlap inside the window, which the even-odd rule
        // therefore excludes. Only the area around it is darkened.
        c->eoClip();
        c->setFillColor(backgroundColor->CGColor());
        c->fillRect(rect);
        c->restoreGState();
        image = UIGraphicsGetImageFromCurrentImageContext();
    }
    UIGraphicsEndImageContext();
    return image;
}

CGRect CardBarcodeCaptureController::scanRect(bool normalized) const {
    CGRect b = const_cast<CardBarcodeCaptureController*>(this)->view()->bounds();
    CGFloat W = b.size.width, H = b.size.height;
    CGRect window = CGRectMake(kWindowSide, kWindowTop, W - 2 * kWindowSide, H - kWindowTop - kWindowBottom);
    if (!normalized) return window;
    // Without an area there is nothing to divide by. This can happen when a layout runs before the
    // view has its size.
    if (W <= 0 || H <= 0) return CGRectZero;
    const CGFloat x = window.origin.x, y = window.origin.y, w = window.size.width, h = window.size.height;
    // The crop is a fraction of the camera image, whose axes are turned against the upright view:
    // its x runs down the screen and its y from right to left. In a 320 × 480 view the window (4,
    // 80, 312, 280) becomes x = 80/480 = 0.167, y = 1 - 316/320 = 0.0125, width 280/480 = 0.583
    // and height 312/320 = 0.975.
    return CGRectMake(y / H, 1 - (x + w) / W, h / H, w / W);
}

// The three buttons pass no info and a scan passes a dictionary. The method itself neither stops
// the reader nor leaves the screen.
void CardBarcodeCaptureController::report(const std::string& operation, const std::optional<ValueDictionary>& info) {
    // The owner sets the callback before the screen is shown; without one the operation has nobody to go to.
    if (onScanOperation_) onScanOperation_(operation, info);
}

// The operation names are what the callback's owner has to tell apart, so they cannot be changed
// here alone.
void CardBarcodeCaptureController::cancelButtonTouched() { report("cancel", std::nullopt); }
void CardBarcodeCaptureController::missedBarcodeButtonTouched() { report("requiredPrint", std::nullopt); }
void CardBarcodeCaptureController::manualBarcodeButtonTouched() { report("requiredManual", std::nullopt); }

// Runs once per loaded view, and only on the main thread. Views added later lie on top: the reader
// is at the bottom, then the window picture, the hint, the footer and the torch button.
void CardBarcodeCaptureController::addUserInterface() {
    auto self = std::static_pointer_cast<CardBarcodeCaptureController>(shared_from_this());
    auto root = view();
    const CGRect bounds = root->bounds();
    const CGFloat W = bounds.size.width, H = bounds.size.height;

    // Only the partial-symbol type is switched off; every symbology keeps zbar's defaults.
    auto scanner = std::make_shared<ZBarImageScanner>();
    scanner->setSymbology(static_cast<int>(ZBarSymbolType::PARTIAL), ZBarConfigEnable, 0);
    readerView_ = std::make_shared<ZBarReaderView>(scanner);
    readerView_->setReaderDelegate(self);
    readerView_->setFrame(bounds);
    readerView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    readerView_->setScanCrop(scanRect(true));
    // No rotation announces the orientation the screen opens in, so the reader is told of it here,
    // with a duration of 0.
    readerView_->willRotateToInterfaceOrientation(interfaceOrientation(), 0);
    root->insertSubview(readerView_, 0);

    navigationItem()->setLeftBarButtonItem(std::make_shared<UIBarButtonItem>(
        UIBarButtonSystemItem::Cancel, UITargetAction::make(self, &CardBarcodeCaptureController::cancelButtonTouched)));

    windowView_ = std::make_shared<UIImageView>(bounds);
    windowView_->setBackgroundColor(UIColor::clearColor());
    windowView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    windowView_->setImage(windowImage(bounds, scanRect(false), UIColor::colorWithRed(1, 0, 0, 0.6),
                                      UIColor::colorWithRed(0, 0, 0, 0.5)));
    root->addSubview(windowView_);

    // The label ends where the window begins: with the window at 80 it runs from -20 to 80, and
    // its text is centred in that strip.
    hintLabel_ = std::make_shared<UILabel>(CGRectMake(0, scanRect(false).origin.y - 100, W, 100));
    hintLabel_->setFont(lightBrandedFontOfSize(16));
    hintLabel_->setTextColor(UIColor::colorWithRed(1, 1, 1, 0.95));
    hintLabel_->setTextAlignment(NSTextAlignment::Center);
    hintLabel_->setNumberOfLines(0);
    hintLabel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    hintLabel_->setText(std::string(kHintText));
    root->addSubview(hintLabel_);

    footerView_ = std::make_shared<UIView>(CGRectMake(0, H - 100, W, 100));
    // The flexible top margin keeps the footer at the bottom edge when the height changes.
    footerView_->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleWidth);
    footerView_->setBackgroundColor(UIColor::clearColor());
    const CGFloat fw = footerView_->bounds().size.width, fh = footerView_->bounds().size.height;
    auto divider = std::make_shared<UIView>(CGRectMake(fw / 2 - 0.5, 8, 1, fh - 16));
    divider->setBackgroundColor(UIColor::colorWithWhite(1, 0.5));
    divider->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                 UIViewAutoresizingFlexibleHeight);
    footerView_->addSubview(divider);
    // The lambda captures by reference and so must not outlive this method; each button receives
    // self and the action as its target.
    auto footerButton = [&](CGRect frame, const char* title, void (CardBarcodeCaptureController::*action)()) {
        auto button = UIButton::buttonWithType(UIButtonType::Custom);
        button->setFrame(frame);
        button->setBackgroundColor(UIColor::clearColor());
        button->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
        button->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
        button->titleLabel()->setFont(lightBrandedFontOfSize(16));
        button->titleLabel()->setNumberOfLines(2);
        button->titleLabel()->setTextAlignment(NSTextAlignment::Center);
        button->setTitle(std::string(title), UIControlStateNormal);
        button->addTarget(self, action, UIControlEventTouchUpInside);
        footerView_->addSubview(button);
    };
    footerButton(CGRectMake(0, 0, fw / 2, fh), kMissedBarcodeTitle, &CardBarcodeCaptureController::missedBarcodeButtonTouched);
    footerButton(CGRectMake(fw / 2, 0, fw / 2, fh), kManualBarcodeTitle,
                 &CardBarcodeCaptureController::manualBarcodeButtonTouched);
    root->addSubview(footerView_);

    flashModeButton_ = UIButton::buttonWithType(UIButtonType::Custom);
    flashModeButton_->setFrame(CGRectMake(0, 0, 80, 44));
    flashModeButton_->titleLabel()->setFont(UIFont::systemFontOfSize(12));
    flashModeButton_->setImage(UIImage::imageNamed("camera-flash-off"), UIControlStateNormal);
    // The button starts with the look of Off, since viewDidLoad switches the torch off right after
    // building the interface.
    flashModeButton_->setTitle(std::string("Выкл."), UIControlStateNormal);
    flashModeButton_->setContentEdgeInsets(UIEdgeInsetsMake(0, 4, 0, 0));
    flashModeButton_->setImageEdgeInsets(UIEdgeInsetsMake(6, 6, 6, 6));
    flashModeButton_->setTitleEdgeInsets(UIEdgeInsetsMake(0, 10, 0, 0));
    flashModeButton_->setContentHorizontalAlignment(UIControlContentHorizontalAlignment::Left);
    flashModeButton_->addTarget(self, &CardBarcodeCaptureController::flashButtonTouched, UIControlEventTouchUpInside);
    root->addSubview(flashModeButton_);

    updateEnvironment();
}

// Null until the reader is built, and possibly afterwards, so each caller checks the result.
std::shared_ptr<AVCaptureDevice> CardBarcodeCaptureController::captureDevice() const {
    return readerView_ ? readerView_->device() : nullptr;
}

void CardBarcodeCaptureController::updateEnvironment() {
    auto device = captureDevice();
    // The button is hidden unless the device can switch its torch on.
    if (flashModeButton_) flashModeButton_->setHidden(!(device && device->isTorchModeSupported(AVCaptureTorchMode::On)));
}

void CardBarcodeCaptureController::reloadTorchMode() {
    if (!flashModeButton_) return;
    // The look follows the mode the device reports, not the one last asked for, so the button
    // stays right when a change did not take effect.
    TorchLook look = torchLook(torchMode());
    flashModeButton_->setImage(UIImage::imageNamed(look.image), UIControlStateNormal);
    flashModeButton_->setTitle(std::string(look.title), UIControlStateNormal);
    flashModeButton_->setTitleColor(look.color, UIControlStateNormal);
}

// A missing device or torch counts as Off, which lets callers go without a case of their own for
// it.
AVCaptureTorchMode CardBarcodeCaptureController::torchMode() const {
    auto device = captureDevice();
    if (device && device->hasTorch()) return device->torchMode();
    return AVCaptureTorchMode::Off;
}

void CardBarcodeCaptureController::setTorchMode(AVCaptureTorchMode mode) {
    auto device = captureDevice();
    if (!device || !device->hasTorch()) return;
    NSError error;
    // AVFoundation allows the torch to be changed only while the configuration lock is held. If
    // the lock is refused, the mode and the button stay as they were.
    if (!device->lockForConfiguration(&error)) {
        NSLog("Catch error {} while locking barcode camera", error.localizedDescription());
        return;
    }
    device->setTorchMode(mode);
    device->unlockForConfiguration();
    reloadTorchMode();
}

// Each touch moves one step through Off, Auto, On and back to Off, starting from the device's
// actual mode. An unknown mode goes to Auto.
void CardBarcodeCaptureController::flashButtonTouched() {
    switch (torchMode()) {
    case AVCaptureTorchMode::Off: setTorchMode(AVCaptureTorchMode::Auto); break;
    case AVCaptureTorchMode::Auto: setTorchMode(AVCaptureTorchMode::On); break;
    case AVCaptureTorchMode::On: setTorchMode(AVCaptureTorchMode::Off); break;
    default: setTorchMode(AVCaptureTorchMode::Auto); break;
    }
}

void CardBarcodeCaptureController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setEdgesForExtendedLayout(UIRectEdgeNone);
    setExtendedLayoutIncludesOpaqueBars(true);
    view()->setBackgroundColor(UIColor::blackColor());
    // Only an open question delays the interface. A permission already granted or refused takes
    // the other branch and builds the screen at once.
    if (AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo) == AVAuthorizationStatus::NotDetermined) {
        // The user may take any time to answer, and the weak pointer keeps the waiting handler
        // from holding a closed screen alive.
        std::weak_ptr<CardBarcodeCaptureController> weak =
            std::static_pointer_cast<CardBarcodeCaptureController>(shared_from_this());
        // The answer is not examined: a refusal builds the same screen, whose reader then shows nothing.
        AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [weak](bool) {
            // AVFoundation may call the handler on any queue, while views may be touched only on
            // the main one.
            NSOperationQueue::mainQueue()->addOperationWithBlock([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->addUserInterface();
                // A screen that has already left the display starts its reader when it comes back.
                if (self->isViewLoaded() && self->view()->window()) self->readerView_->start();
                // The torch comes after addUserInterface because its device is reached through
                // readerView_; before that the call would do nothing.
                self->setTorchMode(AVCaptureTorchMode::Off);
            });
        });
    } else {
        addUserInterface();
        setTorchMode(AVCaptureTorchMode::Off);
    }
    // The screen view is sent without waiting for the permission answer.
    EventsTracker::sharedTracker()->sendTagScreenView(kScreenName);
}

void CardBarcodeCaptureController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // While the permission question is open there is no reader yet. In that case the handler in
    // viewDidLoad starts it, as this call has already passed.
    if (readerView_) readerView_->start();
}

void CardBarcodeCaptureController::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    // The reader runs only between appearing and disappearing, so the camera is not kept busy
    // behind another screen.
    if (readerView_) readerView_->stop();
}

void CardBarcodeCaptureController::viewWillLayoutSubviews() {
    UIViewController::viewWillLayoutSubviews();
    if (!readerView_) return;
    readerView_->setFrame(view()->bounds());
    // The margins are fixed in points, so their fractions change with the size: a top of 80 is
    // 0.167 of a height of 480 but 0.25 of 320. The crop has to be worked out again at each
    // layout.
    readerView_->setScanCrop(scanRect(true));
}

void CardBarcodeCaptureController::willRotateToInterfaceOrientation(UIInterfaceOrientation orientation, double duration) {
    // A rotation before the reader exists needs no catching up, because addUserInterface passes on
    // the orientation of its own moment.
    if (readerView_) readerView_->willRotateToInterfaceOrientation(orientation, duration);
}

void CardBarcodeCaptureController::readerViewDidReadSymbols(ZBarReaderView&, const ZBarSymbolSet& symbols,
                                                            const std::shared_ptr<UIImage>&) {
    // Only the first symbol of a set is reported, even when the camera saw several.
    auto first = symbols.begin();
    if (first == symbols.end()) return;
    std::optional<std::string> text = first->data();
    // Codabar data arrives with its start and stop characters, which are not part of the card's
    // number: "A12345B" becomes "12345". The length test matters because size() - 2 would wrap
    // around for shorter texts and substr(1) throws on an empty one; both give an empty string
    // instead.
    if (first->type() == static_cast<int>(ZBarSymbolType::CODABAR) && text)
        *text = text->size() >= 2 ? text->substr(1, text->size() - 2) : std::string();
    ValueDictionary info;
    // The type is given by name and only when the Barcode table has a named row for it. The
    // receiver must expect either key to be absent, since the scan is reported in any case.
    if (auto row = Barcode::Find(static_cast<ZBarSymbolType>(first->type())); row && row->barcodeName())
        info["barcodeType"] = Value(*row->barcodeName());
    if (text) info["barcodeText"] = Value(*text);
    report("scan", info);
}

// The torch may have changed while the reader was stopped, so the button is brought up to date at
// each start.
void CardBarcodeCaptureController::readerViewDidStart(ZBarReaderView&) { reloadTorchMode(); }
