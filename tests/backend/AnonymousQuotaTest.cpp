// What senders without an account store (usage events, feedback) stays within a quota for each address, and
// for each device whose token is sent: past it they are answered 429 with Retry-After and nothing is stored.
// Below a floor of free space on the data disk such writes are refused, while card writes still go through.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RawClientTest.h"
#include "SmallDisk.h"

namespace zdtest {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// An event as large as the call takes: 61 fields of 4,000 bytes besides the three it needs, some 244 KB stored.
FormFields event(bool maximal) {
    FormFields fields{{"app_key", "Zx81PqLmNoRsTuVwXyZa0123456789AbCdEfGhIj"},
                      {"event_type", "app_open"},
                      {"event_time_abs", "1780000000.25"}};
    for (int i = 0; maximal && i < 61; ++i) fields.emplace_back("f" + std::to_string(i), std::string(4000, 'e'));
    return fields;
}

// Feedback as long as the page takes, in bytes too: 4,000 family emoji (25 bytes each); or a short one.
std::string feedback(bool maximal) {
    std::string text;
    for (int i = 0; i < (maximal ? 4000 : 1); ++i) text += "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    return text;
}

// The header field of a reply's head, "" when it has none.
std::string headerOf(const std::string& reply, const std::string& name) {
    const std::size_t end = reply.find("\r\n\r\n");
    for (std::size_t at = reply.find("\r\n"); at < end; at = reply.find("\r\n", at + 2)) {
        const std::string field = reply.substr(at + 2, reply.find("\r\n", at + 2) - at - 2);
        if (field.size() > name.size() && strncasecmp(field.c_str(), (name + ":").c_str(), name.size() + 1) == 0)
            return field.substr(field.find_first_not_of(' ', name.size() + 1));
    }
    return {};
}

class AnonymousWrites : public RawClientTest {
protected:
    using RawClientTest::RawClientTest;

    // A write on a new connection from `from`, with the device's token when `signedIn`; its reply's head.
    std::string write(const std::string& from, const std::string& what, bool maximal, bool signedIn) {
        const bool isEvent = std::string(what) == "event";
        const std::string body =
            isEvent ? BackendClient::formEncode(event(maximal)) : BackendClient::formEncode({{"text", feedback(maximal)}});
        std::string request = "POST /apiZendarox/" + std::string(isEvent ? "events/creation" : "appFeedbacks") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n";
        if (signedIn)
            request += isEvent ? "Authorization: Bearer " + device.token + "\r\n"
                               : "X-Authorization-Token: " + device.token + "\r\n";
        auto connection = connect(from, true);
        if (!connection->send(request + "\r\n" + body)) return {};
        return connection->readUntilFound("\r\n\r\n", 120);
    }
    // What is stored of the writes of that kind: how many, and their stored bytes as the server counts them.
    std::pair<std::size_t, std::uint64_t> stored(const std::string& what) {
        std::pair<std::size_t, std::uint64_t> found{0, 0};
        if (what == "event") {
            const nlohmann::json events = client.get("/admin/events?limit=9999").json().at("events");
            for (const auto& e : events) {
                ++found.first;
                found.second += e.at("eventType").get<std::string>().size() + e.at("fields").dump().size();
            }
            return found;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((backend.dataDir() + "/backend.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*), COALESCE(sum(length(CAST(text AS BLOB))), 0) FROM feedbacks",
                                   -1, &q, nullptr) == SQLITE_OK &&
                sqlite3_step(q) == SQLITE_ROW)
                found = {static_cast<std::size_t>(sqlite3_column_int64(q, 0)),
                         static_cast<std::uint64_t>(sqlite3_column_int64(q, 1))};
            sqlite3_finalize(q);
        }
        sqlite3_close(db);
        return found;
    }
};

struct QuotaCase {
    const char* name;
    std::vector<std::string> arguments;  // the quota of the server
    const char* what;                    // "event" or "feedback"
    bool maximal;
    bool signedIn;                    // with the device's token
    std::vector<std::string> from;    // the addresses the writes come from, in turn
    std::size_t writes;               // how many are stored: the quota's count; 0 where its bytes are the bound
    std::uint64_t bytes;              // the quota's bytes, where they are the bound
};

class AnonymousQuotaTest : public AnonymousWrites, public ::testing::WithParamInterface<QuotaCase> {
protected:
    AnonymousQuotaTest() : AnonymousWrites(TestBackend::Options{false, GetParam().arguments}) {}
};

// Sixteen writes in a row: those past the quota are answered 429 with Retry-After, and what is stored stays
// within it.
TEST_P(AnonymousQuotaTest, WritesPastTheSendersQuotaAre429AndWhatIsStoredStaysWithinIt) {
    const QuotaCase& c = GetParam();
    constexpr std::size_t kWrites = 16;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < kWrites; ++i) {
        const std::string reply = write(c.from[i % c.from.size()], c.what, c.maximal, c.signedIn);
        const int status = RawConnection::statusOf(reply);
        if (status == 200) {
            ++taken;
            continue;
        }
        EXPECT_EQ(status, 429) << i << ": " << reply.substr(0, 300);
        EXPECT_GE(std::atoi(headerOf(reply, "Retry-After").c_str()), 1) << i << ": " << reply.substr(0, 300);
    }
    const auto [count, bytes] = stored(c.what);
    EXPECT_EQ(count, taken);
    EXPECT_LT(taken, kWrites);
    if (c.writes > 0) {
        EXPECT_EQ(count, c.writes);
    } else {
        EXPECT_LE(bytes, c.bytes);
        // Full but for less than one more.
        ASSERT_GT(count, 0u);
        EXPECT_GT(bytes + bytes / count, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, AnonymousQuotaTest,
    ::testing::Values(
        QuotaCase{"MaximalEventsOfOneAddressByBytes", {"--write-quota-kib", "1024"}, "event", true, false,
                  {"127.0.0.2"}, 0, kMiB},
        QuotaCase{"EventsOfOneAddressByCount", {"--write-quota-count", "10"}, "event", false, false, {"127.0.0.2"}, 10, 0},
        // Two addresses, each with room for ten: the device's own quota holds them to ten together.
        QuotaCase{"SignedEventsOfTwoAddressesByTheirDevice", {"--write-quota-count", "10"}, "event", false, true,
                  {"127.0.0.2", "127.0.0.3"}, 10, 0},
        QuotaCase{"MaximalFeedbackOfOneAddressByBytes", {"--write-quota-kib", "1024"}, "feedback", true, false,
                  {"127.0.0.2"}, 0, kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

// The data folder on a 16 MiB disk, the quota as it comes: one address sends the largest events until they are
// refused (503) at the floor of free space that such writes leave; card creations from another address are
// stored then.
class WriteFloorTest : public AnonymousWrites {
protected:
    WriteFloorTest() : WriteFloorTest(std::make_unique<SmallDisk>(16 * kMiB)) {}

    std::unique_ptr<SmallDisk> disk;

private:
    explicit WriteFloorTest(std::unique_ptr<SmallDisk> small)
        : AnonymousWrites(TestBackend::Options{false, {}, small->path()}), disk(std::move(small)) {}
};

TEST_F(WriteFloorTest, AfterAFloodOfEventsCardWritesOfAnotherAddressAreStored) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    std::string refusal;
    for (int i = 0; i < 100 && refusal.empty(); ++i) {
        const std::string reply = write("127.0.0.2", "event", true, false);
        if (RawConnection::statusOf(reply) != 200) refusal = reply;
    }
    ASSERT_EQ(RawConnection::statusOf(refusal), 503) << refusal.substr(0, 300);
    EXPECT_GE(std::atoi(headerOf(refusal, "Retry-After").c_str()), 1) << refusal.substr(0, 300);
    // Feedback too, from any address.
    EXPECT_EQ(RawConnection::statusOf(write("127.0.0.4", "feedback", false, false)), 503);

    for (int i = 0; i < 4; ++i) {
        std::vector<nlohmann::json> cards;
        for (int k = 0; k < 40; ++k) cards.push_back(cardDictionary("floor-" + std::to_string(i) + "-" + std::to_string(k)));
        const std::string form = BackendClient::formEncode({{"deviceHash", device.deviceHash}, {"cards", cardsText(cards)}});
        auto connection = connect("127.0.0.3", true);
        ASSERT_TRUE(connection->send(head("POST", "/cards/creation",
                                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                              std::to_string(form.size()) + "\r\n") +
                                     form));
        const std::string reply = connection->readUntilFound("\r\n\r\n", 120);
        EXPECT_EQ(RawConnection::statusOf(reply), 200) << i << ": " << reply.substr(0, 300);
    }
    EXPECT_EQ(actualList(client, device).size(), 4u * 40);
}

}  // namespace
}  // namespace zdtest
