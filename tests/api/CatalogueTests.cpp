// The city list and the brand catalogue.

#include "ApiTestSupport.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSFileManager.h"
#include "settings/UserCityManager.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDBrand.h"
#include "store/ZDCard.h"

using namespace apitest;

namespace {

// Both tests start with a stored token, script the reply to the city list request, run
// fetchCitiesList and then read the file back from disk through citiesFile. What is checked is the
// stored result, not only the returned error.
class CitiesTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        storeToken("t");
    }
    static std::optional<std::string> citiesFile() {
        return NSFileManager::defaultManager().stringContentsAtPath(UserCityManager::citiesFilePath());
    }
};

TEST_F(CitiesTest, FetchedListReplacesTheFileAndTheCitiesAtOnce) {
    // The city is chosen before any list arrives. "tver" matches the first entry of the reply, so
    // the fetch has to turn the bare code into a current city with a name, and announce that
    // change once.
    defaults()->setUserCityCode(std::string("tver"));
    reply("/cities/actualList", json(R"({"cities": [{"uniqIdent": "tver", "name": "Тверь"}, {"uniqIdent": "msk", "name": "Москва"}], "v": 2})"), "GET");
    NotificationRecorder changed(UserCityManagerDidChangeCurrentCityNotification);
    EXPECT_EQ(errorOf([&] { manager->fetchCitiesList(); }).code, 0);

    auto file = citiesFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find('\n'), std::string::npos);  // compact
    auto parsed = NSJSONSerialization::JSONObjectWithData(*file);
    ASSERT_TRUE(parsed);
    // "v" lies outside the cities array, so finding it again shows that the whole reply is written
    // to the file, not a document rebuilt from the cities.
    EXPECT_EQ((*parsed)["v"], Value(2));
    auto cities = UserCityManager::sharedManager();
    ASSERT_EQ(cities->allCities().size(), 2u);
    ASSERT_TRUE(cities->currentCity());
    EXPECT_EQ(cities->currentCity()->name(), "Тверь");
    EXPECT_EQ(changed.count(), 1u);
}

TEST_F(CitiesTest, RefusedOrMalformedListsLeaveTheFileAlone) {
    // A known document is planted first. The checks below compare its exact text, so a refused
    // reply that still reached the file would show.
    NSFileManager::defaultManager().writeAtomically(UserCityManager::citiesFilePath(),
                                                    std::string_view(R"({"cities": []})"));
    // Whatever the city manager would refuse to read is refused here, before the file is touched.
    for (auto refused : {R"({"towns": []})", R"({"cities": [{"uniqIdent": "msk"}]})",
                         R"({"cities": [{"uniqIdent": "msk", "name": "Москва"}, {"name": "Тверь"}]})",
                         R"({"cities": [{"uniqIdent": 1, "name": "Тверь"}]})", R"({"cities": ["msk"]})"}) {
        // The five cases are a missing cities key, an entry without a name, a good entry followed
        // by one without uniqIdent, a numeric uniqIdent, and an entry that is no object. One bad
        // entry refuses the whole list, whereas the brand list skips bad entries and keeps the
        // rest.
        reply("/cities/actualList", json(refused), "GET");
        NSError error = errorOf([&] { manager->fetchCitiesList(); });
        EXPECT_EQ(error.domain, ServiceErrorDomain) << refused;
        EXPECT_EQ(error.code, ServiceUnexpectedDataFormat) << refused;
        EXPECT_EQ(citiesFile(), R"({"cities": []})") << refused;
    }
    NSError error;

    // A failing status is reported in the URL error domain, not as a format error, although "{}"
    // would be no valid list either.
    reply("/cities/actualList", json("{}", 500), "GET");
    error = errorOf([&] { manager->fetchCitiesList(); });
    EXPECT_EQ(error.domain, NSURLErrorDomain);
    EXPECT_EQ(citiesFile(), R"({"cities": []})");
}

class BrandsTest : public ApiTest {
protected:
    // Fetches again on each call and sorts by order, so the tests may index the result by
    // catalogue position whatever order the store returns.
    std::vector<std::shared_ptr<ZDBrand>> brands() {
        std::vector<std::shared_ptr<ZDBrand>> out = mainContext->fetchBrands();
        std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->order() < b->order(); });
        return out;
    }
    // Gives null when no stored brand has the identifier.
    std::shared_ptr<ZDBrand> brand(const std::string& identifier) {
        for (auto& b : brands())
            if (b->identifier() == identifier) return b;
        return nullptr;
    }
    // A bundle of our own, whose brands.json the test writes.
    std::string useBundleWithBrands(const std::optional<std::string>& document) {
        std::string folder = zdtest::makeBundleCopy();
        auto& fm = NSFileManager::defaultManager();
        // The copied list is removed before the new one is written, so nullopt leaves a bundle
        // with no brands.json at all: the missed resource case.
        fm.removeItemAtPath(folder + "/brands.json");
        if (document) fm.writeAtomically(folder + "/brands.json", std::string_view(*document));
        NSBundle::setMainBundlePath(folder);
        // Another bundle is the main one from here on, so the test server's address has to be put
        // into its info dictionary as well.
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
        return folder + "/brands.json";
    }
    // The error starts out empty, and code 0 afterwards means the call reported nothing. The
    // return value of the call is not looked at.
    static NSError bundleError() {
        NSError error;
        ServiceManager::sharedManager()->fetchBundleBrandsAndReturnError(&error);
        return error;
    }
};

TEST_F(BrandsTest, ShippedListIsLoadedOnceUntilTheFileIsNewer) {
    EXPECT_EQ(bundleError().code, 0);
    auto loaded = brands();
    // This count and the fields of the first brand mirror the shipped brands.json. A changed list
    // needs them changed too, along with the 16 in the tests below.
    ASSERT_EQ(loaded.size(), 16u);
    EXPECT_EQ(loaded[0]->identifier(), "green-basket");
    EXPECT_EQ(loaded[0]->order(), 0);
    EXPECT_EQ(loaded[0]->keywords(), "продукты супермаркет groceries supermarket");
    EXPECT_EQ(loaded[0]->regions(), "RU BY");
    EXPECT_EQ(loaded[0]->name()->value("en"), "Green Basket");
    EXPECT_NE(loaded[0]->searchTerms()->find("Green Basket"), std::string::npos);
    // The shipped logos are bundle resources.
    EXPECT_TRUE(NSBundle::mainBundle()->pathForResource(*loaded[0]->brandImage(), ""));
    auto date = defaults()->brandsFetchingDate();
    ASSERT_TRUE(date);

    // The edit is a marker: it is there to be overwritten if the second call maps the file again.
    // Together with the unchanged date it shows that the file was passed over.
    loaded[0]->setSupported(false);
    saveContext(mainContext);
    EXPECT_EQ(bundleError().code, 0);
    EXPECT_FALSE(brand("green-basket")->supported());  // not loaded again
    EXPECT_EQ(defaults()->brandsFetchingDate(), date);
}

TEST_F(BrandsTest, EntriesAreMappedAndTheUnlistedDropped) {
    // Two of the five entries count. The second has no id, the third has a number for one and the
    // last is no object, so "a" gets order 0 and "b" gets order 1.
    std::string path = useBundleWithBrands(R"({"brands": [
        {"id": "a", "shopName": {"ru": "Альфа", "en": 5}, "keywords": ["x", "y"], "supported": 1, "brandType": "shop"},
        {"shopName": {"ru": "без id"}},
        {"id": 42, "shopName": {"ru": "число"}},
        {"id": "b", "shopName": {"en": "Beta"}, "keywords": ["x", 1], "regions": []},
        "not an entry"]})");
    auto& fm = NSFileManager::defaultManager();
    // Two brands are stored beforehand: "gone" is not in the new list and has to disappear, while
    // "a" is listed and has to be updated.
    auto stale = std::dynamic_pointer_cast<ZDBrand>(insertObject(mainContext, ZDBrand::entityName));
    stale->setIdentifier(std::string("gone"));
    auto kept = std::dynamic_pointer_cast<ZDBrand>(insertObject(mainContext, ZDBrand::entityName));
    kept->setIdentifier(std::string("a"));
    kept->setBrandImage(std::string("old.png"));
    saveContext(mainContext);
    // Loaded a second before the file changed: the file is newer.
    defaults()->setBrandsFetchingDate(fm.modificationDateAtPath(path)->dateByAddingTimeInterval(-1));

    EXPECT_EQ(bundleError().code, 0);
    auto loaded = brands();
    ASSERT_EQ(loaded.size(), 2u);
    // The pointers are compared: the stored object for "a" is reused, not deleted and inserted
    // anew, so references held to it still lead to the listed brand.
    EXPECT_EQ(loaded[0], kept);
    EXPECT_EQ(loaded[0]->order(), 0);
    EXPECT_EQ(loaded[1]->identifier(), "b");
    EXPECT_EQ(loaded[1]->order(), 1);  // skipped entries take no place
    // The entry names no image, so the old one is cleared. A field left out of the list does not
    // keep its former value.
    EXPECT_FALSE(kept->brandImage().has_value());
    EXPECT_TRUE(kept->supported());
    EXPECT_EQ(kept->keywords(), "x y");
    // The "en" name is the number 5 and is dropped, which leaves "ru" alone.
    EXPECT_EQ(kept->name()->count(), 1u);
    // One keyword that is no string voids the whole array and leaves no value, while the empty
    // regions array below gives an empty string. Absent and empty are kept apart.
    EXPECT_FALSE(loaded[1]->keywords().has_value());
    EXPECT_EQ(loaded[1]->regions(), "");
    EXPECT_FALSE(loaded[1]->supported());
}

TEST_F(BrandsTest, BadShippedFilesLeaveTheCatalogue) {
    // The good load fills the catalogue first, so that the bad files have 16 brands to leave
    // alone.
    EXPECT_EQ(bundleError().code, 0);
    auto date = defaults()->brandsFetchingDate();
    struct Case {
        std::optional<std::string> document;
        long code;
    } cases[] = {{std::nullopt, ServiceMissedResource}, {"[1, 2]", ServiceUnexpectedDataFormat},
                 {R"({"catalogue": []})", ServiceUnexpectedDataFormat}};
    for (auto& c : cases) {
        useBundleWithBrands(c.document);
        // Cleared in each round, so that an earlier load date cannot be the reason to pass over
        // the file, and a date wrongly recorded by a failed load would show.
        defaults()->setBrandsFetchingDate(std::nullopt);
        NSError error = bundleError();
        EXPECT_EQ(error.domain, ServiceErrorDomain);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(brands().size(), 16u);
        EXPECT_FALSE(defaults()->brandsFetchingDate().has_value());
    }
    // Confirms the starting point: the good load did record a date, so its absence in the loop
    // comes from the clearing and the failed loads.
    EXPECT_TRUE(date.has_value());
}

TEST_F(BrandsTest, AFailedSaveRecordsNoLoadDate) {
    // A card without its required order makes every save of the main context fail.
    auto broken = insertObject(mainContext, ZDCard::entityName, ValueDictionary{{"identifier", "broken"}});
    broken->setValue(Value(), "order");
    // The call reports no error although the save fails. The missing load date is what makes a
    // later call read the file again.
    EXPECT_EQ(bundleError().code, 0);
    EXPECT_FALSE(defaults()->brandsFetchingDate().has_value()) << "the shipped list must be loaded again";

    // With the card gone the context can be saved again, and the same call now loads the list and
    // records its date.
    mainContext->deleteObject(broken);
    EXPECT_EQ(bundleError().code, 0);
    EXPECT_TRUE(defaults()->brandsFetchingDate().has_value());
    EXPECT_EQ(brands().size(), 16u);
}

TEST_F(BrandsTest, ServerListReplacesTheCatalogue) {
    storeToken("t");
    EXPECT_EQ(bundleError().code, 0);
    auto shippedDate = defaults()->brandsFetchingDate();

    // Three refusals with three codes: an array at the top level, a failing status, and an object
    // without brands. None of them may touch the catalogue or the date of the shipped load.
    reply("/brands/actualList", json("[]"), "GET");
    EXPECT_EQ(errorOf([&] { manager->fetchActualBrands(); }).code, ServiceInternalFailure);
    reply("/brands/actualList", json("{}", 502), "GET");
    EXPECT_EQ(errorOf([&] { manager->fetchActualBrands(); }).code, -1011);
    reply("/brands/actualList", json(R"({"status": "ok"})"), "GET");
    EXPECT_EQ(errorOf([&] { manager->fetchActualBrands(); }).code, ServiceUnexpectedDataFormat);
    EXPECT_EQ(brands().size(), 16u);
    EXPECT_EQ(defaults()->brandsFetchingDate(), shippedDate);

    reply("/brands/actualList", json(R"({"brands": [{"id": "only", "shopName": {"ru": "Одна"}}]})"), "GET");
    EXPECT_EQ(errorOf([&] { manager->fetchActualBrands(); }).code, 0);
    ASSERT_EQ(brands().size(), 1u);
    EXPECT_EQ(brands()[0]->identifier(), "only");
    // At least as late, not strictly later: the two loads may be so close that the clock gives the
    // same time.
    EXPECT_GE(*defaults()->brandsFetchingDate(), *shippedDate);
}

}  // namespace
