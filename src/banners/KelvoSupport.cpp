/*
 * Holds the helpers that build and fill the header shared by the partner-bank card screens, and
 * the save step for a changed card. Layout and content are separate: makeKelvoCardSceneViews uses
 * addKelvoCardHeaderViews to create empty views, and fillKelvoCardHeader puts the card's data in
 * them later, as often as needed.
 */
#include "banners/KelvoSupport.h"

#include <algorithm>

#include "cards/CardSaving.h"
#include "graphics/UIColor.h"
#include "settings/City.h"
#include "settings/String+Localized.h"
#include "settings/UserCityManager.h"
#include "store/CardCoverImage.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/LocalizedString.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "uikit/UIAlertView.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"
#include "uikit/UITableView.h"

std::optional<std::string> kelvoLogoAddress(const std::optional<std::string>& logoPath) {
    if (!logoPath) return std::nullopt;
    if (logoPath->rfind("http", 0) == 0) return *logoPath;
    return std::string(KelvoSiteBaseURL) + *logoPath;
}

// A missing card, brand, name or translation each ends in "", so callers can set the result on a
// label without checks.
std::string kelvoBrandName(const std::shared_ptr<ZDCard>& card) {
    auto brand = card ? card->brand() : nullptr;
    auto name = brand ? brand->name() : nullptr;
    return name ? name->currentLanguageValue().value_or("") : "";
}

std::string kelvoCityText() {
    if (auto city = UserCityManager::sharedManager()->currentCity()) return city->name();
    return localized("City is not choosed");
}

void fillKelvoCardHeader(const std::shared_ptr<ZDCard>& card, const std::shared_ptr<UIImageView>& cardImageView,
                         const std::shared_ptr<UILabel>& cardLabel, const std::shared_ptr<UILabel>& cityLabel) {
    // Each view may be null and is then skipped, which lets a screen without one of them use the
    // same call.
    if (cardImageView) setCard(cardImageView, card, CardCoverAttributes(CardImageSize::Medium), true);
    if (cardLabel) cardLabel->setText(kelvoBrandName(card));
    if (cityLabel) cityLabel->setText(kelvoCityText());
}

KelvoCardHeaderViews addKelvoCardHeaderViews(UIView& container) {
    // 124 is where the labels start and 16 the right margin: a container 320 wide gives 180. Below
    // 140 the difference would be negative, so it is held at 0.
    const CGFloat width = std::max<CGFloat>(container.bounds().size.width - 124 - 16, 0);
    KelvoCardHeaderViews views;
    views.cover = std::make_shared<UIImageView>(CGRectMake(16, 16, 96, 60));
    views.cardLabel = std::make_shared<UILabel>(CGRectMake(124, 16, width, 28));
    views.cardLabel->setAdjustsFontSizeToFitWidth(true);
    views.cardLabel->setMinimumScaleFactor(0.75f);
    views.cityLabel = std::make_shared<UILabel>(CGRectMake(124, 48, width, 20));
    for (const auto& label : {views.cardLabel, views.cityLabel}) label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    container.addSubview(views.cover);
    container.addSubview(views.cardLabel);
    container.addSubview(views.cityLabel);
    return views;
}

KelvoCardSceneViews makeKelvoCardSceneViews() {
    KelvoCardSceneViews views;
    views.root = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
    views.root->setBackgroundColor(UIColor::whiteColor());
    auto header = addKelvoCardHeaderViews(*views.root);
    views.cover = header.cover;
    views.cardLabel = header.cardLabel;
    views.cityLabel = header.cityLabel;
    // The list starts at 92, the cover's 16 + 60 plus 16 below it, and 92 + 476 fills the root's
    // 568.
    views.table = std::make_shared<UITableView>(CGRectMake(0, 92, 320, 476), UITableViewStyle::Plain);
    views.table->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    views.root->addSubview(views.table);
    return views;
}

bool saveKelvoCardChange(const std::shared_ptr<ZendarManagedObjectContext>& context, const std::shared_ptr<ZDCard>& card,
                         const ValueDictionary& before, const std::string& failureTitle) {
    if (saveContext(context)) return true;
    // The undo comes before the alert, so the card no longer carries the refused change while the
    // message is on screen.
    if (context) undoCardWrite(*context, card, before);
    auto alert = std::make_shared<UIAlertView>(failureTitle, localized("Card store failure"), nullptr, localized("Ok"));
    alert->show();
    return false;
}
