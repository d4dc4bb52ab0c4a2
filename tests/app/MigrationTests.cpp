// The data migrations of an upgraded installation: what each one rewrites, the ladder of versions, the city
// code of earlier releases, and a migration whose changes cannot be saved.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/DataMigrations.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSUserDefaults.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "util/String+Search.h"

namespace {

using Text = std::optional<std::string>;

// Shared setup for the migration tests. migrate() takes no context, so the tests observe it
// through the main thread's context held here, and through the settings that defaults() and
// setLegacyCity() reach. A typical test adds records, saves, migrates, and then fetches by
// identifier to see what remains.
class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The transformers are registered before the context is first asked for, so they are in
        // place by the time a record is written or read.
        registerValueTransformers();
        context = managedObjectContext(NSThread::mainThread());
    }

    // Omitted arguments are stored as absent values, not as empty strings. The migrations are
    // tested on both, so keep the two apart when adding a brand.
    std::shared_ptr<ZDBrand> addBrand(const std::string& identifier, Text brandType = {}, Text barcodeType = {},
                                      Text brandImage = {}) {
        auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, ZDBrand::entityName));
        brand->setIdentifier(identifier);
        brand->setBrandType(brandType);
        brand->setBarcodeType(barcodeType);
        brand->setBrandImage(brandImage);
        return brand;
    }
    // A card of the brand (none: without a brand); the other fields are set by the caller.
    std::shared_ptr<ZDCard> addCard(const std::string& identifier, const std::shared_ptr<ZDBrand>& brand = nullptr) {
        auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, ZDCard::entityName));
        card->setIdentifier(identifier);
        card->setBrand(brand);
        return card;
    }
    // The barcode arguments have no defaults on purpose: a call with one or two arguments can then
    // only mean the overload above, and a card with any barcode field comes here.
    std::shared_ptr<ZDCard> addCard(const std::string& identifier, const std::shared_ptr<ZDBrand>& brand,
                                    Text barcodeType, Text barcodeText, Text printedText = {}) {
        auto card = addCard(identifier, brand);
        card->setBarcodeType(barcodeType);
        card->setBarcodeText(barcodeText);
        card->setPrintedText(printedText);
        return card;
    }
    // Gives null when no card has the identifier. Callers that dereference the result directly
    // rely on the card having been added before.
    std::shared_ptr<ZDCard> card(const std::string& identifier) {
        return context->fetchCard(ValueDictionary{{"identifier", identifier}});
    }
    std::shared_ptr<ZDBrand> brand(const std::string& identifier) {
        return std::dynamic_pointer_cast<ZDBrand>(
            fetchObject(context, ZDBrand::entityName, ValueDictionary{{"identifier", identifier}}));
    }
    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::sharedDefaults(); }
    // Writes to the platform's defaults directly rather than through UserDefaults, because that is
    // where the migration looks for the old key.
    static void setLegacyCity(const std::string& code) {
        NSUserDefaults::standardUserDefaults().setObject(Value(code), DataMigrations::kLegacyCityKey);
    }

    std::shared_ptr<ZendarManagedObjectContext> context;
};

TEST_F(MigrationTest, AnOldStoreIsRewrittenOnceAndSaved) {
    // The successor exists before the migration and has no cards of its own. The only card that
    // ends up with it is the one added below for the retired brand.
    auto successor = addBrand("detskymir", {}, "EAN13");
    auto retired = addBrand("detskymir_bonus", {}, "CODE39");
    auto shop = addBrand("shop", {}, "CODE128");
    // This brand's card has neither a type nor a barcode text, yet it is expected to receive the
    // brand's barcode type. The "noBarcode" card of the ordinary shop brand, equally empty, must
    // stay empty.
    auto kelvo = addBrand("kelvo", "kelvo_promo_bunch", "kelvo_promo_card");
    auto userMade = addBrand("mine", "custom_user_card", "QR", "custom.png");
    addCard("detskymir_bonus", retired, "CODE39", "1");
    addCard("untyped", shop, {}, "123");
    addCard("emptyType", shop, "", "123");
    addCard("typed", shop, "EAN8", "123");
    addCard("noBarcode", shop);
    addCard("kelvo", kelvo);
    // A type that means "no barcode" is removed and its number survives as printed text: "555"
    // moves from the barcode text to the printed text, which was empty, and the barcode text
    // becomes "".
    addCard("NONE", nullptr, "NONE", "555", "");
    // With no barcode text there is nothing to move: the type is cleared, the barcode text becomes
    // "" and the printed text stays absent.
    addCard("nullish", nullptr, "Null_Code", {});
    // This card already has a printed text, "777". It is expected to come through unchanged, so
    // the migration must not overwrite that text with "555".
    addCard("printed", nullptr, "none", "555", "777");
    addCard("ownFace", userMade, {}, "9")->setFaceImage("own.jpg");
    // An empty face image counts as missing, so this card takes the brand's "custom.png" while the
    // card above keeps its own picture.
    addCard("bareFace", userMade)->setFaceImage("");
    addCard("named")->setName("Пятёрочка & Co.");
    auto searchable = addCard("searchable");
    searchable->setName("Магнит");
    searchable->setSearchTerms("kept");
    // Saving first leaves the context without pending changes, so the later hasChanges() check
    // speaks only about what the migration did.
    ASSERT_TRUE(saveContext(context));

    DataMigrations::migrate();
    EXPECT_EQ(defaults()->databaseVersion(), 4.0);
    EXPECT_FALSE(context->hasChanges()) << "every change was saved";

    // The retired brand's card moved to its successor; the retired brand is gone.
    EXPECT_EQ(card("detskymir_bonus")->brand(), successor);
    EXPECT_FALSE(brand("detskymir_bonus"));

    // Barcode types from the brand, where a barcode has none.
    struct Expected {
        const char* card;
        Text barcodeType, barcodeText, printedText;
    };
    for (auto& e : {Expected{"untyped", "CODE128", "123", {}}, Expected{"emptyType", "CODE128", "123", {}},
                    Expected{"typed", "EAN8", "123", {}}, Expected{"noBarcode", {}, {}, {}},
                    Expected{"kelvo", "kelvo_promo_card", {}, {}}, Expected{"NONE", {}, "", "555"},
                    Expected{"nullish", {}, "", {}}, Expected{"printed", "none", "555", "777"}}) {
        auto c = card(e.card);
        // Stops the test at a missing card, since the lines below dereference it.
        ASSERT_TRUE(c) << e.card;
        EXPECT_EQ(c->barcodeType(), e.barcodeType) << e.card;
        EXPECT_EQ(c->barcodeText(), e.barcodeText) << e.card;
        EXPECT_EQ(c->printedText(), e.printedText) << e.card;
    }

    // The user-made brand folded into its cards, which stay without a brand.
    EXPECT_FALSE(brand("mine"));
    EXPECT_EQ(card("ownFace")->faceImage(), "own.jpg");
    EXPECT_EQ(card("bareFace")->faceImage(), "custom.png");
    EXPECT_FALSE(card("ownFace")->brand());
    EXPECT_FALSE(card("bareFace")->brand());
    // All thirteen cards added above are still there: removing a brand must not take its cards
    // along.
    EXPECT_EQ(context->fetchCards().size(), 13u);
    // Five brands were added; the retired one and the user-made one are gone, which leaves
    // detskymir, shop and kelvo.
    EXPECT_EQ(context->fetchBrands().size(), 3u);

    // Search terms from the name, where there are none.
    EXPECT_EQ(card("named")->searchTerms(), latinString("Пятёрочка & Co."));
    EXPECT_EQ(card("named")->searchTerms()->find("Pat"), 0u) << "transliterated";
    EXPECT_EQ(card("searchable")->searchTerms(), "kept");
    EXPECT_FALSE(card("untyped")->searchTerms()) << "no name, no search terms";

    // A second start finds nothing due.
    card("untyped")->setBarcodeType(std::nullopt);
    ASSERT_TRUE(saveContext(context));
    DataMigrations::migrate();
    // The first run gave this card "CODE128" from its brand. With the type cleared again, a
    // repeated migration would fill it in once more, so its absence shows that the stored version
    // held the work back.
    EXPECT_FALSE(card("untyped")->barcodeType());
}

// What runs depends on the stored version.
struct Ladder {
    // Zero stands for an installation that never recorded a version; the test then leaves the
    // setting unwritten.
    double stored;
    bool migration3;
    bool migration4;
    double after;
};

class MigrationLadderTest : public MigrationTest, public ::testing::WithParamInterface<Ladder> {};

// Each migration is recognised by one effect: the third removes the retired brand, the fourth
// fills in search terms. From version 3.0, for example, the brand stays, "Kino" gets its terms and
// the version becomes 4.0. The brand has no successor or cards here and is still removed.
TEST_P(MigrationLadderTest, RunsTheMigrationsAboveTheStoredVersion) {
    const auto& c = GetParam();
    if (c.stored != 0) defaults()->setDatabaseVersion(c.stored);
    addBrand("detskymir_bonus");
    addCard("named")->setName("Kino");
    ASSERT_TRUE(saveContext(context));

    DataMigrations::migrate();
    EXPECT_EQ(defaults()->databaseVersion(), c.after);
    EXPECT_EQ(brand("detskymir_bonus") == nullptr, c.migration3);
    EXPECT_EQ(card("named")->searchTerms().has_value(), c.migration4);
}

// A stored version equal to a migration's own number skips that migration, and a version above the
// newest, 5.0, is left as it is rather than lowered to 4.0.
INSTANTIATE_TEST_SUITE_P(Versions, MigrationLadderTest,
                         ::testing::Values(Ladder{0, true, true, 4.0}, Ladder{3.0, false, true, 4.0},
                                           Ladder{4.0, false, false, 4.0}, Ladder{5.0, false, false, 5.0}));

TEST_F(MigrationTest, AFreshInstallationOnlyRecordsTheVersion) {
    DataMigrations::migrate();
    EXPECT_EQ(defaults()->databaseVersion(), 4.0);
    EXPECT_FALSE(defaults()->userCityCode());
    EXPECT_TRUE(context->fetchCards().empty());
}

// The city code of earlier releases, read from the platform's own defaults store.
struct LegacyCity {
    Text legacy;
    Text stored;
    Text after;
};

class LegacyCityTest : public MigrationTest, public ::testing::WithParamInterface<LegacyCity> {};

TEST_P(LegacyCityTest, IsCarriedOverOnlyWhenNoCityIsStored) {
    const auto& c = GetParam();
    // An absent value leaves the key unset, which is a different case from storing an empty code.
    if (c.legacy) setLegacyCity(*c.legacy);
    if (c.stored) defaults()->setUserCityCode(c.stored);
    DataMigrations::migrate();
    EXPECT_EQ(defaults()->userCityCode(), c.after);
    // Read, never written or removed.
    EXPECT_EQ(NSUserDefaults::standardUserDefaults().stringForKey(DataMigrations::kLegacyCityKey), c.legacy);

    // Read once: a later start leaves a city code the user cleared alone.
    defaults()->setUserCityCode(std::nullopt);
    // The version recorded by the first run is what stops the old code, still present in the
    // platform's defaults, from being copied again.
    DataMigrations::migrate();
    EXPECT_FALSE(defaults()->userCityCode());
}

// Slashes are dropped from the old code, so "st/pete/" becomes "stpete"; a code that is nothing
// but a slash becomes "moscow". A city already stored wins over the old one, as "omsk" does over
// "kazan".
INSTANTIATE_TEST_SUITE_P(Cases, LegacyCityTest,
                         ::testing::Values(LegacyCity{{}, {}, {}}, LegacyCity{"/", {}, "moscow"},
                                           LegacyCity{"spb", {}, "spb"}, LegacyCity{"st/pete/", {}, "stpete"},
                                           LegacyCity{"kazan", "omsk", "omsk"}, LegacyCity{{}, "omsk", "omsk"}));

TEST_F(MigrationTest, AMigrationThatCannotBeSavedLeavesNothingBehindAndRunsAgain) {
    addBrand("detskymir_bonus");
    addCard("named")->setName("Kino");
    ASSERT_TRUE(saveContext(context));
    setLegacyCity("spb");

    // A pending card without a required value makes every save of the context fail.
    auto broken = insertObject(context, ZDCard::entityName, ValueDictionary{{"identifier", "broken"}});
    // Emptied after the insertion, and left unsaved so that it is still pending when the migration
    // tries to save.
    broken->setValue(Value(), "order");
    DataMigrations::migrate();
    EXPECT_EQ(defaults()->databaseVersion(), 0.0);
    EXPECT_TRUE(Log::capturedContains("Data migration to version 3 was not saved"));
    // The rollback discards the broken card along with the migration's own changes. That is why
    // the second migrate() below can save without any repair by the test.
    EXPECT_FALSE(context->hasChanges()) << "the migration's changes were rolled back";
    EXPECT_TRUE(brand("detskymir_bonus"));
    EXPECT_FALSE(card("named")->searchTerms()) << "the next migration did not run";
    // The old city code must not be carried over by a failed run either, although it lives outside
    // the context and a rollback would not undo it.
    EXPECT_FALSE(defaults()->userCityCode());

    // The next start runs both.
    DataMigrations::migrate();
    EXPECT_EQ(defaults()->databaseVersion(), 4.0);
    EXPECT_FALSE(brand("detskymir_bonus"));
    EXPECT_EQ(card("named")->searchTerms(), "Kino");
    EXPECT_EQ(defaults()->userCityCode(), "spb");
}

}  // namespace
