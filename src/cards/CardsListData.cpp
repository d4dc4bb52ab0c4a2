#include "cards/CardsListData.h"

#include <algorithm>
#include <unicode/unistr.h>

#include "coredata/NSPredicate.h"
#include "store/LocalizedString.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "util/String+Extensions.h"
#include "util/String+Search.h"
#include "util/UnicodeSupport.h"

bool isPartnerCard(const ZDCard& card) {
    auto brand = card.brand();
    auto kind = brand ? brand->brandType() : std::nullopt;
    return kind && *kind == BrandKindKelvoCard;
}

namespace {

// The name the list shows as written and its Latin form: the card's own name with the search terms stored
// with it, else its brand's names in every language with the brand's search terms. A Latin form is made here
// only for a record stored without one.
struct ShownName {
    std::string names;
    std::string latinForm;
};

ShownName shownName(const ZDCard& card) {
    if (auto own = card.name(); own && !own->empty()) {
        auto terms = card.searchTerms();
        return {*own, terms && !terms->empty() ? *terms : latinString(*own)};
    }
    auto brand = card.brand();
    auto names = brand ? brand->name() : nullptr;
    auto terms = brand ? brand->searchTerms() : std::nullopt;
    const std::string shown = card.displayName();
    return {names && !names->isEmpty() ? names->joinedString() : shown,
            terms && !terms->empty() ? *terms : latinString(shown)};
}

// What the list's order reads of a card, taken once per card and sort: comparing goes through no
// store accessor. Names are kept case-folded, as a case-insensitive comparison folds them.
struct ListSortKey {
    ListSortKey(const ZDCard& card, std::string_view sortOrder) : partner(isPartnerCard(card)) {
        if (sortOrder == CardOrderViewed) {
            number = card.viewsCount();
        } else if (sortOrder == CardOrderAlphabetically) {
            alphabetical = true;
            if (auto name = card.name()) {
                named = true;
                folded = util_unicode::toUnicode(*name).foldCase(U_FOLD_CASE_DEFAULT);
            }
        } else {
            number = card.order();
        }
    }
    bool partner;
    bool alphabetical = false;
    bool named = false;
    std::int64_t number = 0;  // views or the stored order, the higher first
    icu::UnicodeString folded;
};

// Partner-bank cards first; then by folded own name (cards without one last), or the number.
bool listedBefore(const ListSortKey& a, const ListSortKey& b) {
    if (a.partner != b.partner) return a.partner;
    if (a.alphabetical) {
        if (!a.named || !b.named) return a.named && !b.named;
        return a.folded.compare(b.folded) < 0;
    }
    return a.number > b.number;
}

}  // namespace

bool cardMatchesSearch(const ZDCard& card, const SearchQuery& query) {
    if (const ShownName shown = shownName(card); query.matchesName(shown.names, shown.latinForm)) return true;
    auto brand = card.brand();
    auto keywords = brand ? brand->keywords() : std::nullopt;
    return keywords && query.matchesWords(*keywords);
}

bool cardsListPrecedes(const ZDCard& a, const ZDCard& b, std::string_view sortOrder) {
    return listedBefore(ListSortKey(a, sortOrder), ListSortKey(b, sortOrder));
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
            const SearchQuery search(trimmedQuery);
            for (auto& card : fetched)
                if (cardMatchesSearch(*card, search)) cards.push_back(std::move(card));
        }
        const std::string sortOrder = UserDefaults::sharedDefaults()->cardsSortOrder().value_or("");
        std::vector<std::pair<ListSortKey, std::shared_ptr<ZDCard>>> keyed;
        keyed.reserve(cards.size());
        for (auto& card : cards) keyed.emplace_back(ListSortKey(*card, sortOrder), std::move(card));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return listedBefore(a.first, b.first); });
        for (std::size_t i = 0; i < keyed.size(); ++i) cards[i] = std::move(keyed[i].second);
    });
    return cards;
}
