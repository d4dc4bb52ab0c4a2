#include "barcode/CardBarcodeController.h"

#include "barcode/CardBarcodeCaptureController.h"
#include "uikit/UINavigationBar.h"

std::optional<CardBarcodeController::Result> CardBarcodeController::resultWithRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) return std::nullopt;
    return static_cast<Result>(rawValue);
}

CardBarcodeController::CardBarcodeController()
    : UINavigationController(std::make_shared<CardBarcodeCaptureController>()) {
    navigationBar()->setTranslucent(false);
}

CardBarcodeController::CardBarcodeController(FromStoryboard) {
    setViewControllers({std::make_shared<CardBarcodeCaptureController>()});
}

std::shared_ptr<CardBarcodeController> CardBarcodeController::make() {
    auto flow = std::make_shared<CardBarcodeController>();
    flow->configure();
    return flow;
}

std::shared_ptr<CardBarcodeController> CardBarcodeController::makeFromStoryboard() {
    auto flow = std::make_shared<CardBarcodeController>(FromStoryboard{});
    flow->configure();
    return flow;
}

void CardBarcodeController::configure() {
    if (viewControllers().empty()) return;
    auto capture = std::dynamic_pointer_cast<CardBarcodeCaptureController>(viewControllers().front());
    if (!capture) return;
    // The mapping holds the flow weakly (the flow owns the screen that owns the mapping) and reads
    // onFinishing at each operation, so a callback set later is the one called.
    std::weak_ptr<CardBarcodeController> weak = std::static_pointer_cast<CardBarcodeController>(shared_from_this());
    capture->setOnScanOperation([weak](const std::string& operation, const std::optional<ValueDictionary>& info) {
        std::optional<Result> result;
        if (operation == "scan") result = Result::Scanned;
        else if (operation == "cancel") result = Result::Cancelled;
        else if (operation == "requiredManual") result = Result::RequiredManual;
        else if (operation == "requiredPrint") result = Result::RequiredPrint;
        if (!result) return;
        auto self = weak.lock();
        if (!self || !self->onFinishing_) return;
        // A copy: the presenter may replace the callback or release the flow from inside it.
        auto callback = self->onFinishing_;
        callback(*result, info.value_or(ValueDictionary{}));
    });
}
