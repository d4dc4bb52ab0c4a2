#pragma once
// OfferCardListController: the offers of one of the user's cards, under a header that shows the card's
// brand picture (or, without a brand, the card's name), in the colours of the card's brand with bar items
// black or white by the colour's luminance. Rows show no kind caption. The chosen offer goes to the detail
// together with the card.
#include <memory>
#include <string_view>

#include "offers/OfferListController.h"

class ZDCard;

inline constexpr std::string_view OfferCardListSceneIdentifier = "Card.List.Data";

class OfferCardListController : public OfferListController {
public:
    static constexpr NSInteger kBrandImageTag = 110;
    static constexpr NSInteger kCardNameTag = 120;

    const std::shared_ptr<ZDCard>& offerCard() const { return offerCard_; }
    void setOfferCard(std::shared_ptr<ZDCard> card) { offerCard_ = std::move(card); }

    void setCategoryDisplayItem(std::optional<CategoryDisplayingItem> item) override;
    void viewDidLoad() override;
    void reloadData() override;
    void offerDataControllerWillDisplaySpecialOffer(OfferDataController& controller,
                                                    const std::shared_ptr<ZDSpecialOffer>& offer) override;
    void prepareForSegue(UIStoryboardSegue& segue, const std::shared_ptr<NSObject>& sender) override;
    std::shared_ptr<UIView> tableViewViewForHeaderInSection(UITableView& tableView, NSInteger section) override;
    CGFloat tableViewHeightForHeaderInSection(UITableView& tableView, NSInteger section) override;

private:
    std::shared_ptr<ZDCard> offerCard_;
};
