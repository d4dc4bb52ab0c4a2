/*
 * Supports one sequence of writing to a card: the caller takes a snapshot with valuesForKeys or
 * makes a card with insertNewCard, writes and saves, and after a refused save passes the snapshot,
 * or an empty one for a new card, to undoCardWrite. Nothing here saves the context.
 */
#include "cards/CardSaving.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "coredata/NSManagedObjectContext.h"
#include "foundation/Log.h"
#include "foundation/NSDate.h"
#include "foundation/NSUUID.h"
#include "settings/String+Localized.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "ui/Categories/UIAlertView+Blocks.h"
#include "uikit/UIAlertView.h"

std::string newHexIdentifier() {
    std::string text = NSUUID().UUIDString();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const std::vector<std::string>& cardUserKeys() {
    static const std::vector<std::string> keys{"brand",      "name",        "searchTerms", "printedText",
                                               "comment",    "notes",       "magnetText",  "barcodeText",
                                               "barcodeChanged", "barcodeType", "faceImage", "backImage"};
    return keys;
}

// Each key gets an entry even when its value is null, so restoring also clears what a write filled
// in. As long as keys are given, the snapshot is not empty, which undoCardWrite would take for a
// new card.
ValueDictionary valuesForKeys(const NSManagedObject& object, const std::vector<std::string>& keys) {
    ValueDictionary values;
    for (const auto& key : keys) values[key] = object.valueForKey(key);
    return values;
}

void restoreValues(NSManagedObject& object, const ValueDictionary& values) {
    for (const auto& [key, value] : values) object.setValue(value, key);
}

void undoCardWrite(ZendarManagedObjectContext& context, const std::shared_ptr<ZDCard>& card, const ValueDictionary& before) {
    if (!card) return;
    // Read before the deletion below, after which the card may no longer name its context.
    auto cardContext = card->managedObjectContext();
    if (before.empty()) {
        context.deleteObject(card);
    } else {
        restoreValues(*card, before);
    }
    // The live cards the offers are matched with follow the undone card only once the change is processed.
    context.processPendingChanges();
    context.fixCardsSpecialOffersForActualCards(cardContext);
}

// A deletion not yet saved shows in isDeleted; once it is saved, Core Data clears that flag and
// the missing context tells instead.
bool isCardGone(const ZDCard& card) { return card.isDeleted() || !card.managedObjectContext(); }

std::shared_ptr<ZDCard> insertNewCard(const std::shared_ptr<NSManagedObjectContext>& context,
                                      const ValueDictionary& values) {
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
    if (!card) {
        ZDLogError("No card could be inserted into the store");
        return nullptr;
    }
    card->setIdentifier(newHexIdentifier());
    const double now = NSDate::now().timeIntervalSinceReferenceDate();
    // Clamped before the cast, because converting a double outside the 32-bit range is undefined;
    // 700000000.9 becomes 700000000.
    card->setOrder(static_cast<std::int32_t>(std::clamp<double>(std::trunc(now), INT32_MIN, INT32_MAX)));
    // Applied last, so an identifier or order among the values would replace the fresh one.
    restoreValues(*card, values);
    return card;
}

void showCardNotSavedAlert() {
    auto alert = std::make_shared<UIAlertView>(localized("Unable to save card"), localized("Card store failure"),
                                               nullptr, localized("Ok"));
    alert->show();
}

void askToKeepEditAsNewCard(std::function<void(bool keep)> handler) {
    auto alert = std::make_shared<UIAlertView>(localized("Card removed meanwhile"), localized("Keep changes as new card prompt"),
                                               nullptr, localized("No"), std::vector<std::string>{localized("Yes")});
    // An index other than the cancel button's counts as keeping the edit. The handler moves into
    // the closure because the answer comes after this function has returned.
    showWithHandler(*alert, [handler = std::move(handler)](UIAlertView& shown, NSInteger index) {
        if (handler) handler(index != shown.cancelButtonIndex());
    });
}
