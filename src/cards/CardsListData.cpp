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

// The Latin form of the name the list shows: the search terms stored with the card's own name, else those
// of its brand's name (every language's); made here only for a record stored without them.
std::string shownNameLatinForm(const ZDCard& card) {
    if (auto own = card.name(); own && !own->empty()) {
        auto terms = card.searchTerms();
        return terms && !terms->empty() ? *terms : latinString(*own);
    }
    auto brand = card.brand();
    auto terms = brand ? brand->searchTerms() : std::nullopt;
    return terms && !terms->empty() ? *terms : latinString(card.displayName());
}

}  // namespace

bool cardMatchesSearch(const ZDCard& card, const std::string& latinPattern, const std::string& originPattern) {
    const std::string shown = card.displayName();
    if (rangeOfRegex(shown, latinPattern)) return true;
    // A name in Cyrillic letters is met by the transliterated query in the name's Latin form.
    if (!shown.empty() && rangeOfRegex(shownNameLatinForm(card), latinPattern)) return true;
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
    const std::string trimmedQuery = query.empty() ? query : trimmed(query);
    auto live = NSPredicate::predicateWithFormat("originState != %@", {Value(DataEntityOriginDeleted)});
    std::vector<std::shared_ptr<ZDCard>> cards;
    context.performBlockAndWait([&] {
        auto fetched = context.fetchCards(kDefaultFetchLimit, live);
        if (trimmedQuery.empty()) {
            // No search: every card is listed, without compiling and running a pattern per card.
            cards = std::move(fetched);
        } else {
            const std::string latinPattern = latinRegex(trimmedQuery);
            const std::string originPattern = originRegex(trimmedQuery);
            for (auto& card : fetched)
                if (cardMatchesSearch(*card, latinPattern, originPattern)) cards.push_back(std::move(card));
        }
        const std::string sortOrder = UserDefaults::sharedDefaults()->cardsSortOrder().value_or("");
        std::stable_sort(cards.begin(), cards.end(), [&](const auto& a, const auto& b) {
            return cardsListPrecedes(*a, *b, sortOrder);
        });
    });
    return cards;
}
