#pragma once
// The card list's data: the live cards (not deleted on the phone) whose displayed name, in either script, or
// whose brand's search words, match the search text at the start of a word, with the partner bank's cards
// first and the rest in the order the user chose in the settings. Each run starts from the store; nothing is
// kept.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SearchQuery;
class ZDCard;
class ZendarManagedObjectContext;

// The cards to list for the query (as typed: it is trimmed here). Run on the context's own thread; the
// caller keeps using the cards inside the same perform block of that context.
std::vector<std::shared_ptr<ZDCard>> cardsListCards(const std::string& query, ZendarManagedObjectContext& context);

// Whether the card passes the search: its shown name (the own name, else the brand's names), in its own
// script or across scripts through the Latin forms, else the brand's keywords with the query as typed.
bool cardMatchesSearch(const ZDCard& card, const SearchQuery& query);

// Whether the card is a partner bank's (its brand is of that kind); such cards are listed first and marked.
bool isPartnerCard(const ZDCard& card);

// Whether a is listed before b under the sort order ("viewed", "alphabetically", anything else newest
// first). Partner-bank cards come first. Under "alphabetically" cards without an own name come after the
// named ones, so that the order stays a strict weak ordering.
bool cardsListPrecedes(const ZDCard& a, const ZDCard& b, std::string_view sortOrder);
