#pragma once
// OfferListingCellController: the offer view inside one row of an offer list. Beside the base view it shows
// the offer's kind ("По карте" for card offers), a conditions button that takes room only for online offers
// (its height constraint "Encapsulated-Height" is 28 points for them and 0 otherwise), and a line that the
// list paints in its own colour. Every touch goes to the delegate as an action string.
#include <memory>
#include <string_view>

#include "offers/OfferDataController.h"

class NSLayoutConstraint;

inline constexpr std::string_view OfferCardKindCaption = "По карте";
inline constexpr std::string_view EncapsulatedHeightConstraintIdentifier = "Encapsulated-Height";

class OfferListingCellController : public OfferDataController {
public:
    static constexpr CGFloat kConditionsButtonHeight = 28;

    // Outlets of the scene "Offer.Cell".
    std::shared_ptr<UIView> lineView;
    std::shared_ptr<UILabel> typeLabel;
    std::shared_ptr<UIButton> conditionsButton;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) override;

    // Touch actions of the scene; the sender is not looked at.
    void contentButtonTouched(const std::shared_ptr<NSObject>& sender);
    void conditionsButtonTouched(const std::shared_ptr<NSObject>& sender);
    void likeButtonTouched(const std::shared_ptr<NSObject>& sender);
    void wantButtonTouched(const std::shared_ptr<NSObject>& sender);
    void shareButtonTouched(const std::shared_ptr<NSObject>& sender);
};
