// Usage events need no token, so what one may hold is all that bounds what anyone may store with them: the
// call's body has a limit of its own, far below the card list's, and each field it stores a length; the
// event the application sends is taken.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "EmptyObjects.h"
#include "InProcessBackend.h"
#include "support/BackendClient.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

// The event as the application sends it (its fields but the key are stored).
FormFields applicationEvent() {
    return {{"device_id", "5F1D3C2A-8E0B-4D7A-9B61-2C4E8A0F7D13"},
            {"app_version", "2.5"},
            {"app_build", "250"},
            {"app_package_name", "com.zendarox.wallet"},
            {"device_model", "iPhone14,5"},
            {"device_os_name", "iOS"},
            {"device_os_version", "16.4"},
            {"current_city", "Город не выбран"},
            {"bt_is_enabled", "1"},
            {"bt_text_status", "Obsolete"},
            {"bt_type", "BLE"},
            {"internet_type", "Obsolete"},
            {"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
            {"event_type", "app_open"},
            {"event_time_abs", "1780000000.25"},
            {"event_json_data", R"({"batteryLevel": 0.5})"}};
}

FormFields with(FormFields fields, const std::string& name, const std::string& value) {
    for (auto& field : fields)
        if (field.first == name) {
            field.second = value;
            return fields;
        }
    fields.emplace_back(name, value);
    return fields;
}

// The form as one chunk of a chunked body, so that nothing but the reading tells its size.
std::string inOneChunk(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

class EventLimitsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    std::string post(const FormFields& event, bool chunked) {
        const std::string body = BackendClient::formEncode(event);
        if (!chunked)
            return server.serve(server.request("POST", "/apiZendarox/events/creation",
                                               "application/x-www-form-urlencoded", body, false));
        return server.serve(
            "POST /apiZendarox/events/creation HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
            inOneChunk(body));
    }
    int storedEvents() {
        const std::string reply = server.serve("GET /admin/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return nlohmann::json::parse(InProcessBackend::bodyOf(reply)).at("events").get<int>();
    }

    const std::string dataDir = makeTempFolder("backend");
    InProcessBackend server{dataDir, ZD_BACKEND_SEED_DIR};
};

TEST_F(EventLimitsTest, AnEventPastItsLimitsIsRefusedAndNothingOfItIsStored) {
    const std::string megabyte(1024 * 1024, 'a');
    struct Case {
        const char* what;
        FormFields event;
        bool chunked;
        int status;
    } cases[] = {
        {"the application's event", applicationEvent(), false, 200},
        {"a field of 4 KiB", with(applicationEvent(), "device_model", std::string(4096, 'm')), false, 200},
        // The JSON has a limit of its own, and the body room for it written out as the application does.
        {"JSON of 64 KiB, every byte written out as three",
         with(applicationEvent(), "event_json_data", emptyObjects(EmptyObjectsShape::List, 64 * 1024)), false, 200},
        {"a field of 1 MB", with(applicationEvent(), "device_model", megabyte), false, 413},
        {"a field of 1 MB in chunks", with(applicationEvent(), "device_model", megabyte), true, 413},
        {"a field of 1 MB, its JSON", with(applicationEvent(), "event_json_data", "\"" + megabyte + "\""), false, 413},
        {"a field past 4 KiB", with(applicationEvent(), "current_city", std::string(4097, 'c')), false, 422},
        {"a field of its own past 4 KiB", with(applicationEvent(), "notes", std::string(4097, 'n')), false, 422},
        {"a field name past 4 KiB", with(applicationEvent(), std::string(4097, 'n'), "x"), false, 422},
        {"a field past 4 KiB in chunks", with(applicationEvent(), "current_city", std::string(4097, 'c')), true, 422},
    };
    int stored = 0;
    for (const auto& c : cases) {
        const std::string reply = post(c.event, c.chunked);
        EXPECT_EQ(InProcessBackend::statusOf(reply), c.status) << c.what << ": " << InProcessBackend::errorOf(reply);
        stored += c.status == 200;
        EXPECT_EQ(storedEvents(), stored) << c.what;
    }
}

}  // namespace
}  // namespace zdtest
