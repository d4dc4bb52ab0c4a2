// Cities, brands, offer categories and special offers, likes, sharing, deep links and the pre-order link.
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BackendTestSupport.h"

namespace zdtest {
namespace {

using nlohmann::json;

// Reads the seeded catalogue through the client of `BackendTest` and checks the shape of each
// reply, then the calls that change something: likes, shares and their quota. `keysOf` pins the
// exact members of an object, and `offerNamed` picks one offer out of a list so that a test can
// look at it by hash. The tests name offers of the seed data, so a change to those offers or their
// texts has to be matched here. What a call has stored is read from `stats()`, and the bounds on
// the quota hold only after the server is restarted with a small one.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// Answers JSON null when the hash is not listed. The test for the ended offer relies on that, and
// a lookup of a member in that null gives null again, so a missing offer fails its comparison and
// does not throw.
json offerNamed(const json& offers, const std::string& hash) {
    for (const auto& offer : offers)
        if (offer["hash"] == hash) return offer;
    return nullptr;
}

TEST_F(BackendTest, CitiesAndThePreOrderLink) {
    auto cities = client.apiGet("/cities/actualList");
    ASSERT_EQ(cities.status, 200);
    const json list = cities.json().at("cities");
    ASSERT_GE(list.size(), 10u);
    // The whole first entry is compared, so a further member in a city would fail here.
    EXPECT_EQ(list[0], (json{{"uniqIdent", "moscow"}, {"name", "Москва"}}));
    std::set<std::string> codes;
    for (const auto& city : list) {
        EXPECT_TRUE(city["uniqIdent"].is_string());
        EXPECT_TRUE(city["name"].is_string());
        // `EXPECT_TRUE` lets the test go on after a failure, and `get` throws on a value of
        // another type, so the type is asked again before reading.
        if (city["uniqIdent"].is_string()) codes.insert(city["uniqIdent"].get<std::string>());
    }
    // The application's city picker leads with these.
    for (const char* leading : {"moscow", "peterburg", "kazan", "ekaterinburg", "perm"}) EXPECT_TRUE(codes.count(leading)) << leading;
    auto link = client.apiGet("/redirectLinks/preOrder");
    ASSERT_EQ(link.status, 200);
    EXPECT_EQ(link.json()["preOrderUrl"].get<std::string>().rfind("https://", 0), 0u);
}

TEST_F(BackendTest, BrandsCarryNamesInSeveralLanguagesAndServedLogos) {
    auto reply = client.apiGet("/brands/actualList");
    ASSERT_EQ(reply.status, 200);
    const json brands = reply.json().at("brands");
    ASSERT_GE(brands.size(), 10u);
    std::set<std::string> kinds;
    BackendClient media(backend.mediaOrigin(), backend.certsDir(), BackendClient::Identity::None);
    for (const auto& brand : brands) {
        EXPECT_TRUE(brand["id"].is_string());
        EXPECT_TRUE(brand["shopName"]["ru"].is_string()) << brand;
        EXPECT_TRUE(brand["shopName"]["en"].is_string()) << brand;
        EXPECT_TRUE(brand["shopName"].contains("uk") && brand["shopName"]["uk"].is_string()) << brand;
        EXPECT_TRUE(brand["supported"].is_boolean());
        EXPECT_TRUE(brand["keywords"].is_array());
        EXPECT_TRUE(brand["regions"].is_array());
        kinds.insert(brand["brandType"].get<std::string>());
        std::string logo = brand["listLogo"];
        // The address must start with the current media origin before that much is cut off it; the
        // assertion stops the test, so that the fetch below never gets a wrongly cut path.
        ASSERT_EQ(logo.rfind(backend.mediaOrigin() + "/images/", 0), 0u) << logo;
        EXPECT_EQ(media.get(logo.substr(backend.mediaOrigin().size())).status, 200) << logo;
    }
    // At least one brand of each of these kinds has to be in the list; further kinds are no
    // failure.
    EXPECT_TRUE(kinds.count("kelvo_promo_card") && kinds.count("kelvo_promo_bunch") &&
                kinds.count("custom_user_card"));
}

TEST_F(BackendTest, SpecialOffersComeInThreeKindsAndCategoriesCountTheLiveOnes) {
    // The cards must be there before the offers are read, as the list depends on the owner: an
    // offer of the green-basket brand names the owner's cards of that brand. The second card has
    // an empty brand and must not be named there.
    ASSERT_EQ(createCards(client, device,
                          {cardDictionary("basket-card", "Корзина", "green-basket"), cardDictionary("no-brand")})
                  .status,
              200);
    auto reply = client.apiGet("/specialOffers/actualList");
    ASSERT_EQ(reply.status, 200);
    const json offers = reply.json().at("specialOffers");
    // The time is read after the reply and in whole seconds. A moment of 1000.9 would look later
    // than a clock that says 1000, hence the second of slack on both bounds below.
    const double now = static_cast<double>(std::time(nullptr));
    std::map<std::string, int> perCategory;
    std::set<std::string> types;
    for (const auto& offer : offers) {
        // The type is also the name of the member that holds what is peculiar to that kind, so an
        // offer of type "online" must have an "online" object.
        std::string type = offer["type"];
        types.insert(type);
        EXPECT_TRUE(offer.contains(type)) << offer["hash"];
        EXPECT_LE(offer["createdAt"].get<double>(), now + 1);
        EXPECT_GE(offer["expireAt"].get<double>(), now - 1);
        EXPECT_EQ(offer["liked"], false);
        EXPECT_FALSE(offer.contains("deepLink"));
        // An offer counts once in each of its categories: one that names two raises both counts.
        for (const auto& category : offer["categories"]) ++perCategory[category.get<std::string>()];
        for (const char* key : {"title", "shopName", "description", "conditions", "shareLink", "logoImage"})
            EXPECT_TRUE(offer[key].is_string()) << offer["hash"] << " " << key;
    }
    EXPECT_EQ(types, (std::set<std::string>{"card", "special", "online"}));
    // The offer that has ended stays out.
    EXPECT_TRUE(offerNamed(offers, "green-basket-new-year").is_null());

    json card = offerNamed(offers, "green-basket-points");
    EXPECT_EQ(keysOf(card["card"]), (std::set<std::string>{"kelvoOffers", "cards", "bannerImage", "contentImage"}));
    // The array holds the hash of the one card with this brand. An offer for which the owner has
    // no card gives an empty array, not null, as swallow-vitamins shows below.
    EXPECT_EQ(card["card"]["cards"], json::array({"basket-card"}));
    EXPECT_EQ(offerNamed(offers, "kelvo-coffee-cashback")["card"]["kelvoOffers"], json::array({"kelvo-coffee-5"}));
    EXPECT_EQ(offerNamed(offers, "swallow-vitamins")["card"]["cards"], json::array());
    EXPECT_EQ(keysOf(offerNamed(offers, "orbita-premiere")["special"]),
              (std::set<std::string>{"bannerImage", "contentImage", "deeplink"}));
    EXPECT_EQ(keysOf(offerNamed(offers, "rosa-delivery")["online"]), std::set<std::string>{"deeplink"});

    auto categories = client.apiGet("/offerCategories/actualList");
    ASSERT_EQ(categories.status, 200);
    const json categoryList = categories.json().at("categories");
    for (const auto& category : categoryList) {
        EXPECT_EQ(keysOf(category), (std::set<std::string>{"hash", "name", "cellColor", "logoImage", "itemsCount"}));
        // A category that no listed offer names is not in the map yet; `operator[]` then gives 0,
        // which is just the count it must show. Since the ended offer is not in the list, it must
        // not be counted either.
        EXPECT_EQ(category["itemsCount"], perCategory[category["hash"].get<std::string>()]) << category["hash"];
    }
}

// The catalogue's offers speak the application's Russian throughout, with its words: no English phrase among their
// texts (a name or a promo code in Latin letters stands alone), and a shop is a shop.
TEST_F(BackendTest, OfferTextsAreRussianWithTheApplicationsWords) {
    auto reply = client.apiGet("/specialOffers/actualList");
    ASSERT_EQ(reply.status, 200);
    const json offers = reply.json().at("specialOffers");
    ASSERT_GE(offers.size(), 10u);
    // The words of a text without its markup; a word is Latin when it has a Latin letter and no other letter.
    auto words = [](const std::string& html) {
        std::vector<std::string> out;
        std::string word;
        bool inTag = false;
        // The blank added at the end closes the last word, which would otherwise be lost when a
        // text ends without one.
        for (char c : html + " ") {
            if (c == '<') inTag = true;
            // The flag is set before this line and cleared after it, so both brackets of a tag
            // count as gaps along with all between them. "<b>Кофе</b> VIP" gives "Кофе" and "VIP".
            const bool gap = inTag || c == ' ' || c == '\n';
            if (c == '>') inTag = false;
            if (!gap) {
                word += c;
            } else if (!word.empty()) {
                out.push_back(word);
                word.clear();
            }
        }
        return out;
    };
    auto latin = [](const std::string& word) {
        bool ascii = false;
        // The bytes are taken as unsigned: `isalpha` is undefined for negative values, and the
        // comparison with 0xD0 would never hold for a signed char. "Wi-Fi" is Latin, "VIP-карта"
        // is not because of its Cyrillic letters, and "50%" is not because it has no letter.
        for (unsigned char c : word) {
            if (c >= 0xD0 && c <= 0xD3) return false;  // a Cyrillic letter's lead byte
            ascii = ascii || std::isalpha(c);
        }
        return ascii;
    };
    for (const auto& offer : offers)
        for (const char* key : {"title", "description", "conditions"}) {
            const std::string text = offer[key];
            const auto list = words(text);
            // Two Latin words next to each other are taken as an English phrase; one alone passes.
            // The bound is written as i + 1 < size because size() - 1 would wrap round on a text
            // without words.
            for (std::size_t i = 0; i + 1 < list.size(); ++i)
                EXPECT_FALSE(latin(list[i]) && latin(list[i + 1]))
                    << offer["hash"] << " " << key << ": \"" << list[i] << " " << list[i + 1] << "\" in " << text;
            // This finds "store" inside a longer word as well, but in small letters only.
            for (const auto& word : list) EXPECT_EQ(word.find("store"), std::string::npos) << offer["hash"] << " " << key;
        }
}

TEST_F(BackendTest, LikesAreKeptPerOwner) {
    // Each call fetches the list anew, so it shows what the server has kept for that client's
    // owner.
    auto likedOn = [](BackendClient& as) {
        return offerNamed(as.apiGet("/specialOffers/actualList").json()["specialOffers"], "zerno-breakfast")["liked"];
    };
    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    stranger.setBearer(other.token);

    EXPECT_EQ(client.apiPost("/specialOffers/zerno-breakfast/like", {{"liked", "1"}}).status, 200);
    EXPECT_EQ(likedOn(client), true);
    EXPECT_EQ(likedOn(stranger), false);
    EXPECT_EQ(client.apiPost("/specialOffers/zerno-breakfast/like", {{"liked", "0"}}).status, 200);
    EXPECT_EQ(likedOn(client), false);

    EXPECT_EQ(client.apiPost("/specialOffers/zerno-breakfast/like", {{"liked", "maybe"}}).status, 422);
    EXPECT_EQ(client.apiPost("/specialOffers/zerno-breakfast/like", {}).status, 422);
    // An offer no longer listed: the like succeeds and nothing is kept for it.
    EXPECT_EQ(client.apiPost("/specialOffers/no-such-offer/like", {{"liked", "1"}}).status, 200);
    // The value is checked even when the offer is unknown: a bad one is refused, though a good one
    // would be accepted and dropped.
    EXPECT_EQ(client.apiPost("/specialOffers/no-such-offer/like", {{"liked", "maybe"}}).status, 422);
    // The one record is the owner's for zerno-breakfast. It still counts after being set to 0,
    // while the unknown offer and the refused values have added none.
    EXPECT_EQ(stats()["likes"], 1);
}

// Each share is a record the back end keeps: it is a write of its sender's quota, and past the quota it is
// answered 429 and not kept, so that a client sharing without end stores nothing more.
TEST_F(BackendTest, SharesAreWritesOfTheSendersQuota) {
    // The restart keeps the device and its token, so all 30 calls count against the same sender.
    restartWith({"--write-quota-count", "10"});
    int kept = 0, refused = 0;
    for (int i = 0; i < 30; ++i) {
        // Even rounds share to a network and odd ones by mail, 15 of each, so the bound of 10
        // holds for both kinds together and not for each alone.
        auto reply = i % 2 ? client.apiPost("/specialOffers/rosa-delivery/share", {{"emailAddress", "a@mail.example"}})
                           : client.apiPost("/specialOffers/orbita-premiere/socialShare", {{"socialNetworkType", "vk"}});
        if (reply.status == 200) {
            ++kept;
        } else {
            EXPECT_EQ(reply.status, 429) << reply.body;
            EXPECT_TRUE(reply.headers.count("retry-after")) << reply.body;
            ++refused;
        }
    }
    // The check asks for 1 to 10 kept shares, not for exactly 10. The lower bound keeps a server
    // that refuses everything from passing.
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 10);
    EXPECT_EQ(kept + refused, 30);
    // Only shares answered 200 may be stored; a refused one that was written all the same would
    // make the two numbers differ.
    EXPECT_EQ(stats()["shares"], kept);
}

TEST_F(BackendTest, SharingAndDeepLinks) {
    EXPECT_EQ(client.apiPost("/specialOffers/rosa-delivery/share", {{"emailAddress", "anna.petrova@mail.example"}})
                  .status,
              200);
    // Each address breaks one rule: empty, no @, nothing after it, nothing before it, a domain
    // without a dot, a blank, a second @.
    for (const char* bad : {"", "anna", "anna@", "@mail.example", "anna@mail", "an na@mail.example", "a@b@c.example"})
        EXPECT_EQ(client.apiPost("/specialOffers/rosa-delivery/share", {{"emailAddress", bad}}).status, 422) << bad;
    // The address is good here, so the 404 comes from the offer alone.
    EXPECT_EQ(client.apiPost("/specialOffers/none/share", {{"emailAddress", "a@mail.example"}}).status, 404);

    auto social = client.apiPost("/specialOffers/orbita-premiere/socialShare",
                                 {{"categoryHash", "leisure"}, {"socialNetworkType", "vk"}});
    ASSERT_EQ(social.status, 200);
    EXPECT_EQ(social.json()["shareLink"], "https://zendarox.example/offers/orbita-premiere");
    // A category that does not exist is refused even though the offer and the network are good.
    EXPECT_EQ(client.apiPost("/specialOffers/orbita-premiere/socialShare",
                             {{"categoryHash", "nowhere"}, {"socialNetworkType", "vk"}})
                  .status,
              422);
    EXPECT_EQ(client.apiPost("/specialOffers/orbita-premiere/socialShare", {{"categoryHash", "leisure"}}).status, 422);
    // One share by mail and one to a network went through; the refused ones in between left no
    // record.
    EXPECT_EQ(stats()["shares"], 2);

    // The first three offers are one of each kind: card, special and online. The last is answered
    // with the offer's own page, in the same form as the share link above.
    struct Case {
        const char* offer;
        const char* link;
    } cases[] = {{"green-basket-points", "https://green-basket.example/promo/weekend-points"},
                 {"orbita-premiere", "https://orbita-cinema.example/premiere"},
                 {"rosa-delivery", "https://rosa-cosmetics.example/delivery"},
                 {"technoport-trade-in", "https://zendarox.example/offers/technoport-trade-in"}};
    for (const auto& c : cases) {
        auto reply = client.apiPost("/specialOffers/deeplink", {{"offerHash", c.offer}, {"categoryHash", ""}});
        ASSERT_EQ(reply.status, 200) << c.offer;
        // The whole reply is compared, so the link has to be its only member. The empty category
        // sent with it is no error.
        EXPECT_EQ(reply.json(), (json{{"deepLink", c.link}}));
    }
    // An offer that is not found and an offer that is not named are told apart: 404 for the first,
    // 422 for the empty hash below.
    EXPECT_EQ(client.apiPost("/specialOffers/deeplink", {{"offerHash", "none"}}).status, 404);
    EXPECT_EQ(client.apiPost("/specialOffers/deeplink", {{"offerHash", ""}}).status, 422);
}

}  // namespace
}  // namespace zdtest
