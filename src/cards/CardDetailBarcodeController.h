#pragma once
// CardDetailBarcodeController: a card's barcode for the till's scanner, turned a quarter turn so that it
// runs along the phone's long side, with the number in large digits, the brand's colour and logo in a
// band at the top, and a notice shown only when the number was typed by hand. The barcode is drawn for the
// exact size of its image view and drawn again whenever that size changes. Reads the card only. Main
// thread only.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "uikit/UIViewController.h"

class NSLayoutConstraint;
class UIImage;
class UIImageView;
class UILabel;
class ZDCard;

class CardDetailBarcodeController : public UIViewController {
public:
    CardDetailBarcodeController() = default;
    ~CardDetailBarcodeController() override;

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }

    // Outlets, connected by the scene.
    std::shared_ptr<UIView> cardView;
    std::shared_ptr<UIImageView> cardCoverView;
    std::shared_ptr<UIView> barcodeView;
    std::shared_ptr<UILabel> barcodeNoticeView;
    std::shared_ptr<UIImageView> barcodeImageView;
    std::shared_ptr<UILabel> barcodeNumberLabel;

    std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> barcodeImage(
        const std::optional<std::string>& text, const std::optional<std::string>& type, CGSize bounds);
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLoad() override;
    // The image view's bounds changed: the barcode is drawn again for the new size.
    void observeValueForKeyPath(std::string_view keyPath);

    // Keys of the two values kept on the controller.
    static constexpr std::string_view barcodeViewConstraintsKey = "barcodeViewConstraintsKey";
    static constexpr std::string_view barcodeNoticeViewConstraintKey = "barcodeNoticeViewConstraintKey";

private:
    void redrawBarcode();

    std::shared_ptr<ZDCard> card_;
};

// The scene of the full-screen barcode (the destination of the card detail's segue "Barcode").
std::shared_ptr<CardDetailBarcodeController> makeCardDetailBarcodeController();
