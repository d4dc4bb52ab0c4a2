#pragma once
// The card dictionary exchanged with the back end. The writer sends fourteen keys for every card (texts as
// strings, "" when unset; the brand's identifier; the seconds since the card was last changed; the structure
// version); the reader takes the back end's list, finds or creates each card by its identifier and
// overwrites its fields, its place in the list and its brand.
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Value.h"

class NSManagedObjectContext;
class ZDCard;

namespace CardsContent {

// One dictionary per card, in the cards' order; read on the cards' context's queue.
ValueArray makeCardsContent(const std::optional<std::vector<std::shared_ptr<ZDCard>>>& cards);

// The cards of the dictionaries, found or created in the context, in the dictionaries' order; the first gets
// order 1. Entries that are not objects read as empty dictionaries. Runs inside the context's perform block;
// saves nothing.
std::vector<std::shared_ptr<ZDCard>> parseCardsContent(const std::optional<ValueArray>& dictionaries,
                                                       const std::shared_ptr<NSManagedObjectContext>& context);

}  // namespace CardsContent
