#include "banners/KelvoSupport.h"

#include "settings/City.h"
#include "settings/String+Localized.h"
#include "settings/UserCityManager.h"
#include "store/CardCoverImage.h"
#include "store/LocalizedString.h"
#include "store/UIImageView+CardCover.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "uikit/UIImageView.h"
#include "uikit/UILabel.h"

std::optional<std::string> kelvoLogoAddress(const std::optional<std::string>& logoPath) {
    if (!logoPath) return std::nullopt;
    if (logoPath->rfind("http", 0) == 0) return *logoPath;
    return std::string(KelvoSiteBaseURL) + *logoPath;
}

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
    if (cardImageView) setCard(cardImageView, card, CardCoverAttributes(CardImageSize::Medium), true);
    if (cardLabel) cardLabel->setText(kelvoBrandName(card));
    if (cityLabel) cityLabel->setText(kelvoCityText());
}
