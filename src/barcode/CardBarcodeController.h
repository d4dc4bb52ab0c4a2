#pragma once
// CardBarcodeController: the scan flow the card form opens to take a card's barcode from the camera. A
// navigation controller whose only screen is the barcode capture screen; each of the screen's operations
// becomes one call of onFinishing with the flow's result. The flow never closes itself: the presenter
// dismisses it from its callback.
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Value.h"
#include "uikit/UINavigationController.h"

class CardBarcodeController : public UINavigationController {
public:
    enum class Result : int { Cancelled = 0, Scanned = 1, RequiredManual = 2, RequiredPrint = 3 };
    // None for a raw value other than 0 to 3.
    static std::optional<Result> resultWithRawValue(int rawValue);

    // Scanned: "barcodeType" (the row's name, when the symbol's type has a row) and "barcodeText" (when the
    // symbol has text). The other results: an empty dictionary.
    using OnFinishing = std::function<void(Result result, const ValueDictionary& options)>;

    // Made in code: the capture screen is the root and the bar is not translucent.
    CardBarcodeController();
    // Made as a storyboard scene: the bar keeps the translucency the base gives it.
    struct FromStoryboard {};
    explicit CardBarcodeController(FromStoryboard);

    const OnFinishing& onFinishing() const { return onFinishing_; }
    void setOnFinishing(OnFinishing onFinishing) { onFinishing_ = std::move(onFinishing); }

    // Wires the first screen to the result mapping (called once the controller is shared).
    static std::shared_ptr<CardBarcodeController> make();
    static std::shared_ptr<CardBarcodeController> makeFromStoryboard();

private:
    void configure();
    OnFinishing onFinishing_;
};

// Results are compared and hashed as their raw values.
inline std::size_t hashValue(CardBarcodeController::Result result) { return static_cast<std::size_t>(result); }
