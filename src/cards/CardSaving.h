#pragma once
// Saving a card on the user's behalf. A save that the store refuses is undone (the values written are put
// back, a card inserted for it leaves the context) and the user is told. A card that a synchronisation
// removed from the store meanwhile takes no more changes: an edit of it can only be kept as a new card,
// which the user is asked about. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Value.h"

class NSManagedObject;
class NSManagedObjectContext;
class ZDCard;
class ZendarManagedObjectContext;

// A random UUID's 32 lower-case hexadecimal digits: the identifier of a new card, the name of a photo file.
std::string newHexIdentifier();

// What the user gives a card: its brand, texts, numbers, photos and notes; not its identity, counters or
// synchronisation state.
const std::vector<std::string>& cardUserKeys();

// The values the keys hold now (null for none), for restoreValues to put back after a failed save.
ValueDictionary valuesForKeys(const NSManagedObject& object, const std::vector<std::string>& keys);
void restoreValues(NSManagedObject& object, const ValueDictionary& values);

// Takes back what a refused save wrote into one card, and only that, so that the context's other unsaved
// changes (a like not sent yet, notes being typed) stay: a card inserted for the save (`before` empty) leaves
// the context, a card the save changed gets back the values `before` holds (from valuesForKeys). The
// card-bound offers are then marked again for the live cards as they are after the undo.
void undoCardWrite(ZendarManagedObjectContext& context, const std::shared_ptr<ZDCard>& card, const ValueDictionary& before);

// The card was deleted from the store (or its deletion is pending in its context): it takes no changes.
bool isCardGone(const ZDCard& card);

// A new card in the context carrying the values, with a fresh identifier and, as its order, the whole
// seconds since 2001 (held to 32 bits); not saved. Null when the store has no card entity.
std::shared_ptr<ZDCard> insertNewCard(const std::shared_ptr<NSManagedObjectContext>& context,
                                      const ValueDictionary& values = {});

// The card could not be saved.
void showCardNotSavedAlert();
// Whether the edit of a card removed meanwhile is to be kept as a new card: the handler gets the answer.
void askToKeepEditAsNewCard(std::function<void(bool keep)> handler);
