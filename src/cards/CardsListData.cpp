#include "cards/CardsListData.h"

#include <algorithm>
#include <unicode/unistr.h>

#include "coredata/NSPredicate.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "util/String+Extensions.h"
#include "util/String+Search.h"
#include "util/UnicodeSupport.h"

namespace {

bool isPartnerCard(const ZDCard& card) {
    auto brand = card.brand();
    auto kind = brand ? brand->brandType() : std::nullopt;
    return kind && *kind == BrandKindKelvoCard;
}

}  // namespace

bool cardMatchesSearch(const ZDCard& card, const std::string& latinPattern, const std::string& originPattern) {
    if (rangeOfRegex(card.displayName(), latinPattern)) return true;
    auto brand = card.brand();
    auto keywords = brand ? brand->keywords() : std::nullopt;
    return keywords && rangeOfRegex(*keywords, originPattern);
}

bool cardsListPrecedes(const ZDCard& a, const ZDCard& b, std::string_view sortOrder) {
    bool partnerA = isPartnerCard(a), partnerB = isPartnerCard(b);
    if (partnerA != partnerB) return partnerA;
    if (sortOrder == CardOrderViewed) return a.viewsCount() > b.viewsCount();
    if (sortOrder == CardOrderAlphabetically) {
        auto nameA = a.name(), nameB = b.name();
        if (!nameA || !nameB) return nameA && !nameB;
        return util_unicode::toUnicode(*nameA).caseCompare(util_unicode::toUnicode(*nameB), U_FOLD_CASE_DEFAULT) < 0;
    }
    return a.order() > b.order();
}

std::vector<std::shared_ptr<ZDCard>> cardsListCards(const std::string& query, ZendarManagedObjectContext& context) {
    const std::string trimmedQuery = trimmed(query);
    auto live = NSPredicate::predicateWithFormat("originState != %@", {Value(DataEntityOriginDeleted)});
    std::vector<std::shared_ptr<ZDCard>> cards;
    context.performBlockAndWait([&] {
        auto fetched = context.fetchCards(kDefaultFetchLimit, live);
        const std::string latinPattern = latinRegex(trimmedQuery);
        const std::string originPattern = originRegex(trimmedQuery);
        for (auto& card : fetched)
            if (cardMatchesSearch(*card, latinPattern, originPattern)) cards.push_back(std::move(card));
        const std::string sortOrder = UserDefaults::sharedDefaults()->cardsSortOrder().value_or("");
        std::stable_sort(cards.begin(), cards.end(), [&](const auto& a, const auto& b) {
            return cardsListPrecedes(*a, *b, sortOrder);
        });
    });
    return cards;
}
