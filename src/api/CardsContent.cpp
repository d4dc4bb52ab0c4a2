/*
 * Converts cards to back-end dictionaries and merges back-end dictionaries into stored cards. The
 * two directions are not mirror images: the writer sends the card's age as "updatedAgo", whereas
 * the reader expects an absolute "modifiedAt" and also takes "views", which the writer does not
 * send. The reader indexes the stored cards and brands first, then walks the list once, reusing or
 * inserting a card per entry. Stored cards that the list does not mention are left as they are.
 */
#include "api/CardsContent.h"

#include <map>

#include "api/ServiceSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "util/String+Search.h"

namespace CardsContent {

namespace {
// Limits the number before the cast, since casting a double outside the int32 range is undefined
// behaviour. 3000000000 gives 2147483647, 2.9 gives 2, and NaN or a value that is not numeric
// gives 0.
std::int32_t clampedInt32(const Value& value) {
    if (!value.isInteger() && !value.isDouble()) return 0;
    double v = value.asDouble().value_or(0);
    // Only NaN differs from itself; it would pass both range checks below and reach the cast.
    if (!(v == v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<std::int32_t>(v);
}
}  // namespace

ValueArray makeCardsContent(const std::optional<std::vector<std::shared_ptr<ZDCard>>>& cards) {
    ValueArray out;
    if (!cards) return out;
    out.reserve(cards->size());
    for (auto& card : *cards) {
        ValueDictionary d;
        d["hash"] = card->identifier().value_or("");
        d["cardName"] = card->name().value_or("");
        d["cardComment"] = card->comment().value_or("");
        d["cardNotes"] = card->notes().value_or("");
        d["barcodeType"] = card->barcodeType().value_or("");
        d["barcodeChanged"] = card->barcodeChanged();
        d["backSidePhoto"] = card->backImage().value_or("");
        d["faceSidePhoto"] = card->faceImage().value_or("");
        d["barcodeNumber"] = card->barcodeText().value_or("");
        d["stripeNumber"] = card->magnetText().value_or("");
        d["printedNumber"] = card->printedText().value_or("");
        auto brand = card->brand();
        d["brandHash"] = brand ? brand->identifier().value_or("") : std::string();
        // An age in seconds and not a date: both terms count from the reference date, so a card
        // changed at 100 and written at 160 gives 60.
        d["updatedAgo"] = NSDate::now().timeIntervalSinceReferenceDate() - card->modifiedAt();
        d["card_structure_version"] = 1.0f;
        out.emplace_back(std::move(d));
    }
    return out;
}

std::vector<std::shared_ptr<ZDCard>> parseCardsContent(const std::optional<ValueArray>& dictionaries,
                                                       const std::shared_ptr<NSManagedObjectContext>& context) {
    std::vector<std::shared_ptr<ZDCard>> result;
    if (!dictionaries) return result;

    // Looked up once: the first stored card (and brand) of each identifier, as a fetch by identifier finds.
    // A card dictionary without a hash stands for the card stored with the empty identifier, so that such a
    // card is merged and kept rather than deleted and made anew at every run; a card with no identifier at
    // all is not equal to it. An empty brand hash names no brand.
    std::map<std::string, std::shared_ptr<ZDCard>> cards;
    // emplace keeps the entry already there, so when several cards share an identifier the first
    // one fetched wins.
    for (auto& object : fetchObjects(context, ZDCard::entityName))
        if (auto card = std::dynamic_pointer_cast<ZDCard>(object); card && card->identifier())
            cards.emplace(*card->identifier(), card);
    std::map<std::string, std::shared_ptr<ZDBrand>> brands;
    for (auto& object : fetchObjects(context, ZDBrand::entityName))
        if (auto brand = std::dynamic_pointer_cast<ZDBrand>(object); brand && !brand->identifier().value_or("").empty())
            brands.emplace(*brand->identifier(), brand);

    // Static so that the reference taken in the loop stays valid for entries that are not
    // dictionaries.
    static const ValueDictionary kEmpty;
    std::int32_t order = 1;
    result.reserve(dictionaries->size());
    for (const Value& item : *dictionaries) {
        const ValueDictionary& d = item.dictionaryPtr() ? *item.dictionaryPtr() : kEmpty;
        auto textOf = [&](std::string_view key) { return service::text(d, key).value_or(""); };
        const std::string hash = textOf("hash");
        const std::string brandHash = textOf("brandHash");

        std::shared_ptr<ZDCard> card;
        if (auto found = cards.find(hash); found != cards.end()) card = found->second;
        if (!card) {
            card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName, ValueDictionary{{"identifier", hash}}));
            if (!card) continue;
            // Registers the new card so that a repeated hash finds it and no second card is
            // inserted. For the hashes A, B, A the result holds A twice, and A ends with the last
            // entry's fields and order 3.
            cards.emplace(hash, card);
        }
        card->setName(textOf("cardName"));
        card->setComment(textOf("cardComment"));
        card->setNotes(textOf("cardNotes"));
        // Derived from the name, so it has to follow setName.
        card->setSearchTerms(latinString(card->name().value_or("")));
        card->setBarcodeType(textOf("barcodeType"));
        card->setBackImage(textOf("backSidePhoto"));
        card->setFaceImage(textOf("faceSidePhoto"));
        card->setBarcodeText(textOf("barcodeNumber"));
        const Value& changed = service::member(d, "barcodeChanged");
        card->setBarcodeChanged(changed.isNumber() && changed.asBool().value_or(false));
        card->setMagnetText(textOf("stripeNumber"));
        card->setPrintedText(textOf("printedNumber"));
        card->setViewsCount(clampedInt32(service::member(d, "views")));
        const Value& modified = service::member(d, "modifiedAt");
        // The back end counts from 1970 and the store from 2001: 978307200 becomes 0. A missing or
        // non-numeric value counts as 1970 itself and is stored as -978307200.
        const double modified1970 = modified.isInteger() || modified.isDouble() ? modified.asDouble().value_or(0) : 0;
        card->setModifiedAt(NSDate::dateWithTimeIntervalSince1970(modified1970).timeIntervalSinceReferenceDate());
        // Advances only for entries that yield a card; one skipped after a failed insert leaves no
        // gap.
        card->setOrder(order++);
        auto brand = brands.find(brandHash);
        // A hash with no stored brand clears the card's brand, even if the card had one before.
        card->setBrand(brand == brands.end() ? nullptr : brand->second);
        result.push_back(card);
    }
    return result;
}

}  // namespace CardsContent
