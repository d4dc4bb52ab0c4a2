// What grows with a request is built and freed outside the data lock, within what its fields can hold, and
// its body's room is taken once: the server's own request handling in this process, while another call holds
// the data (CallHoldingTheData), looked at through the allocator: the allocations a call makes (by the time it
// waits for the data, or in all) and the bytes it holds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "CallHoldingTheData.h"
#include "EmptyObjects.h"
#include "InProcessBackend.h"
#include "support/BackendClient.h"
#include "testing/TestSupport.h"

namespace zdtest {
// Named, so that its helpers meet none of another test file's in a unity build.
namespace outside_the_data {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

class WorkOutsideTheDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()); }

    // A form call whose fields are sent as they are: only "&" and "=" would need escaping, and none is in them.
    std::string rawFormCall(const std::string& path, const std::string& form, bool bearer = true) {
        return server.request("POST", "/apiZendarox" + path, "application/x-www-form-urlencoded", form, bearer);
    }
    std::string cardCreation(const std::string& cards) {
        return rawFormCall("/cards/creation", "deviceHash=" + server.deviceHash() + "&cards=" + cards);
    }
    std::string event(const std::string& data) {
        return server.request("POST", "/apiZendarox/events/creation", "application/x-www-form-urlencoded",
                              BackendClient::formEncode({{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                                                         {"event_type", "app_open"},
                                                         {"event_time_abs", "1780000000.25"},
                                                         {"event_json_data", data}}),
                              false);
    }

    const std::string dataDir = makeTempFolder("backend");
    // A seed the test may change (CallHoldingTheData).
    const std::string seedDir = seedCopy();
    InProcessBackend server{dataDir, seedDir};
};

TEST_F(WorkOutsideTheDataTest, AnEventIsCheckedAndSerialisedWhileAnotherCallHoldsTheData) {
    AllocationCounter allocations;
    if (!allocations.available()) GTEST_SKIP() << "allocations are counted under the address sanitizer only";
    // The largest event JSON, of the shape that builds most values per byte: each is allocated as it is read,
    // and again as the event's fields are copied to be written out.
    const std::string large = event(emptyObjects(EmptyObjectsShape::List, 64 * kKiB));
    ASSERT_EQ(InProcessBackend::statusOf(server.serve(large)), 200);
    std::string answered;
    const std::size_t alone = allocations.during([&] { answered = server.serve(large); });
    ASSERT_EQ(InProcessBackend::statusOf(answered), 200);

    CallHoldingTheData holder(server, seedDir);
    ASSERT_TRUE(holder.holding());
    // Reading the event is about half of its allocations, copying its values to write them out most of the
    // rest: all of that is done before the call waits for the data, which it needs only to store the row.
    const auto beforeWait = holder.allocationsBefore(allocations, [&] { server.serve(large); });
    ASSERT_TRUE(beforeWait) << "the call did not wait for the data";
    EXPECT_GE(*beforeWait, alone * 9 / 10) << "the event alone makes " << alone << " allocations";
    EXPECT_EQ(InProcessBackend::statusOf(holder.reply()), 200);
}

TEST_F(WorkOutsideTheDataTest, ALargeRefusedFormIsFreedWhileAnotherCallHoldsTheData) {
    // 8 MiB of a card list that is refused as soon as it is read: its body and its decoded text go before the
    // call waits for the data.
    const std::string large = cardCreation(emptyObjects(EmptyObjectsShape::ListInList, 8 * kMiB));
    const std::string refused = server.serve(large);
    ASSERT_EQ(InProcessBackend::statusOf(refused), 422);
    EXPECT_EQ(InProcessBackend::errorOf(refused), "cards[0] must be a card object");

    CallHoldingTheData holder(server, seedDir);
    ASSERT_TRUE(holder.holding());
    const std::size_t before = allocatedBytes();
    std::size_t waiting = 0;
    bool waited = false;
    holder.cpuBefore([&] { server.serve(large); }, 1e9, [&] {
        waited = true;
        waiting = allocatedBytes();
    });
    ASSERT_TRUE(waited) << "the call did not wait for the data";
    EXPECT_LT(waiting, before + 1 * kMiB) << "held while waiting for the data: " << (waiting - before) << " bytes";
}

// A card list of `bytes` bytes at most whose one card holds many empty objects.
std::string emptyObjectsInACard(std::size_t bytes) {
    return "[{\"k\":" + emptyObjects(EmptyObjectsShape::List, bytes - 8) + "}]";
}

struct ShapeCase {
    const char* name;
    std::string (*cards)(std::size_t bytes);
    const char* refusal;
};

class BoundedFieldTest : public WorkOutsideTheDataTest, public ::testing::WithParamInterface<ShapeCase> {};

// A card list is read only as far as a card list can hold: as far as its first value of a kind a card list
// does not hold, or its values of 5,000 cards. The values read are counted as the allocations they take: 1 MiB
// reads a few times what 64 KiB reads (the most a card list holds is some 300 KiB of empty objects), not
// sixteen times as much.
TEST_P(BoundedFieldTest, ACardListIsReadOnlyAsFarAsItCanHold) {
    const ShapeCase& c = GetParam();
    AllocationCounter allocations;
    if (!allocations.available()) GTEST_SKIP() << "allocations are counted under the address sanitizer only";
    auto read = [&](std::size_t bytes) {
        const std::string request = cardCreation(c.cards(bytes));
        std::string answered;
        const std::size_t count = allocations.during([&] { answered = server.serve(request); });
        EXPECT_EQ(InProcessBackend::statusOf(answered), 422) << bytes;
        return std::make_pair(count, InProcessBackend::errorOf(answered));
    };
    const auto [small, smallRefusal] = read(64 * kKiB);
    const auto [large, largeRefusal] = read(1 * kMiB);
    EXPECT_EQ(largeRefusal, c.refusal);
    EXPECT_LT(large, 6 * small) << "64 KiB: " << small << " allocations (" << smallRefusal << "), 1 MiB: " << large;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BoundedFieldTest,
    ::testing::Values(
        ShapeCase{"ListsInTheList", [](std::size_t b) { return emptyObjects(EmptyObjectsShape::ListInList, b); },
                  "cards[0] must be a card object"},
        ShapeCase{"AnObject", [](std::size_t b) { return emptyObjects(EmptyObjectsShape::Object, b); },
                  "\"cards\" must be a list of cards"},
        ShapeCase{"ValuesInACard", emptyObjectsInACard, "\"cards\" holds too many values"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
    const char* name;
    std::string (*request)(InProcessBackend& server, std::size_t bytes);
};

class BodyRoomTest : public WorkOutsideTheDataTest, public ::testing::WithParamInterface<BodyCase> {};

// A body's room is taken once, for its declared length, rather than grown a step at a time, each step a new
// mapping (the allocations past the allocator's mapping threshold, 256 KiB): a large body takes no more of
// them than a small one.
TEST_P(BodyRoomTest, ABodysRoomIsTakenOnce) {
    AllocationCounter mappings(256 * kKiB);
    if (!mappings.available()) GTEST_SKIP() << "allocations are counted under the address sanitizer only";
    auto mapped = [&](std::size_t bytes) {
        const std::string request = GetParam().request(server, bytes);
        std::string answered;
        const std::size_t count = mappings.during([&] { answered = server.serve(request); });
        EXPECT_NE(InProcessBackend::statusOf(answered), 0) << bytes;
        return count;
    };
    const std::size_t small = mapped(512 * kKiB);
    const std::size_t large = mapped(8 * kMiB);
    EXPECT_EQ(large, small);
}

// A JPEG as far as the server looks, of `bytes` bytes.
std::string photo(std::size_t bytes) {
    std::string picture = "\xFF\xD8\xFF\xE0";
    picture.resize(bytes, 'p');
    return picture;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyRoomTest,
    ::testing::Values(
        BodyCase{"AForm",
                 [](InProcessBackend& server, std::size_t bytes) {
                     return server.request("POST", "/apiZendarox/users/anonymousAuthentication",
                                           "application/x-www-form-urlencoded",
                                           "deviceModel=" + std::string(bytes, 'x'), false);
                 }},
        BodyCase{"APhotoUpload",
                 [](InProcessBackend& server, std::size_t bytes) {
                     const std::string boundary = "Boundary-5C1D3F2A";
                     return server.request("POST", "/apiZendarox/cards/imageCreation",
                                           "multipart/form-data; boundary=" + boundary,
                                           BackendClient::multipartBody(boundary, "cardImage", "photo.jpg",
                                                                        "image/jpeg", photo(bytes)));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts, in every SQLite connection this process opens while it lives, the statements that look a card up by
// its owner and hash.
class CardLookups {
public:
    CardLookups() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traced)); }
    ~CardLookups() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traced)); }
    int count() const { return count_; }

private:
    static int traced(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &statement, nullptr);
        return SQLITE_OK;
    }
    static int statement(unsigned, void*, void* prepared, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(prepared));
        if (sql && std::strstr(sql, "FROM cards WHERE owner = ? AND hash = ?")) ++count_;
        return 0;
    }
    static inline std::atomic<int> count_{0};
};

class CardReadsTest : public ::testing::Test {
protected:
    CardLookups lookups;  // before the server opens its store
    const std::string dataDir = makeTempFolder("backend");
    InProcessBackend server{dataDir, ZD_BACKEND_SEED_DIR};
};

// A card list looks each of its cards up once in the store while it holds the data, whether the cards are new
// or stored already.
TEST_F(CardReadsTest, ACardListReadsEachCardOnceUnderTheDataLock) {
    ASSERT_TRUE(server.ready());
    std::string cards = "[";
    for (int i = 0; i < 200; ++i) cards += std::string(i ? "," : "") + "{\"hash\":\"card-" + std::to_string(i) + "\"}";
    cards += "]";
    const std::string request = server.request("POST", "/apiZendarox/cards/creation", "application/x-www-form-urlencoded",
                                               "deviceHash=" + server.deviceHash() + "&cards=" + cards);
    for (const char* round : {"new", "stored"}) {
        const int before = lookups.count();
        ASSERT_EQ(InProcessBackend::statusOf(server.serve(request)), 200) << round;
        EXPECT_EQ(lookups.count() - before, 200) << round;
    }
}

}  // namespace
}  // namespace outside_the_data
}  // namespace zdtest
