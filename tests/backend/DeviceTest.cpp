// Anonymous devices, the device record, push registration, card visits and usage events.
#include "BackendTestSupport.h"

namespace zdtest {
namespace {

using nlohmann::json;

// A complete set that the server accepts; the tests derive their variants from it with `with` and
// `without`, so a refusal can be put down to the one field that was changed.
const FormFields kDeviceFields{{"deviceNumber", "iOS Simulator"}, {"packageName", "com.zendarox.wallet"},
                               {"appBuild", "5.2.520"},           {"deviceModel", "iPhone10,4"},
                               {"systemName", "IOS"},             {"systemVersion", "16.4"},
                               {"bluetoothType", "BLE"}};

// Works on its own copy, so the shared constants stay as they are. A name that is not there leaves
// the list unchanged.
FormFields without(FormFields fields, const std::string& name) {
    std::erase_if(fields, [&](const auto& field) { return field.first == name; });
    return fields;
}

// Replaces or adds: the old pair is removed first, so the name is sent once, now as the last
// field. Without that step a changed "event_type" would go out twice, with the old value in front.
FormFields with(FormFields fields, const std::string& name, const std::string& value) {
    fields = without(fields, name);
    fields.emplace_back(name, value);
    return fields;
}

// The length has to be checked as well: an empty text has no wrong character either and would pass
// the search alone. Upper-case digits fail.
bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(BackendTest, EveryAnonymousAuthenticationIsANewDeviceWithItsOwnToken) {
    auto anonymous = backend.client();
    auto first = anonymous.apiPost("/users/anonymousAuthentication", kDeviceFields);
    // The same device fields sent again, with two additional ones: neither the repetition nor the
    // additions may lead back to the first device.
    auto second = anonymous.apiPost("/users/anonymousAuthentication",
                                    with(with(kDeviceFields, "installType", "organic"), "installAttributes", "{}"));
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    for (const auto& reply : {first.json(), second.json()}) {
        EXPECT_TRUE(isLowerHex(reply.at("deviceHash").get<std::string>(), 32)) << reply;
        EXPECT_TRUE(isLowerHex(reply.at("token").get<std::string>(), 64)) << reply;
    }
    EXPECT_NE(first.json()["deviceHash"], second.json()["deviceHash"]);
    EXPECT_NE(first.json()["token"], second.json()["token"]);

    // Each token belongs to its own device.
    anonymous.setBearer(first.json()["token"]);
    EXPECT_EQ(anonymous.apiGet("/devices/" + first.json()["deviceHash"].get<std::string>()).status, 200);
    // A valid token for another device gets 404, the same answer as for a hash that no device has.
    EXPECT_EQ(anonymous.apiGet("/devices/" + second.json()["deviceHash"].get<std::string>()).status, 404);
}

TEST_F(BackendTest, AnonymousAuthenticationRefusesIncompleteDeviceFields) {
    // The whole statistics are compared afterwards, so a refused call that still added to one of
    // their counts would show up.
    const json before = stats();
    // Two missing fields, a value outside the accepted ones and an empty value, one fault per
    // call.
    for (const auto& fields : {without(kDeviceFields, "deviceNumber"), without(kDeviceFields, "systemVersion"),
                               with(kDeviceFields, "bluetoothType", "Classic"), with(kDeviceFields, "appBuild", "")}) {
        auto reply = client.apiPost("/users/anonymousAuthentication", fields);
        EXPECT_EQ(reply.status, 422) << reply.body;
    }
    EXPECT_EQ(stats(), before);
}

TEST_F(BackendTest, TheDeviceRecordKeepsCityAndRegions) {
    const std::string path = "/apiZendarox/devices/" + device.deviceHash;
    // Fetches the record from the server on every call, so each check sees what was stored and not
    // an earlier reply. The status check is an EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    auto record = [&] {
        auto reply = client.get(path);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("device");
    };
    // A new record has neither.
    EXPECT_FALSE(record().contains("city"));
    EXPECT_FALSE(record().contains("regions"));

    ASSERT_EQ(client.putForm(path, {{"city", "peterburg"}, {"regions", "RU,BY"}}).status, 200);
    EXPECT_EQ(record()["city"], "peterburg");
    EXPECT_EQ(record()["regions"], "RU,BY");
    EXPECT_EQ(record()["hash"], device.deviceHash);

    // Only what is sent changes; empty pieces of the list are dropped.
    ASSERT_EQ(client.putForm(path, {{"regions", ",KZ,,UA,"}}).status, 200);
    EXPECT_EQ(record()["city"], "peterburg");
    EXPECT_EQ(record()["regions"], "KZ,UA");
    ASSERT_EQ(client.putForm(path, {}).status, 200);
    EXPECT_EQ(record()["city"], "peterburg");

    // Bad values change nothing.
    EXPECT_EQ(client.putForm(path, {{"city", "atlantis"}, {"regions", "RU"}}).status, 422);
    // One bad piece refuses the whole list, including the good "RU" before it.
    EXPECT_EQ(client.putForm(path, {{"regions", "RU,Russia"}}).status, 422);
    EXPECT_EQ(record()["city"], "peterburg");
    EXPECT_EQ(record()["regions"], "KZ,UA");

    // An empty city clears it.
    ASSERT_EQ(client.putForm(path, {{"city", ""}}).status, 200);
    // Cleared means that the key is gone from the record, as in a new one, not that it holds an
    // empty text.
    EXPECT_FALSE(record().contains("city"));

    EXPECT_EQ(client.putForm("/apiZendarox/devices/0123456789abcdef0123456789abcdef", {{"city", "moscow"}}).status, 404);
}

TEST_F(BackendTest, PushRegistrationNeedsTheTokenOfThatDevice) {
    const std::string path = "/devices/" + device.deviceHash + "/pushRegistration";
    EXPECT_EQ(client.apiPost(path, {{"uuid", "7a3f0c9e11d24b0fa1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718"},
                                    {"systemName", "IOS"}})
                  .status,
              200);
    EXPECT_EQ(client.apiPost(path, {{"systemName", "IOS"}}).status, 422);
    EXPECT_EQ(client.apiPost(path, {{"uuid", "has blanks"}, {"systemName", "IOS"}}).status, 422);

    // A second registered device with a valid token of its own, so the 404 below comes from the
    // device in the path and not from a bad bearer.
    auto stranger = backend.client();
    auto other = backend.registerDevice(stranger);
    stranger.setBearer(other.token);
    EXPECT_EQ(stranger.apiPost(path, {{"uuid", "aa"}, {"systemName", "IOS"}}).status, 404);
    EXPECT_EQ(stranger.apiPost("/devices//pushRegistration", {{"uuid", "aa"}, {"systemName", "IOS"}}).status, 404);
}

TEST_F(BackendTest, CardVisitsAddUpOnTheServerCard) {
    ASSERT_EQ(createCards(client, device, {cardDictionary("visited-card")}).status, 200);
    EXPECT_EQ(client.apiPost("/cards/visited-card/visited", {{"viewsCount", "3"}}).status, 200);
    EXPECT_EQ(client.apiPost("/cards/visited-card/visited", {{"viewsCount", "2"}}).status, 200);
    // Zero is a valid count and adds nothing: 3 + 2 + 0 gives the 5 expected below.
    EXPECT_EQ(client.apiPost("/cards/visited-card/visited", {{"viewsCount", "0"}}).status, 200);
    EXPECT_EQ(actualList(client, device)[0]["views"], 5);

    for (const char* bad : {"-1", "x", "2.5", ""})
        EXPECT_EQ(client.apiPost("/cards/visited-card/visited", {{"viewsCount", bad}}).status, 422) << bad;
    EXPECT_EQ(client.apiPost("/cards/unknown-card/visited", {{"viewsCount", "1"}}).status, 404);
    EXPECT_EQ(client.apiPost("/cards//visited", {{"viewsCount", "1"}}).status, 404);
    // Still 5: none of the refused counts reached the card.
    EXPECT_EQ(actualList(client, device)[0]["views"], 5);
}

// Every value is sent as text. The Cyrillic city and the line breaks inside the JSON also have to
// survive the form encoding.
const FormFields kUsageEvent{{"device_id", "iOS Simulator"},
                             {"app_version", "5.2"},
                             {"current_city", "Город не выбран"},
                             {"app_key", "Zx36YcRrAsAwIcBmHlIs8959088184AcHaZhKiEa"},
                             {"event_type", "app_open"},
                             {"event_time_abs", "1780000000.25"},
                             {"event_time_sec", "12.5"},
                             {"event_json_data", "{\n  \"batteryLevel\" : 0.5\n}"}};

TEST_F(BackendTest, UsageEventsAreStoredWithOrWithoutABearer) {
    const FormFields& event = kUsageEvent;
    ASSERT_EQ(client.apiPost("/events/creation", event).status, 200);
    auto unsigned_ = backend.client();
    // Differs from the first event in its type, by which the two are told apart below, and in its
    // empty JSON field, which is accepted where broken JSON is refused.
    ASSERT_EQ(unsigned_.apiPost("/events/creation", with(with(event, "event_type", "card_open"), "event_json_data", ""))
                  .status,
              200);

    auto admin = backend.client();
    auto events = admin.get("/admin/events").json().at("events");
    // Must hold before the indexing below, which also relies on the events being listed in the
    // order they were sent.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["eventType"], "app_open");
    EXPECT_EQ(events[0]["deviceHash"], device.deviceHash);
    EXPECT_EQ(events[0]["fields"]["current_city"], "Город не выбран");
    // The time comes back as a number and the JSON as an object, so the white space of the sent
    // text plays no part in the comparison.
    EXPECT_EQ(events[0]["fields"]["event_time_abs"], 1780000000.25);
    EXPECT_EQ(events[0]["fields"]["event_json_data"], (json{{"batteryLevel", 0.5}}));
    // The key is required to be well formed, as the "short" case below shows, but it is not listed
    // with the event's fields.
    EXPECT_FALSE(events[0]["fields"].contains("app_key"));
    EXPECT_EQ(events[1]["eventType"], "card_open");
    EXPECT_FALSE(events[1].contains("deviceHash"));
    EXPECT_EQ(admin.get("/admin/events?type=card_open").json().at("events").size(), 1u);

    for (const auto& bad : {without(event, "event_type"), with(event, "event_time_abs", "yesterday"),
                            with(event, "app_key", "short"), with(event, "event_json_data", "{not json")}) {
        EXPECT_EQ(client.apiPost("/events/creation", bad).status, 422);
    }
    // Only the two accepted events count; the four refused ones left nothing behind.
    EXPECT_EQ(stats()["events"], 2);

    // A bearer that is sent must be valid.
    auto stale = backend.client();
    // It has the form of a real token, 64 lower-case hex digits, but was not issued to a device.
    // The same event without a bearer is accepted, so a wrong bearer is not treated as a missing
    // one.
    stale.setBearer("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    EXPECT_EQ(stale.apiPost("/events/creation", event).status, 401);
}

TEST_F(BackendTest, JSONNestedDeeperThanTheLimitIsRefusedAndTheServerGoesOn) {
    // Gives 2 * levels bytes: nested(2) is "[[]]", and nested(32000) is 64,000 bytes, just under
    // 64 KB.
    auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The deepest nesting that is accepted; 257 below is the first that is refused.
    EXPECT_EQ(client.apiPost("/events/creation", with(kUsageEvent, "event_json_data", nested(256))).status, 200);
    // As deep as the field's 64 KB allow: writing it out would recurse once per level.
    for (std::size_t levels : {257u, 32000u})
        EXPECT_EQ(client.apiPost("/events/creation", with(kUsageEvent, "event_json_data", nested(levels))).status, 422)
            << levels;
    EXPECT_EQ(client.apiPost("/cards/creation", {{"deviceHash", device.deviceHash}, {"cards", nested(32000)}}).status, 422);
    // The one event is that of 256 levels. The ordinary event after it shows that the server still
    // answers.
    EXPECT_EQ(stats()["events"], 1);
    EXPECT_EQ(client.apiPost("/events/creation", kUsageEvent).status, 200);
}

}  // namespace
}  // namespace zdtest
