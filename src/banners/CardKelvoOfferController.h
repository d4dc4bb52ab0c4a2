#pragma once
// CardKelvoOfferController: one offer of the partner bank's programme for one of the user's partner-bank
// cards: the card's cover, brand and the user's city, the shop's logo, a header (shop name and offer text)
// and a description (shop address and contacts). Read-only. Storyboard "Cards", identifier "Kelvo-Offer".
#include <memory>

#include "uikit/UIViewController.h"

class UIImageView;
class UILabel;
class UITextView;
class ZDBrandOffer;
class ZDCard;

class CardKelvoOfferController : public UIViewController {
public:
    CardKelvoOfferController() = default;
    static std::shared_ptr<CardKelvoOfferController> instantiateScene();

    const std::shared_ptr<ZDCard>& card() const { return card_; }
    void setCard(std::shared_ptr<ZDCard> card) { card_ = std::move(card); }
    const std::shared_ptr<ZDBrandOffer>& offer() const { return offer_; }
    void setOffer(std::shared_ptr<ZDBrandOffer> offer) { offer_ = std::move(offer); }

    // Outlets, held weakly.
    std::shared_ptr<UILabel> cityLabel() const { return cityLabel_.lock(); }
    std::shared_ptr<UILabel> cardLabel() const { return cardLabel_.lock(); }
    std::shared_ptr<UIImageView> cardImageView() const { return cardImageView_.lock(); }
    std::shared_ptr<UIImageView> shopImageView() const { return shopImageView_.lock(); }
    std::shared_ptr<UITextView> headerView() const { return headerView_.lock(); }
    std::shared_ptr<UITextView> depictionView() const { return depictionView_.lock(); }
    std::shared_ptr<UIView> contentView() const { return contentView_.lock(); }

    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    // Fills every view from the card and the offer; nothing without a card.
    void reloadData();

private:
    std::shared_ptr<ZDCard> card_;
    std::shared_ptr<ZDBrandOffer> offer_;
    std::weak_ptr<UILabel> cityLabel_;
    std::weak_ptr<UILabel> cardLabel_;
    std::weak_ptr<UIImageView> cardImageView_;
    std::weak_ptr<UIImageView> shopImageView_;
    std::weak_ptr<UITextView> headerView_;
    std::weak_ptr<UITextView> depictionView_;
    std::weak_ptr<UIView> contentView_;
};
