#pragma once
// DataMigrations: the rewrites of stored data that a new release needs once, beyond what the store's own
// schema migration does. Each migration carries a database version; the highest one applied is kept in the
// settings ("databaseVersion", 0 for a fresh installation). At start-up, on the main thread and before any
// other store work, every migration above the stored version runs in version order, as one block on the
// main store context, and its version is stored only once its changes were saved. A migration that cannot
// be saved leaves nothing behind (its changes are rolled back), stops the ladder, and runs again at the next
// start.
//
//   3.0: cards of the retired brand "detskymir_bonus" move to "detskymir" and the retired brand goes; missing
//        barcode types come from the card's brand; a barcode type that says "none" or "null" turns the
//        barcode into the printed number; cards of user-made brands take the brand's picture as their face
//        and the user-made brands go (their cards stay, without a brand); the city code of earlier releases
//        is carried over from the platform's defaults store ("currentCity", "/" standing for "moscow").
//   4.0: cards with a name and no search terms get the Latin search form of the name.
#include <memory>
#include <string_view>

class ZendarManagedObjectContext;

class DataMigrations {
public:
    static constexpr double kLatestVersion = 4.0;
    // The key of earlier releases' city code in the platform's defaults store; read, never written.
    static constexpr std::string_view kLegacyCityKey = "currentCity";

    // Runs every migration due on the calling thread's store context. Never throws.
    static void migrate();

    // The migrations' changes, unsaved.
    static void migrateToVersion3(const std::shared_ptr<ZendarManagedObjectContext>& context);
    static void migrateToVersion4(const std::shared_ptr<ZendarManagedObjectContext>& context);
};
