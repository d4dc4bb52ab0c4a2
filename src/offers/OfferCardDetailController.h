#pragma once
// OfferCardDetailController: one "card" or "special" offer in full: its content picture at the picture's
// own aspect ratio and its conditions. A tap on the picture of a "special" offer asks the back end for the
// offer's deep link, opens it and closes the screen; the bar button of a "card" offer leads to the card the
// offer applies to (the card's screen, or the partner bank's screen of one brand offer for it), through a
// chooser when several cards or brand offers qualify. Given only an offer identifier, the screen refreshes
// the offers from the back end and looks the offer up itself. Main thread only.
#include "cards/CardsScenes.h"  // CardsStoryboardName, CardDetailGenericSceneIdentifier
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/UIActivityIndicatorView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIViewController.h"

class ZDBrandOffer;
class ZDCard;
class ZDSpecialOffer;

inline constexpr std::string_view OfferCardDetailSceneIdentifier = "Card";
inline constexpr std::string_view OfferCardDetailRootSceneIdentifier = "Card.Single.Root";
inline constexpr std::string_view OfferCardPickerSceneIdentifier = "Card-Picker";
inline constexpr std::string_view OfferBrandPickerSceneIdentifier = "Brand-Picker";
inline constexpr std::string_view CardKelvoOfferSceneIdentifier = "Kelvo-Offer";
inline constexpr std::string_view ContentImageViewConstraintIdentifier = "Content-Image-View-Constraint";
inline constexpr std::string_view ConditionsViewConstraintIdentifier = "Conditions-View-Constraint";

class OfferCardDetailController : public UIViewController {
public:
    std::shared_ptr<ZDCard> card;
    std::optional<std::string> specialOfferIdentifier;
    std::shared_ptr<ZDSpecialOffer> specialOffer;

    // Outlets of the scene.
    std::shared_ptr<UIScrollView> scrollView;
    std::shared_ptr<UIView> containerView;
    std::shared_ptr<UIImageView> contentView;
    std::shared_ptr<UILabel> titleLabel;
    std::shared_ptr<UILabel> conditionLabel;
    std::shared_ptr<UIView> conditionsView;

    void contentViewTouched(const std::shared_ptr<NSObject>& sender);
    void cardButtonTouched(const std::shared_ptr<NSObject>& sender);
    virtual void loadSpecialOfferIfNeeded();
    virtual void reloadData();
    virtual void layoutContentViews();

    void viewDidLayoutSubviews() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    void presentKelvoCardController(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<ZDBrandOffer>& offer);
    void presentGenericCardController(const std::shared_ptr<ZDCard>& card);
    std::shared_ptr<UIActivityIndicatorView> showBusyIndicator();
    std::shared_ptr<OfferCardDetailController> selfPointer();

    bool layingOut_ = false;
    // The spinner of the picture load in progress.
    std::shared_ptr<UIActivityIndicatorView> pictureIndicator_;
};
