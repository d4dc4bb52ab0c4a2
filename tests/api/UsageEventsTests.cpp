// The usage-event request: its fields as queued, delivered through the resend queue.
#include "ApiTestSupport.h"
#include "settings/UserCityManager.h"

using namespace apitest;

namespace {

class UsageEventsTest : public ApiTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the token and the route below build on what it
        // prepares.
        ApiTest::SetUp();
        storeToken("t");
        reply("/events/creation", json("{}"));
    }
    zdtest::ReceivedRequest deliver(const std::string& name, const std::optional<Value>& options = std::nullopt) {
        // sendEvent only queues the request, so the arrival has to be waited for. Counting from
        // the number already received lets one test deliver several events: with one there, it
        // waits for a second and returns that last one.
        std::size_t before = count("/events/creation");
        manager->sendEvent(name, options);
        EXPECT_TRUE(waitForCount("/events/creation", before + 1));
        return received("/events/creation").back();
    }
};

TEST_F(UsageEventsTest, EventCarriesTheDeviceApplicationAndFixedFields) {
    // The two clock readings enclose the call, so the event's own time has to lie between them.
    const double before = NSDate::now().timeIntervalSince1970();
    auto sent = deliver("app_open");
    const double after = NSDate::now().timeIntervalSince1970();
    EXPECT_EQ(param(sent, "event_type"), "app_open");
    EXPECT_EQ(param(sent, "device_id"), "iOS Simulator");
    EXPECT_EQ(param(sent, "app_version"), "5.2");
    EXPECT_EQ(param(sent, "app_build"), "520");
    EXPECT_EQ(param(sent, "app_package_name"), "com.zendarox.wallet");
    EXPECT_EQ(param(sent, "device_os_name"), "IOS");
    EXPECT_EQ(sent.params.count("device_os_version"), 1u);
    EXPECT_NE(param(sent, "device_model"), "<none>");
    EXPECT_EQ(param(sent, "bt_is_enabled"), "1");
    EXPECT_EQ(param(sent, "bt_text_status"), "Obsolete");
    EXPECT_EQ(param(sent, "internet_type"), "Obsolete");
    EXPECT_TRUE(param(sent, "bt_type") == "Basic" || param(sent, "bt_type") == "BLE");
    EXPECT_EQ(param(sent, "app_key").size(), 40u);
    // Without options the field is still sent, as an empty text.
    EXPECT_EQ(param(sent, "event_json_data"), "");
    EXPECT_EQ(param(sent, "current_city"), "Город не выбран");
    // Made during the call, to the microsecond its text holds.
    double made = std::stod(param(sent, "event_time_abs"));
    // Writing the time to the microsecond can shift it just past a bound: 10.0000004 becomes
    // 10.000000, which is below the earlier reading. The margin of one microsecond allows for
    // that.
    EXPECT_GE(made, before - 1e-6);
    EXPECT_LE(made, after + 1e-6);
}

TEST_F(UsageEventsTest, OptionsTravelAsPrettyPrintedJSON) {
    const std::optional<Value> options(ValueDictionary{{"batteryLevel", Value(0.5)}});
    auto sent = deliver("hw_card_battery_read", options);
    std::string text = param(sent, "event_json_data");
    // A line break tells the pretty-printed form from the compact one. The content is compared
    // after parsing, so the exact spacing doesn't matter.
    EXPECT_NE(text.find('\n'), std::string::npos);
    auto parsed = NSJSONSerialization::JSONObjectWithData(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["batteryLevel"], Value(0.5));
}

TEST_F(UsageEventsTest, CurrentCityIsTheNameOfTheStoredCode) {
    // The names come from the city list, so it has to be loaded before a stored code can be turned
    // into one.
    UserCityManager::sharedManager()->reloadData();  // the shipped list
    defaults()->setUserCityCode(std::string("peterburg"));
    EXPECT_EQ(param(deliver("app_open"), "current_city"), "Санкт-Петербург");
    // A code that the list doesn't hold gives the same text as no chosen city, and the code itself
    // is not sent.
    defaults()->setUserCityCode(std::string("atlantis"));
    EXPECT_EQ(param(deliver("app_open"), "current_city"), "Город не выбран");
}

TEST_F(UsageEventsTest, MissingVersionKeysAreLeftOut) {
    // An empty value stands for a missing key. The version is then left out, while the build
    // number, read from its own key, is still sent.
    NSBundle::mainBundle()->setInfoDictionaryValue("CFBundleShortVersionString", Value());
    auto sent = deliver("app_open");
    EXPECT_EQ(param(sent, "app_version"), "<none>");
    EXPECT_EQ(param(sent, "app_build"), "520");
}

}  // namespace
