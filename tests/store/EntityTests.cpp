// The stored entities and their classes, relationships kept in step, multi-language texts and the two
// value transformers, and brands sorted by their name.
#include <sqlite3.h>

#include <typeinfo>

#include "StoreTestSupport.h"
#include "foundation/NSBundle.h"
#include "foundation/NSKeyedArchiver.h"
#include "store/LocalizedString.h"
#include "store/ZDBeacon.h"
#include "store/ZDBrand.h"
#include "store/ZDBrandOffer.h"
#include "store/ZDCard.h"
#include "store/ZDCardOffer.h"
#include "store/ZDDefaults.h"
#include "store/ZDLocation.h"
#include "store/ZDOfferCategory.h"
#include "store/ZDOnlineOffer.h"
#include "store/ZDSpecialOffer.h"
#include "store/ZDUntetherOffer.h"

namespace {

NSData bytes(std::string_view text) { return NSData(text.begin(), text.end()); }

std::string text(const NSData& data) { return std::string(data.begin(), data.end()); }

std::shared_ptr<LocalizedString> names(ValueDictionary values) { return std::make_shared<LocalizedString>(values); }

}  // namespace

// Checks the model against a hand-written table in both directions, so adding an entity or a
// property to the model means adding it here as well.
TEST_F(StoreTest, EveryEntityIsMadeAsItsOwnClassWithEveryAttribute) {
    auto context = currentContext();
    struct Case {
        const char* entity;
        // A plain function pointer, so cases for different classes fit into one vector.
        bool (*isClass)(const NSManagedObjectPtr&);
        std::vector<const char*> attributes;
    };
    // The argument is a null pointer passed for its type alone: T is what it would point to, for
    // example ZDCard for (ZDCard*)nullptr. The unary plus turns the inner lambda, which captures
    // nothing, into the function pointer that isClass holds.
    auto is = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return +[](const NSManagedObjectPtr& o) { return std::dynamic_pointer_cast<T>(o) != nullptr; };
    };
    const std::vector<Case> cases = {
        {"Card", is((ZDCard*)nullptr),
         {"identifier", "name", "comment", "notes", "barcodeType", "barcodeText", "barcodeChanged", "magnetText",
          "printedText", "faceImage", "backImage", "searchTerms", "order", "viewsCount", "unsentViewsCount", "modifiedAt",
          "originState", "brand"}},
        {"Brand", is((ZDBrand*)nullptr),
         {"identifier", "name", "brandType", "barcodeType", "brandImage", "backgroundColor", "keywords", "regions",
          "numberExpression", "searchTerms", "order", "supported", "brandOffers", "cards"}},
        {"BrandOffer", is((ZDBrandOffer*)nullptr),
         {"identifier", "category", "city", "detailsUrl", "logoPath", "offerText", "offerType", "shopContacts", "shopName",
          "shopUrl", "brands"}},
        {"SpecialOffer", is((ZDSpecialOffer*)nullptr),
         {"identifier", "type", "title", "depiction", "conditions", "shopName", "logoImage", "listImage", "shareLink",
          "createdAt", "expireAt", "liked", "read", "changed", "removed", "categories", "cardOffer", "untetherOffer",
          "onlineOffer"}},
        {"CardOffer", is((ZDCardOffer*)nullptr),
         {"cardIdentifiers", "brandOfferIdentifiers", "bannerImage", "contentImage", "deeplink", "specialOffer"}},
        {"UntetherOffer", is((ZDUntetherOffer*)nullptr), {"bannerImage", "contentImage", "deeplink", "specialOffer"}},
        {"OnlineOffer", is((ZDOnlineOffer*)nullptr), {"deeplink", "specialOffer"}},
        {"OfferCategory", is((ZDOfferCategory*)nullptr),
         {"identifier", "name", "cellColor", "logoImage", "itemsCount", "order", "specialOffers"}},
        {"Location", is((ZDLocation*)nullptr),
         {"identifier", "name", "locationType", "level", "mark", "brandOffers", "parent", "children", "beacon"}},
        {"Beacon", is((ZDBeacon*)nullptr),
         {"identifier", "name", "uuid", "major", "minor", "mark", "uuidIdentified", "geofenced", "bounds", "latitude",
          "longitude", "accuracy", "read", "tracking", "entrance", "exit", "notification", "location"}},
        {"Defaults", is((ZDDefaults*)nullptr), {"key", "value", "synchronized"}},
    };
    auto model = context->managedObjectModel();
    // The loop below looks up just the entities in the table. This count is what catches an entity
    // that the model has and the table lacks.
    ASSERT_EQ(model->entities().size(), cases.size());
    for (auto& c : cases) {
        auto object = insertObject(context, c.entity);
        ASSERT_TRUE(object) << c.entity;
        EXPECT_TRUE(c.isClass(object)) << c.entity;
        auto* entity = model->entityNamed(c.entity);
        // The lookups by name find a missing property and the count finds an extra one.
        // Relationships such as brand or cards count as properties too, so they belong in the
        // lists.
        EXPECT_EQ(entity->propertyCount(), c.attributes.size()) << c.entity;
        for (auto* name : c.attributes) EXPECT_TRUE(entity->propertyNamed(name)) << c.entity << "." << name;
    }
    // Scalars always have a value.
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card"));
    // Nothing was set on this card: the state and the flag still read as their defaults, while the
    // optional name reads as absent.
    EXPECT_EQ(card->originState(), DataEntityOriginIddle);
    EXPECT_FALSE(card->barcodeChanged());
    EXPECT_FALSE(card->name());
    // The context now holds one bare object of each entity and a second card. Saving them shows
    // that no property has to be filled in first.
    EXPECT_TRUE(saveContext(context));
}

TEST_F(StoreTest, RelationshipsKeepTheirInversesInStep) {
    auto context = currentContext();
    auto offer = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, "SpecialOffer"));
    auto details = std::dynamic_pointer_cast<ZDCardOffer>(insertObject(context, "CardOffer"));
    // Just the offer's side is set here, and the details must learn of it through the inverse.
    // Clearing the same side below must also clear both.
    offer->setCardOffer(details);
    EXPECT_EQ(details->specialOffer(), offer);
    offer->setCardOffer(nullptr);
    EXPECT_FALSE(details->specialOffer());

    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand"));
    std::vector<std::shared_ptr<ZDBrandOffer>> offers;
    // These identifiers are in neither rising nor falling order, so a list that came back sorted
    // could not pass for one that kept its order.
    for (auto id : {"z", "a", "m"}) {
        offers.push_back(std::dynamic_pointer_cast<ZDBrandOffer>(insertObject(context, "BrandOffer", ValueDictionary{{"identifier", id}})));
        brand->addBrandOffersObject(offers.back());
    }
    ASSERT_TRUE(saveContext(context));
    // Reads through a separately opened store, so the order checked is the one written to the file
    // and not the one held by the brand in memory.
    auto file = openStoreFile(storePath());
    auto stored = std::dynamic_pointer_cast<ZDBrand>(fetchObject(file, "Brand"));
    std::vector<std::string> order;
    for (auto& o : stored->brandOffers()) order.push_back(o->identifier().value_or(""));
    EXPECT_EQ(order, (std::vector<std::string>{"z", "a", "m"})) << "the order of insertion is kept";
    // The offers were added from the brand's side alone, so the brand found here was put in by the
    // inverse. Exactly one entry shows that it was not added twice.
    ASSERT_EQ(offers[1]->brands().size(), 1u);
    EXPECT_EQ(offers[1]->brands()[0], brand);

    // Deleting a brand leaves its cards without one; deleting an offer takes its details along.
    auto card = std::dynamic_pointer_cast<ZDCard>(insertObject(context, "Card"));
    card->setBrand(brand);
    auto withDetails = std::dynamic_pointer_cast<ZDSpecialOffer>(insertObject(context, "SpecialOffer"));
    // The details were released by the first offer above and are used again here, so they are the
    // one CardOffer in the store. That is why the count must fall to 0 at the end, although the
    // first offer stays.
    withDetails->setCardOffer(details);
    ASSERT_TRUE(saveContext(context));
    deleteObjects(context, {brand, withDetails});
    // The effects on related objects are checked after this save, when the deletions have been
    // carried through to the store.
    ASSERT_TRUE(saveContext(context));
    EXPECT_FALSE(card->brand());
    EXPECT_EQ(countOfObjects(context, "Card"), 1u);
    EXPECT_EQ(countOfObjects(context, "CardOffer"), 0u);
}

// Covers the path of a name from the setter through the stored bytes to a new object, for texts
// outside ASCII and for a name without texts.
TEST_F(StoreTest, ABrandsNameInSeveralLanguagesSurvivesSaveAndRefetch) {
    auto context = currentContext();
    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand", ValueDictionary{{"identifier", "m"}}));
    brand->setName(names({{"ru", "Магнит"}, {"en", "Magnit"}, {"uk", "Магніт"}}));
    auto empty = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand", ValueDictionary{{"identifier", "e"}}));
    // A name with no texts differs from no name: it must come back as an empty object, which is
    // checked below before isEmpty is called on it.
    empty->setName(names({}));
    ASSERT_TRUE(saveContext(context));

    // Read back from the file by another coordinator, so the stored bytes are decoded anew.
    auto file = openStoreFile(storePath());
    auto stored = std::dynamic_pointer_cast<ZDBrand>(fetchObject(file, "Brand", ValueDictionary{{"identifier", "m"}}));
    ASSERT_TRUE(stored && stored->name());
    // This compares the pointers, not the texts. If both were the same object, the checks that
    // follow would say nothing about decoding.
    EXPECT_NE(stored->name(), brand->name());
    EXPECT_EQ(stored->name()->count(), 3u);
    EXPECT_EQ(stored->name()->value("ru"), "Магнит");
    EXPECT_EQ(stored->name()->value("en"), "Magnit");
    EXPECT_EQ(stored->name()->value("uk"), "Магніт");
    auto storedEmpty = std::dynamic_pointer_cast<ZDBrand>(fetchObject(file, "Brand", ValueDictionary{{"identifier", "e"}}));
    ASSERT_TRUE(storedEmpty->name());
    EXPECT_TRUE(storedEmpty->name()->isEmpty());

    // And through a worker's context.
    onWorker([] {
        auto b = currentContext()->fetchBrands(kDefaultFetchLimit, predicate("identifier == %@", {Value("m")}));
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0]->name()->value("uk"), "Магніт");
    });
}

TEST_F(StoreTest, BrandsSortByTheirNameInTheCurrentLanguageIgnoringCase) {
    auto context = currentContext();
    // No resolver is installed at first, and the names are then expected to sort by their text in
    // the bundle's development language.
    std::string lang = NSBundle::mainBundle()->developmentLocalization();
    const std::vector<std::pair<const char*, const char*>> brands = {{"1", "beta"}, {"2", "Alpha"}, {"3", "gamma"}, {"4", "Delta"}};
    for (auto& [id, name] : brands) {
        auto b = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand", ValueDictionary{{"identifier", id}}));
        // The second text follows the identifiers, from "other 1" to "other 4", so sorting by it
        // gives an order that the first text cannot give.
        b->setName(names({{lang, name}, {"zz", std::string("other ") + id}}));
    }
    ASSERT_TRUE(saveContext(context));
    // Joins the identifiers in fetched order, so one short text shows the whole result. Alpha,
    // beta, Delta, gamma reads as "2143", while a comparison that put capitals first would give
    // "2413".
    auto order = [&](std::vector<NSSortDescriptor> sort) {
        std::string out;
        for (auto& b : context->fetchBrands(kDefaultFetchLimit, nullptr, std::move(sort))) out += b->identifier().value_or("?");
        return out;
    };
    EXPECT_EQ(order({NSSortDescriptor("name.value", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)}), "2143");
    // Sorting by the name object itself must agree with sorting by its current text, so both key
    // paths may be used for lists.
    EXPECT_EQ(order({NSSortDescriptor("name", true, NSSortDescriptor::Selector::CaseInsensitiveCompare)}), "2143");

    // The locale manager decides which language is current.
    LocalizedString::setCurrentValueResolver([](const LocalizedString& s) { return s.value("zz"); });
    // With the resolver in place the "zz" texts are compared, and falling order runs from "other
    // 4" to "other 1".
    EXPECT_EQ(order({NSSortDescriptor("name.value", false, NSSortDescriptor::Selector::CaseInsensitiveCompare)}), "4321");
    // The resolver is set on the class and would outlive this test, so it is taken out again
    // before other tests read names. The check above does not stop the function when it fails, so
    // this line is still reached.
    LocalizedString::setCurrentValueResolver(nullptr);
}

TEST(LocalizedString, KeepsTextsOnlyAndReadsOnlyObjectsOfTexts) {
    // The constructor drops entries that are not texts without an error: the number and the inner
    // dictionary go, and one of three entries stays. Reading such data from bytes is stricter, as
    // the table below shows.
    LocalizedString mixed(ValueDictionary{{"ru", "Текст"}, {"n", 5}, {"o", ValueDictionary{}}});
    EXPECT_EQ(mixed.count(), 1u);
    EXPECT_EQ(mixed.value("ru"), "Текст");
    EXPECT_FALSE(mixed.value("RU")) << "identifiers match exactly";

    auto roundTrip = LocalizedString::fromRawData(mixed.rawData());
    // The comparison goes by content, as the object read back is a new one.
    EXPECT_TRUE(roundTrip->isEqual(mixed));
    EXPECT_EQ(text(LocalizedString(ValueDictionary{}).rawData()), "{}");
    EXPECT_EQ(text(LocalizedString(ValueDictionary{{"en", "A \"quoted\" name"}}).rawData()), R"({"en":"A \"quoted\" name"})");
    // Blanks and line breaks around the tokens are accepted here and in the next check, although
    // the writer's own output above has none.
    EXPECT_TRUE(LocalizedString::fromRawData(bytes(" { } "))->isEmpty());
    EXPECT_EQ(LocalizedString::fromRawData(bytes("{\n \"uk\" : \"Так\" ,\"en\":\"Yes\"}"))->value("uk"), "Так");

    struct Case {
        const char* data;
        const char* domain;
        long code;
    };
    // There are two kinds of failure. Data that parses but is not an object made up of texts gives
    // the class's own domain with code 100. Data that the parser turns down gives the Cocoa domain
    // with code 3840, and this includes a bare text at the top level and empty input.
    const std::vector<Case> bad = {
        {R"({"ru":"Текст","n":5})", "LocalizedStringErrorDomain", 100},
        {R"(["ru","Текст"])", "LocalizedStringErrorDomain", 100},
        {R"({"ru":null})", "LocalizedStringErrorDomain", 100},
        {"not json", "NSCocoaErrorDomain", 3840},
        {R"("a bare text")", "NSCocoaErrorDomain", 3840},
        {"", "NSCocoaErrorDomain", 3840},
    };
    for (auto& c : bad) {
        try {
            LocalizedString::fromRawData(bytes(c.data));
            // Reached just when the call above did not throw. Without it, input that was wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << c.data << " was read";
        } catch (const NSErrorException& e) {
            EXPECT_EQ(e.error().domain, c.domain) << c.data;
            EXPECT_EQ(e.error().code, c.code) << c.data;
            // The class's own error carries no further details. Errors from the parser may have
            // some, so they are left out of this check.
            if (e.error().code == 100) {
                EXPECT_TRUE(e.error().userInfo.empty());
            }
        }
    }
}

TEST(LocalizedString, SetValueAddsReplacesAndRemoves) {
    LocalizedString s(ValueDictionary{{"en", "One"}});
    s.setValue("Two", "en");
    s.setValue("Три", "ru");
    EXPECT_EQ(s.value("en"), "Two");
    EXPECT_EQ(s.value("ru"), "Три");
    // An absent text removes the language, and removing one that was not there changes nothing.
    // From "en" and "ru", just "ru" is left, so the count is 1.
    s.setValue(std::nullopt, "en");
    s.setValue(std::nullopt, "missing");
    EXPECT_FALSE(s.value("en"));
    EXPECT_EQ(s.count(), 1u);

    EXPECT_EQ(LocalizedString(ValueDictionary{}).latinString(), "");
    EXPECT_EQ(LocalizedString(ValueDictionary{{"ru", "Магнит"}}).latinString(), "Magnit");
    // Several texts are joined with a comma and a blank, and accents are dropped, as in "Café" to
    // "Cafe". The order of the languages is not fixed, so both results are accepted.
    auto two = LocalizedString(ValueDictionary{{"ru", "Кофе"}, {"en", "Café"}}).latinString();
    EXPECT_TRUE(two == "Kofe, Cafe" || two == "Cafe, Kofe") << two;
}

TEST(ValueTransformers, TurnTheirValuesIntoDataAndBack) {
    LocalizedStringTransformer texts;
    KeyedArchiverTransformer archives;
    EXPECT_TRUE(texts.transformedValue(Value()).isNull());
    EXPECT_TRUE(archives.transformedValue(Value()).isNull());
    // A value of the wrong kind gives null and no error. A plain text is not taken for a name
    // either, since it says nothing about its language.
    EXPECT_TRUE(texts.transformedValue(Value("a text")).isNull());
    EXPECT_TRUE(texts.transformedValue(Value(3)).isNull());
    EXPECT_TRUE(texts.reverseTransformedValue(Value()).isNull());
    EXPECT_TRUE(texts.reverseTransformedValue(Value("{}")).isNull()) << "only data is read";
    // fromRawData throws for data of these shapes, as the test of bad input shows. The transformer
    // must answer with null instead, so that one unreadable value does not stop a load.
    EXPECT_TRUE(texts.reverseTransformedValue(Value(bytes(R"(["a"])"))).isNull());
    EXPECT_TRUE(texts.reverseTransformedValue(Value(bytes(R"({"a":1})"))).isNull());

    auto name = names({{"ru", "Пятёрочка"}, {"en", "Pyaterochka"}});
    Value data = texts.transformedValue(Value(name));
    // Stops here if the result is not data, because the steps below read it as such.
    ASSERT_TRUE(data.isData());
    auto back = texts.reverseTransformedValue(data).objectAs<LocalizedString>();
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*name));
    // An empty name still becomes data, so it can be told apart from an absent name, whose
    // transformed value is null.
    EXPECT_EQ(text(*texts.transformedValue(Value(names({}))).dataPtr()), "{}");

    Value dictionary(ValueDictionary{{"a", "one"}, {"b", "two"}});
    Value archived = archives.transformedValue(dictionary);
    ASSERT_TRUE(archived.isData());
    // The comparison is between values, so the dictionary must come back with equal keys and
    // texts, not as the same object.
    EXPECT_EQ(archives.reverseTransformedValue(archived), dictionary);
    EXPECT_TRUE(archives.reverseTransformedValue(Value()).isNull());
    // Bytes that are no archive are treated like a missing value and raise nothing to the caller.
    EXPECT_TRUE(archives.reverseTransformedValue(Value(bytes("not an archive"))).isNull());

    // The lookups by name below depend on this call. Their casts check two things at once, since
    // both an unknown name and a transformer of another class would give null.
    registerValueTransformers();
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalizedStringTransformer>(
        NSValueTransformer::valueTransformerForName("LocalizedStringTransformer")));
    EXPECT_TRUE(std::dynamic_pointer_cast<KeyedArchiverTransformer>(
        NSValueTransformer::valueTransformerForName("KeyedArchiverTransformer")));
}

// One unreadable name must not cost the brand itself or the names of other brands.
TEST_F(StoreTest, AStoredNameThatIsNoLongerReadableLoadsAsAbsent) {
    auto context = currentContext();
    auto brand = std::dynamic_pointer_cast<ZDBrand>(insertObject(context, "Brand", ValueDictionary{{"identifier", "x"}}));
    brand->setName(names({{"en", "X"}}));
    // This brand stays undamaged for comparison. Its name is set by key instead of the typed
    // setter, so that way into the store is covered too.
    insertObject(context, "Brand", ValueDictionary{{"identifier", "y"}})->setValue(Value(names({{"en", "Y"}})), "name");
    ASSERT_TRUE(saveContext(context));
    // Damage one stored name behind the store's back.
    sqlite3* db = nullptr;
    // Opens the file directly with SQLite, after the save above, because the store's own setters
    // would write a name that can be read.
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // The condition on the identifier limits the change to one row, so brand "y" keeps its bytes.
    int rc = sqlite3_exec(db, R"(UPDATE "Brand" SET "name" = X'5B315D' WHERE "identifier" = 'x')", nullptr, nullptr, &message);
    // The text is copied before sqlite3_free releases it, and the pointer stays null when the
    // statement succeeds. The result code is checked after the database is closed, because a
    // failed ASSERT leaves the function at once and would skip the closing.
    std::string error = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << error;

    // The first context still holds the brand with its good name in memory, so the damaged bytes
    // can be met just by reading the file anew.
    auto file = openStoreFile(storePath());
    auto damaged = std::dynamic_pointer_cast<ZDBrand>(fetchObject(file, "Brand", ValueDictionary{{"identifier", "x"}}));
    ASSERT_TRUE(damaged);
    // The brand was found, as checked above, and its name alone reads as absent.
    EXPECT_FALSE(damaged->name());
    auto fine = std::dynamic_pointer_cast<ZDBrand>(fetchObject(file, "Brand", ValueDictionary{{"identifier", "y"}}));
    EXPECT_EQ(fine->name()->value("en"), "Y");
}
