/*
 * Brings stored cards, brands and the city setting up to the newest database version. migrate()
 * walks a ladder of versions; a migration changes objects in the store context, they are saved,
 * and then the stored version rises, which decides what the next start skips. The migrations
 * mostly select records that still lack a value, so a repeated run leaves finished ones alone.
 */
#include "app/DataMigrations.h"

#include <optional>
#include <string>

#include "coredata/NSPredicate.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSUserDefaults.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "util/String+Search.h"

namespace {

constexpr std::string_view kRetiredCardIdentifier = "detskymir_bonus";
constexpr std::string_view kRetiredBrandIdentifier = "detskymir_bonus";
constexpr std::string_view kSuccessorBrandIdentifier = "detskymir";
constexpr std::string_view kUserMadeBrandType = "custom_user_card";
constexpr std::string_view kLegacyRootCity = "/";
constexpr std::string_view kLegacyRootCityCode = "moscow";

NSPredicatePtr predicate(std::string_view format) {
    NSError error;
    auto p = NSPredicate::predicateWithFormat(format, {}, &error);
    if (!p) ZDLogError("Data migration condition \"{}\" does not parse: {}", format, error.description());
    // A condition that does not parse selects nothing rather than everything.
    return p ? p : NSPredicate::predicateWithValue(false);
}

std::vector<std::shared_ptr<ZDCard>> cardsMatching(const std::shared_ptr<ZendarManagedObjectContext>& context,
                                                   std::string_view format) {
    // The result is a vector of its own, so callers may change the very fields the condition tests
    // while looping over it.
    return context->fetchCards(kDefaultFetchLimit, predicate(format));
}

struct Migration {
    double version;
    void (*run)(const std::shared_ptr<ZendarManagedObjectContext>&);
};

}  // namespace

void DataMigrations::migrate() {
    // Kept in rising order: with 4.0 first, storing 4.0 would make the comparison below skip 3.0
    // for good.
    static const Migration ladder[] = {
        {3.0, &DataMigrations::migrateToVersion3},
        {4.0, &DataMigrations::migrateToVersion4},
    };
    auto defaults = UserDefaults::sharedDefaults();
    auto context = managedObjectContext(NSThread::currentThread());
    for (const auto& migration : ladder) {
        // A stored 3.0 skips the first entry, since 3.0 > 3.0 is false, and still runs the second.
        if (!(migration.version > defaults->databaseVersion())) continue;
        bool saved = false;
        context->performBlockAndWait([&] {
            migration.run(context);
            saved = saveContext(context);
            if (!saved) context->rollback();
        });
        if (!saved) {
            ZDLogError("Data migration to version {} was not saved; it runs again at the next start", migration.version);
            return;
        }
        // Written after the save, so a process that ends between the two repeats the migration
        // instead of losing it.
        defaults->setDatabaseVersion(migration.version);
    }
}

void DataMigrations::migrateToVersion3(const std::shared_ptr<ZendarManagedObjectContext>& context) {
    // The retired brand's cards move to its successor (to no brand when the successor is not stored).
    auto successor = std::dynamic_pointer_cast<ZDBrand>(
        fetchObject(context, ZDBrand::entityName, ValueDictionary{{"identifier", Value(kSuccessorBrandIdentifier)}}));
    // The cards move before the retired brand is deleted and before the barcode steps, which then
    // read the successor's type.
    for (auto& card : context->fetchCards(kDefaultFetchLimit,
                                          ValueDictionary{{"identifier", Value(kRetiredCardIdentifier)}}))
        card->setBrand(successor);
    if (auto retired = fetchObject(context, ZDBrand::entityName,
                                   ValueDictionary{{"identifier", Value(kRetiredBrandIdentifier)}}))
        context->deleteObject(retired);

    // Barcode types from the brand.
    for (auto& card : cardsMatching(context, "barcodeText MATCHES '.+' and not barcodeType MATCHES '.+' and brand != nil"))
        card->setBarcodeType(card->brand()->barcodeType());
    for (auto& card : cardsMatching(context, "not barcodeType MATCHES '.+' and brand.barcodeType == 'kelvo_promo_card'"))
        card->setBarcodeType(card->brand()->barcodeType());

    // A barcode of no symbology is the printed number.
    for (auto& card : cardsMatching(context, "not printedText MATCHES '.+' and barcodeType MATCHES[cd] '.*(none|null).*'")) {
        // Copy first, then clear: a card with type "None" and barcode text "1234" ends with
        // printed text "1234", empty barcode text and no type.
        card->setPrintedText(card->barcodeText());
        card->setBarcodeText(std::string());
        card->setBarcodeType(std::nullopt);
    }

    // User-made brands fold into their cards; the cards themselves stay (the relation nullifies).
    for (auto& card : cardsMatching(context, "not faceImage MATCHES '.+' and brand.brandType == 'custom_user_card'"))
        card->setFaceImage(card->brand()->brandImage());
    std::vector<NSManagedObjectPtr> userMade;
    for (auto& brand : context->fetchBrands(kDefaultFetchLimit,
                                            predicate("brandType == '" + std::string(kUserMadeBrandType) + "'")))
        userMade.push_back(brand);
    // Comes after the loops that read brand(): once the relation is emptied, the brand's picture
    // and barcode type are out of the card's reach.
    deleteObjects(context, userMade);

    // The city code of earlier releases.
    auto defaults = UserDefaults::sharedDefaults();
    auto legacyCity = NSUserDefaults::standardUserDefaults().stringForKey(kLegacyCityKey);
    // A city already in the settings wins, so a repeated run does not overwrite it. A legacy "/"
    // becomes "moscow"; another value is taken as it is.
    if (!defaults->userCityCode() && legacyCity)
        defaults->setUserCityCode(*legacyCity == kLegacyRootCity ? std::string(kLegacyRootCityCode) : *legacyCity);
}

void DataMigrations::migrateToVersion4(const std::shared_ptr<ZendarManagedObjectContext>& context) {
    // Cards that already have search terms keep them, whatever their name.
    for (auto& card : cardsMatching(context, "not searchTerms MATCHES '.+' and name != nil"))
        card->setSearchTerms(latinString(card->name().value_or("")));
}
