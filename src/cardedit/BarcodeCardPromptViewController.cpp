/*
 * Dresses two buttons and a hint with localized text and turns a tap on either button into a call
 * of the handler with an action name. The outlets must be set before the view loads, because
 * fonts, titles and tap handlers are applied once there. Outlets that are absent are skipped.
 */
#include "cardedit/BarcodeCardPromptViewController.h"

#include "settings/String+Localized.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

namespace {
constexpr std::string_view kTable = "Ravelozendar";
}

void BarcodeCardPromptViewController::setOutlets(std::shared_ptr<UILabel> hintView,
                                                 std::shared_ptr<UIImageView> imageView,
                                                 std::shared_ptr<UIButton> addCardButton,
                                                 std::shared_ptr<UIButton> viewCardsButton) {
    hintView_ = std::move(hintView);
    imageView_ = std::move(imageView);
    addCardButton_ = std::move(addCardButton);
    viewCardsButton_ = std::move(viewCardsButton);
}

void BarcodeCardPromptViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (hintView_) {
        hintView_->setFont(mediumBrandedFontOfSize(18));
        hintView_->setTextColor(secondaryBrandedColor());
        hintView_->setText(localized("Barcode card recommendation", kTable));
    }
    // The screen holds the buttons and the buttons hold these closures, so a strong capture would
    // keep all of them alive in a cycle. A tap after the screen is gone does nothing.
    std::weak_ptr<BarcodeCardPromptViewController> weak = sharedAs<BarcodeCardPromptViewController>();
    if (addCardButton_) {
        addCardButton_->titleLabel()->setFont(mediumBrandedFontOfSize(18));
        addCardButton_->setTitle(localized("Add another card", kTable), UIControlStateNormal);
        // Earlier tap handlers are dropped first, so one tap reports one choice even if loading
        // runs again on the same button.
        addCardButton_->removeHandlers(UIControlEventTouchUpInside);
        addCardButton_->addHandler(UIControlEventTouchUpInside, [weak](UIControl& control) {
            if (auto screen = weak.lock())
                screen->addCardButtonTouched(std::static_pointer_cast<UIButton>(control.shared_from_this()));
        });
    }
    if (viewCardsButton_) {
        viewCardsButton_->titleLabel()->setFont(mediumBrandedFontOfSize(18));
        viewCardsButton_->setTitle(localized("Show my cards", kTable), UIControlStateNormal);
        viewCardsButton_->removeHandlers(UIControlEventTouchUpInside);
        viewCardsButton_->addHandler(UIControlEventTouchUpInside, [weak](UIControl& control) {
            if (auto screen = weak.lock())
                screen->viewCardsButtonTouched(std::static_pointer_cast<UIButton>(control.shared_from_this()));
        });
    }
}

void BarcodeCardPromptViewController::addCardButtonTouched(const std::shared_ptr<UIButton>&) {
    // The handler is looked up at the tap, so it may be set or replaced after loading; with none
    // set, the tap has no effect.
    if (handler_) handler_(*this, "insert");
}

void BarcodeCardPromptViewController::viewCardsButtonTouched(const std::shared_ptr<UIButton>&) {
    if (handler_) handler_(*this, "list");
}
