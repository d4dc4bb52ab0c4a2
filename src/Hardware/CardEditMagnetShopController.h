#pragma once
// The hardware card's shop screen: a centred two-line headline on what replacing stripe loyalty cards
// takes, a detail text, a purchase button and, in the card-editing flow, a continue button. The purchase
// button asks the back end for the shop's pre-order link (off the main thread) and hands it to the platform
// to open; a failure of the call, or a link that is not an absolute http(s) address, ends in one error
// alert. The card-editing screen and the settings screen are one screen with their own texts.
#include <functional>
#include <memory>
#include <string>

#include "graphics/NSAttributedString.h"
#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UILabel.h"
#include "uikit/UIViewController.h"

class CardEditMagnetShopController : public UIViewController {
public:
    using PassBlock = std::function<void()>;

    // What differs between the card-editing screen and the settings screen.
    struct Texts {
        std::string titlePrefix;    // followed by the "Card Name" of the Info dictionary
        std::string screenName;     // the tag-manager screen view
        std::string errorLocation;  // the place named in the error event
    };
    static Texts cardEditTexts();
    static Texts settingsTexts();

    CardEditMagnetShopController() : CardEditMagnetShopController(cardEditTexts()) {}
    explicit CardEditMagnetShopController(Texts texts) : texts_(std::move(texts)) {}

    const Texts& texts() const { return texts_; }
    const PassBlock& passBlock() const { return passBlock_; }
    void setPassBlock(PassBlock block) { passBlock_ = std::move(block); }

    // Outlets: the headline and the spinner are required, the detail label optional.
    const std::shared_ptr<UILabel>& titleLabel() const { return titleLabel_; }
    void setTitleLabel(std::shared_ptr<UILabel> label) { titleLabel_ = std::move(label); }
    const std::shared_ptr<UIActivityIndicatorView>& purchaseThrobber() const { return purchaseThrobber_; }
    void setPurchaseThrobber(std::shared_ptr<UIActivityIndicatorView> view) { purchaseThrobber_ = std::move(view); }
    const std::shared_ptr<UILabel>& detailLabel() const { return detailLabel_; }
    void setDetailLabel(std::shared_ptr<UILabel> label) { detailLabel_ = std::move(label); }

    // Centred at a line-height multiple of 1.2, regular branded 14 points.
    static NSAttributes titleTextAttributes();

    void viewDidLoad() override;
    virtual void purchaseButtonTouched(const std::shared_ptr<NSObject>& sender);
    virtual void passButtonTouched(const std::shared_ptr<NSObject>& sender);

    // The headline; "\r" is one carriage return.
    static constexpr std::string_view kHeadline =
        "Чтобы заменить дисконтные карты\rс магнитной полосой, вам понадобятся:";

private:
    void purchaseFailed();

    Texts texts_;
    PassBlock passBlock_;
    std::shared_ptr<UILabel> titleLabel_;
    std::shared_ptr<UIActivityIndicatorView> purchaseThrobber_;
    std::shared_ptr<UILabel> detailLabel_;
};

// The settings tab's variant: no continue button, its own title prefix, screen name and error place.
class SettingsMagnetShopController : public CardEditMagnetShopController {
public:
    SettingsMagnetShopController() : CardEditMagnetShopController(settingsTexts()) {}
};
