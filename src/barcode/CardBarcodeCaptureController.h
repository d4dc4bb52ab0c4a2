#pragma once
// CardBarcodeCaptureController: the live camera screen on which a card's barcode is scanned. The camera's
// picture fills the screen under a dimmed overlay with one clear, red-bordered scan window; zbar decodes only
// what lies under the window. A hint sits above the window, a bar at the bottom offers the two ways out for
// cards whose barcode cannot be scanned, a button in the top-left corner cycles the torch and the navigation
// bar carries a Cancel button. Every decision of the user, and every read, is reported through
// onScanOperation; the screen never closes itself.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/AVCaptureDevice.h"
#include "capture/ZBarReaderView.h"
#include "foundation/Value.h"
#include "uikit/UIViewController.h"

class UIButton;
class UIColor;
class UIImage;
class UIImageView;
class UILabel;

// The overlay: the rectangle filled with the background colour except for the window, a rounded rectangle
// (radius 6) stroked with the border colour at 2 points before the fill, so that only its inner half shows
// at full strength. At the screen's scale; the window's inside stays transparent.
std::shared_ptr<UIImage> windowImage(CGRect rect, CGRect window, const std::shared_ptr<UIColor>& borderColor,
                                     const std::shared_ptr<UIColor>& backgroundColor);

class CardBarcodeCaptureController : public UIViewController, public ZBarReaderViewDelegate {
public:
    // (operation, info): "cancel", "requiredPrint" and "requiredManual" come without info; "scan" with the
    // read barcode's "barcodeType" and "barcodeText" when known.
    using ScanOperation = std::function<void(const std::string& operation, const std::optional<ValueDictionary>& info)>;

    // Fixed texts of the screen.
    static constexpr const char* kHintText = "Наведите рамку\rна штрих-код";
    static constexpr const char* kMissedBarcodeTitle = "На карте нет\rштрих-кода";
    static constexpr const char* kManualBarcodeTitle = "Ввести номер\rс клавиатуры";
    static constexpr const char* kScreenName = "Распознавание штрих-кода карты";

    CardBarcodeCaptureController() = default;

    const std::shared_ptr<ZBarReaderView>& readerView() const { return readerView_; }
    const std::shared_ptr<UIImageView>& windowView() const { return windowView_; }
    const std::shared_ptr<UILabel>& hintLabel() const { return hintLabel_; }
    const std::shared_ptr<UIView>& footerView() const { return footerView_; }
    const std::shared_ptr<UIButton>& flashModeButton() const { return flashModeButton_; }
    const ScanOperation& onScanOperation() const { return onScanOperation_; }
    void setOnScanOperation(ScanOperation operation) { onScanOperation_ = std::move(operation); }

    // The scan window in the view's coordinates, or (normalized) in the reader's frame coordinates.
    virtual CGRect scanRect(bool normalized = false) const;
    virtual void cancelButtonTouched();
    virtual void missedBarcodeButtonTouched();
    virtual void manualBarcodeButtonTouched();
    // Builds the reader view, overlay, hint, footer, torch button and Cancel button; once per screen.
    virtual void addUserInterface();
    // The reader view's camera, or null.
    virtual std::shared_ptr<AVCaptureDevice> captureDevice() const;
    // Shows the torch button only when the camera can switch its torch on.
    virtual void updateEnvironment();
    AVCaptureTorchMode torchMode() const;
    void setTorchMode(AVCaptureTorchMode mode);
    // Off → Auto → On → Off.
    virtual void flashButtonTouched();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    virtual void willRotateToInterfaceOrientation(UIInterfaceOrientation orientation, double duration);

    void readerViewDidReadSymbols(ZBarReaderView& readerView, const ZBarSymbolSet& symbols,
                                  const std::shared_ptr<UIImage>& image) override;
    void readerViewDidStart(ZBarReaderView& readerView) override;

private:
    void reloadTorchMode();
    void report(const std::string& operation, const std::optional<ValueDictionary>& info);

    std::shared_ptr<ZBarReaderView> readerView_;
    std::shared_ptr<UIImageView> windowView_;
    std::shared_ptr<UILabel> hintLabel_;
    std::shared_ptr<UIView> footerView_;
    std::shared_ptr<UIButton> flashModeButton_;
    ScanOperation onScanOperation_;
};
