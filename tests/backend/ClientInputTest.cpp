// What a client sends is read in time about its size, whatever its shape: the JSON fields of the forms, the
// admin bodies and the part headers of an upload, taken through the server's own request handling in this
// process. A list stops at its limit while it is read, and JSON nested past the limit is refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "CallHoldingTheData.h"
#include "EmptyObjects.h"
#include "InProcessBackend.h"
#include "support/BackendClient.h"
#include "testing/CostGrowth.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

// JSON of at most `bytes` bytes made of empty objects: in a list, in a list inside a list, or as the members
// of an object.
using Shape = EmptyObjectsShape;

const char* nameOf(Shape shape) {
    return shape == Shape::List ? "[{},…]" : shape == Shape::ListInList ? "[[{},…]]" : "{\"k0\":{},…}";
}

const FormFields kEvent{{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                        {"event_type", "app_open"},
                        {"event_time_abs", "1780000000.25"}};

class ClientInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    // A form call as the application sends it: every field percent-encoded.
    std::string formCall(const std::string& path, const FormFields& fields, bool bearer = true) {
        return server.request("POST", "/apiZendarox" + path, "application/x-www-form-urlencoded",
                              BackendClient::formEncode(fields), bearer);
    }
    FormFields withCards(const std::string& field, const std::string& json) {
        return {{"deviceHash", server.deviceHash()}, {field, json}};
    }
    // A call that carries `json` where it takes JSON from a client.
    std::string callWith(const std::string& where, const std::string& json) {
        if (where == "cards") return formCall("/cards/creation", withCards("cards", json));
        if (where == "card") return formCall("/cards/deletion", withCards("card", json));
        if (where == "event_json_data") {
            FormFields event = kEvent;
            event.emplace_back("event_json_data", json);
            return formCall("/events/creation", event, false);
        }
        return server.request("POST", "/admin/switches", "application/json", json, false);
    }

    const std::string dataDir = makeTempFolder("backend");
    // A seed the test may change (CallHoldingTheData).
    const std::string seedDir = seedCopy();
    InProcessBackend server{dataDir, seedDir};
};

struct CostCase {
    const char* where;  // the form field, or "admin" for an admin body
    Shape shape;
    int status;  // what the call answers, so that the whole reading is what is measured
};

class JsonCostTest : public ClientInputTest, public ::testing::WithParamInterface<CostCase> {};

TEST_P(JsonCostTest, ManyEmptyObjectsCostAboutTheirSize) {
    const CostCase& c = GetParam();
    int answered = 0;
    auto step = [&](std::size_t bytes) {
        auto request = std::make_shared<std::string>(callWith(c.where, emptyObjects(c.shape, bytes)));
        return [this, request, &answered] { answered = InProcessBackend::statusOf(server.serve(*request)); };
    };
    // The field that takes the least, an event's JSON, takes 64 KiB.
    EXPECT_TRUE(costGrowsLinearly(std::string(c.where) + " " + nameOf(c.shape), step, 4 * 1024));
    EXPECT_EQ(answered, c.status);
}

INSTANTIATE_TEST_SUITE_P(EveryJsonFromAClient, JsonCostTest,
                         ::testing::Values(CostCase{"cards", Shape::List, 422},
                                           CostCase{"cards", Shape::ListInList, 422},
                                           CostCase{"cards", Shape::Object, 422},
                                           CostCase{"card", Shape::List, 422},
                                           CostCase{"card", Shape::ListInList, 422},
                                           CostCase{"card", Shape::Object, 422},
                                           CostCase{"event_json_data", Shape::List, 200},
                                           CostCase{"event_json_data", Shape::ListInList, 200},
                                           CostCase{"event_json_data", Shape::Object, 200},
                                           CostCase{"admin", Shape::List, 400},
                                           CostCase{"admin", Shape::ListInList, 400},
                                           CostCase{"admin", Shape::Object, 400}));

// A photo upload whose part has a header line of `bytes` bytes that the part header reader must take apart,
// then the part itself, which is no picture.
std::string uploadWithHeaderLine(InProcessBackend& server, std::size_t bytes) {
    const std::string boundary = "Boundary-5C1D3F2A";
    std::string line = "Content-Disposition: form-data; name=\"a";
    while (line.size() < bytes) line += "\"; filename=\"a";
    return server.request("POST", "/apiZendarox/cards/imageCreation", "multipart/form-data; boundary=" + boundary,
                          "--" + boundary + "\r\n" + line + "\"x\r\n" +
                              "Content-Disposition: form-data; name=\"cardImage\"; filename=\"a.jpg\"\r\n\r\n" +
                              "not a picture\r\n--" + boundary + "--\r\n");
}

TEST_F(ClientInputTest, APhotoUploadCostsAboutItsSizeWhateverItsPartHeaderLines) {
    std::string answered;
    auto step = [&](std::size_t bytes) {
        auto request = std::make_shared<std::string>(uploadWithHeaderLine(server, bytes));
        return [this, request, &answered] { answered = server.serve(*request); };
    };
    // Up to nearly the longest line a part header may have (8 KiB).
    EXPECT_TRUE(costGrowsLinearly("a part header line", step, 500));
    EXPECT_EQ(InProcessBackend::statusOf(answered), 422);
    EXPECT_EQ(InProcessBackend::errorOf(answered), "\"cardImage\" is not a JPEG, PNG, GIF or WebP picture");
}

// n empty objects of a list that is not closed properly: the reading meets the end only after them.
std::string listOfThenBroken(std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
    return text + "]]";
}

TEST_F(ClientInputTest, ACardListStopsAtItsLimitWhileItIsRead) {
    for (const char* path : {"/cards/creation", "/cards/actualList"}) {
        // At the limit the whole text is read and found broken; past it the reading stops at the element too many.
        const std::string atLimit = server.serve(formCall(path, withCards("cards", listOfThenBroken(5000))));
        EXPECT_EQ(InProcessBackend::statusOf(atLimit), 422) << path;
        EXPECT_EQ(InProcessBackend::errorOf(atLimit), "\"cards\" is not JSON") << path;
        const std::string past = server.serve(formCall(path, withCards("cards", listOfThenBroken(5001))));
        EXPECT_EQ(InProcessBackend::statusOf(past), 422) << path;
        EXPECT_EQ(InProcessBackend::errorOf(past), "too many cards") << path;
    }
}

TEST_F(ClientInputTest, AnEventsFieldsStopAtTheirLimitWhileTheyAreRead) {
    // Fields and then a piece that is no field: at the limit the whole form is read and found malformed, past
    // it the reading stops at the field too many.
    auto eventOf = [&](std::size_t fields) {
        FormFields event = kEvent;
        while (event.size() < fields) event.emplace_back("extra" + std::to_string(event.size()), "x");
        return server.request("POST", "/apiZendarox/events/creation", "application/x-www-form-urlencoded",
                              BackendClient::formEncode(event) + "&malformed", false);
    };
    const std::string atLimit = server.serve(eventOf(64));
    EXPECT_EQ(InProcessBackend::statusOf(atLimit), 400);
    EXPECT_EQ(InProcessBackend::errorOf(atLimit), "malformed form body");
    const std::string past = server.serve(eventOf(65));
    EXPECT_EQ(InProcessBackend::statusOf(past), 422);
    EXPECT_EQ(InProcessBackend::errorOf(past), "too many fields");
}

TEST_F(ClientInputTest, JsonNestedPastTheLimitIsRefusedWhereverItIsSent) {
    // Arrays and objects in turn around an empty array, `levels` deep.
    auto nested = [](std::size_t levels) {
        std::string open, close;
        for (std::size_t i = 0; i + 1 < levels; ++i) {
            open += i % 2 ? "{\"a\":" : "[";
            close.insert(0, i % 2 ? "}" : "]");
        }
        return open + "[]" + close;
    };
    struct Case {
        const char* where;
        int refused;
        std::string refusal;
    };
    // (A card holds too few values to be nested so deep: it is refused for those first.)
    for (const Case& c : {Case{"cards", 422, "\"cards\" is not JSON"},
                          Case{"event_json_data", 422, "\"event_json_data\" is not JSON"},
                          Case{"admin", 400, "the body is not JSON"}}) {
        const std::string deepest = server.serve(callWith(c.where, nested(256)));
        EXPECT_NE(InProcessBackend::errorOf(deepest), c.refusal) << c.where;
        EXPECT_NE(InProcessBackend::statusOf(deepest), 0) << c.where;
        const std::string deeper = server.serve(callWith(c.where, nested(257)));
        EXPECT_EQ(InProcessBackend::statusOf(deeper), c.refused) << c.where;
        EXPECT_EQ(InProcessBackend::errorOf(deeper), c.refusal) << c.where;
    }
}

// A card list of `bytes` bytes at most whose one card holds empty lists: read in time about its size by any
// reader, and whole, as a card list may hold values of any kind in its cards.
std::string emptyListsInACard(std::size_t bytes) {
    std::string text = "[{\"k\":[[]";
    while (text.size() + 6 <= bytes) text += ",[]";
    return text + "]}]";
}

TEST_F(ClientInputTest, ALargeFormIsReadWhileAnotherCallHoldsTheData) {
    AllocationCounter allocations;
    if (!allocations.available()) GTEST_SKIP() << "allocations are counted under the address sanitizer only";
    const std::string large = callWith("cards", emptyListsInACard(64 * 1024));
    server.serve(large);
    const std::size_t alone = allocations.during([&] { server.serve(large); });

    CallHoldingTheData holder(server, seedDir);
    ASSERT_TRUE(holder.holding());

    // Meanwhile the large call is read: before it waits for the data it has made most of the allocations the
    // call makes alone, one a value read.
    const auto read = holder.allocationsBefore(allocations, [&] { server.serve(large); });
    ASSERT_TRUE(read) << "the call did not wait for the data";
    EXPECT_GE(*read, alone * 9 / 10) << "the large call alone makes " << alone << " allocations";
}

}  // namespace
}  // namespace zdtest
