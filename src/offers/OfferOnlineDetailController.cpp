/*
 * Shows an online offer's conditions as marked-up text under the offer view. Loading the view
 * styles the labels and the navigation bar, and a new offer replaces the text and the page title.
 * Both a change of text and a layout pass end in layoutConditionsParts, which places the text
 * under its caption and sizes the scroll area.
 */
#include "offers/OfferOnlineDetailController.h"

#include "analytics/EventsTracker.h"
#include "cards/UIImage+CardContent.h"
#include "offers/OffersScenes.h"
#include "store/ZDSpecialOffer.h"
#include "ui/Categories/NSAttributedString+Extensions.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UINavigationItem.h"

void OfferOnlineDetailController::viewDidLoad() {
    OfferDataController::viewDidLoad();
    captionLabel->setFont(regularBrandedFontOfSize(16));
    conditionsLabel->setFont(regularBrandedFontOfSize(12));
    // The label's font covers the whole text it holds: the first display's markup is put back over it.
    if (auto offer = specialOffer()) renderConditions(offer);
    assignBackButtonImage(*this, true);

    auto item = navigationItem();
    setTintColor(*item, UIColor::blackColor());
    setTitleTextAttributes(*item, NSAttributes{{std::string(NSForegroundColorAttributeName), Value(UIColor::blackColor())}});
    setStatusBarStyle(*item, UIStatusBarStyle::Default);
    setBackgroundImage(*item, UIImageWithBackgroundColor(*UIColor::whiteColor()));
    // The white shadow image takes the place of the bar's usual hairline, so the bar runs into the
    // white page without a visible edge.
    setShadowImage(*item, UIImageWithBackgroundColor(*UIColor::whiteColor(), CGSizeMake(1, 1)));
    // The loops reach the items the bar holds at this point; one added later needs its own tint.
    for (const auto& button : item->leftBarButtonItems()) button->setTintColor(UIColor::blackColor());
    for (const auto& button : item->rightBarButtonItems()) button->setTintColor(UIColor::blackColor());

    // Sent when the view loads, so coming back to a page that is still loaded does not send it
    // again.
    EventsTracker::sharedTracker()->sendTagScreenView("Условия онлайн акции");
}

void OfferOnlineDetailController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (auto offer = specialOffer()) offer->setRead(true);
}

void OfferOnlineDetailController::reloadSpecialOffer(const std::shared_ptr<ZDSpecialOffer>& offer) {
    OfferDataController::reloadSpecialOffer(offer);
    // Without an offer, the conditions and the title already shown stay.
    if (!offer) return;
    renderConditions(offer);
    setTitle(offer->title());
}

void OfferOnlineDetailController::renderConditions(const std::shared_ptr<ZDSpecialOffer>& offer) {
    conditionsLabel->setAttributedText(NSAttributedStringWithHTML(offer->conditions().value_or("")));
    // The new text may need another height, so the label and the scroll area are fitted at once.
    layoutConditionsParts(*this);
}

void OfferOnlineDetailController::viewDidLayoutSubviews() {
    OfferDataController::viewDidLayoutSubviews();
    layoutConditionsParts(*this);
}

void OfferOnlineDetailController::likeButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionLike); }
void OfferOnlineDetailController::wantButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionWant); }
void OfferOnlineDetailController::shareButtonTouched(const std::shared_ptr<NSObject>&) { invokeAction(OfferActionShare); }
