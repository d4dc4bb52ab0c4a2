/*
 * Fills one list row with an offer and passes its touches on as action names. Showing an offer
 * sets the kind caption and the constant of the conditions button's height constraint, then
 * corrects the frames of the parts. The same correction runs after a layout pass, because a new
 * row width changes the heights of the picture and the title.
 */
#include "offers/OfferListingCellController.h"

#include "offers/OffersScenes.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/NSLayoutConstraint.h"

void OfferListingCellController::viewDidLoad() {
    OfferDataController::viewDidLoad();
    typeLabel->setFont(boldBrandedFontOfSize(10));
    if (auto label = conditionsButton->titleLabel()) label->setFont(boldBrandedFontOfSize(12));
}

void OfferListingCellController::reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    OfferDataController::reloadSpecialOffer(offer);
    // Without an offer, the caption and button height of the last one stay.
    if (!offer) return;
    // Looking the constraint up by its identifier keeps a view that is reloaded many times at one
    // such constraint. It has no second item, which is the kind fitOfferView takes in place of the
    // button's frame height.
    auto constraint = conditionsButton->constraintWithIdentifier(EncapsulatedHeightConstraintIdentifier);
    if (!constraint) {
        constraint = NSLayoutConstraint::constraintWithItem(conditionsButton, NSLayoutAttribute::Height,
                                                            NSLayoutRelation::Equal, nullptr,
                                                            NSLayoutAttribute::Height, 0, 0);
        constraint->setIdentifier(std::string(EncapsulatedHeightConstraintIdentifier));
        conditionsButton->addConstraint(constraint);
    }
    const std::string type = offer->type().value_or("");
    if (type == SpecialOfferKindCard) {
        typeLabel->setText(std::string(OfferCardKindCaption));
        constraint->setConstant(0);
    } else if (type == SpecialOfferKindOnline) {
        typeLabel->setText(std::nullopt);
        // In a row 304 wide with a one-line title the button's top is at 273, so the measured
        // height is 273 + 28 + 8 = 309 instead of 281.
        constraint->setConstant(kConditionsButtonHeight);
    } else {
        typeLabel->setText(std::nullopt);
        constraint->setConstant(0);
    }
    layoutOfferCellParts(*this);
}

void OfferListingCellController::viewDidLayoutSubviews() {
    OfferDataController::viewDidLayoutSubviews();
    // The title's lines follow the row's width.
    layoutOfferCellParts(*this);
}

void OfferListingCellController::contentButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionContent); }
void OfferListingCellController::conditionsButtonTouched(const std::shared_ptr<NSObject>&) {
    invokeAction(OfferActionConditions);
}
void OfferListingCellController::likeButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionLike); }
void OfferListingCellController::wantButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionWant); }
void OfferListingCellController::shareButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionShare); }
