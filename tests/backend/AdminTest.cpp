// The loopback admin path: forced 401, clearing, catalogue replacement and its own bad input.
#include "BackendTestSupport.h"

namespace zdtest {
namespace {

using nlohmann::json;

// Takes a new client for each call, so the fixture's `client` and the token set on it stay out of
// the admin calls. Catalogue replacements pass "PUT" as the method.
BackendReply adminPost(TestBackend& backend, const std::string& path, const std::string& body,
                       const std::string& method = "POST") {
    auto admin = backend.client();
    return admin.send(method, path, body, "application/json");
}

TEST_F(BackendTest, Force401RefusesATokenForACountOrForGood) {
    // A count is used up by refusals: with 2, the next two calls get 401 and the third gets 200
    // with the same token.
    ASSERT_EQ(adminPost(backend, "/admin/force401", json{{"token", device.token}, {"count", 2}}.dump()).status, 200);
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 401);
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 401);
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 200);

    // Without a count the refusal has no end. The restart below checks that it outlives the server
    // process, and the client taken afterwards needs the token set again before it can show that.
    ASSERT_EQ(adminPost(backend, "/admin/force401", json{{"token", device.token}}.dump()).status, 200);
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 401);
    backend.restart();
    auto again = backend.client();
    again.setBearer(device.token);
    EXPECT_EQ(again.apiGet("/cities/actualList").status, 401);

    // A well-formed token that no device has is 404, while a token that is not a string is 400.
    EXPECT_EQ(adminPost(backend, "/admin/force401", R"({"token": "unknown"})").status, 404);
    EXPECT_EQ(adminPost(backend, "/admin/force401", R"({"token": 5})").status, 400);
}

TEST_F(BackendTest, ClearingForgetsEveryDeviceAndRestoresTheCatalogue) {
    // A stored card and a one-city catalogue come first, so that the zero counts and the ten
    // cities below can only result from the clearing.
    ASSERT_EQ(createCards(client, device, {cardDictionary("c")}).status, 200);
    ASSERT_EQ(adminPost(backend, "/admin/catalogue/cities", R"({"cities": [{"uniqIdent": "x", "name": "X"}]})",
                        "PUT")
                  .status,
              200);
    backend.clearData();
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 401);
    // Read before the new device registers, since that would leave a count above zero.
    const json counts = stats();
    for (const auto& [table, count] : counts.items()) EXPECT_EQ(count, 0) << table;
    auto fresh = backend.client();
    fresh.setBearer(backend.registerDevice(fresh).token);
    EXPECT_GE(fresh.apiGet("/cities/actualList").json()["cities"].size(), 10u);
}

TEST_F(BackendTest, TheCatalogueCanBeReplacedWithACheckedDocument) {
    // In these nested braces a list of name and value pairs becomes an object, and other lists
    // become arrays: `specialOffers` holds one offer, and `categories` one string.
    json offers = {{"specialOffers",
                    {{{"hash", "only"},
                      {"type", "online"},
                      {"categories", {"food"}},
                      {"createdAt", 1700000000},
                      {"expireAt", 4102444800},
                      {"title", "Единственная акция"},
                      {"online", {{"deeplink", "https://shop.example/only"}}}}}}};
    ASSERT_EQ(adminPost(backend, "/admin/catalogue/offers", offers.dump(), "PUT").status, 200);
    auto listed = client.apiGet("/specialOffers/actualList").json()["specialOffers"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["hash"], "only");

    // Text that does not parse is 400, a kind that does not exist is 404, and JSON that parses but
    // breaks a catalogue rule is 422.
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        long status;
    } cases[] = {
        {"not JSON", "/admin/catalogue/offers", "{", 400},
        {"unknown kind", "/admin/catalogue/planets", "{}", 404},
        {"part of another type", "/admin/catalogue/offers",
         R"({"specialOffers": [{"hash": "x", "type": "card", "categories": [], "createdAt": 1, "expireAt": 2,
             "online": {}}]})",
         422},
        {"unknown category", "/admin/catalogue/offers",
         R"({"specialOffers": [{"hash": "x", "type": "online", "categories": ["nope"], "createdAt": 1,
             "expireAt": 2, "online": {}}]})",
         422},
        {"city twice", "/admin/catalogue/cities",
         R"({"cities": [{"uniqIdent": "a", "name": "A"}, {"uniqIdent": "a", "name": "B"}]})", 422},
        {"brand without names", "/admin/catalogue/brands", R"({"brands": [{"id": "b", "shopName": {}}]})", 422},
        {"relative link", "/admin/catalogue/links", R"({"preOrderUrl": "/shop"})", 422},
    };
    for (const auto& c : cases) EXPECT_EQ(adminPost(backend, c.path, c.body, "PUT").status, c.status) << c.what;
    // A refused document replaces nothing: the single offer stored above is still listed, and the
    // two-city body has not displaced the longer city list.
    EXPECT_EQ(client.apiGet("/specialOffers/actualList").json()["specialOffers"].size(), 1u);
    EXPECT_GE(client.apiGet("/cities/actualList").json()["cities"].size(), 10u);
}

TEST_F(BackendTest, SwitchesRefuseUnknownOrMistypedMembers) {
    // Each body has one fault, and the last is valid JSON but not an object.
    for (const char* body : {R"({"gzip": "no"})", R"({"loud": true})", R"({"smsLimit": 0})",
                             R"({"faults": {"/cities/actualList": 200}})", R"({"testSmsCode": "12"})", "[]"}) {
        EXPECT_EQ(adminPost(backend, "/admin/switches", body).status, 400) << body;
    }
    auto admin = backend.client();
    auto state = admin.get("/admin/switches").json();
    // The refused values for these two switches, "no" and 0, left no trace.
    EXPECT_EQ(state["gzip"], true);
    EXPECT_EQ(state["smsLimit"], 5);

    // The pattern covers paths under /cities/ only, so the brands call still succeeds.
    backend.setSwitches(R"({"faults": {"/cities/*": 503}})");
    EXPECT_EQ(client.apiGet("/cities/actualList").status, 503);
    EXPECT_EQ(client.apiGet("/brands/actualList").status, 200);
}

}  // namespace
}  // namespace zdtest
