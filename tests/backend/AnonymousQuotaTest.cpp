// What senders without an account store (usage events, feedback) stays within a quota for each device (and for
// what an address sends without a device's token), and all of an address's within many devices' quotas: past it
// they are answered 429 with Retry-After and nothing is stored; a write that declares more than its sender has
// room for is answered so from its head. New devices have a quota of their own at each address. Below a floor
// of free space on the data disk such writes are refused, while card writes still go through, however often the
// server starts again.
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RawClientTest.h"
#include "SmallDisk.h"
#include "WriteQuota.h"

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
        return writeAs(from, what, maximal, signedIn ? device.token : "");
    }
    // The same with a token of the caller's, none when it is empty.
    std::string writeAs(const std::string& from, const std::string& what, bool maximal, const std::string& token) {
        const std::string body = bodyOf(what, maximal);
        auto connection = connect(from, true);
        // A write refused from its head may end the connection before all its body is sent: its reply is read
        // all the same.
        connection->send(headOf(what, body.size(), token) + body);
        return connection->readUntilFound("\r\n\r\n", 120);
    }
    static std::string bodyOf(const std::string& what, bool maximal) {
        return what == "event" ? BackendClient::formEncode(event(maximal))
                               : BackendClient::formEncode({{"text", feedback(maximal)}});
    }
    static std::string headOf(const std::string& what, std::size_t length, const std::string& token) {
        const bool isEvent = what == "event";
        std::string request = "POST /apiZendarox/" + std::string(isEvent ? "events/creation" : "appFeedbacks") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " +
                              std::to_string(length) + "\r\n";
        if (!token.empty())
            request += isEvent ? "Authorization: Bearer " + token + "\r\n" : "X-Authorization-Token: " + token + "\r\n";
        return request + "\r\n";
    }
    // A card creation of 40 new cards of the fixture's device from `from`; its reply's head.
    std::string createForty(const std::string& from, const std::string& prefix) {
        std::vector<nlohmann::json> cards;
        for (int k = 0; k < 40; ++k) cards.push_back(cardDictionary(prefix + "-" + std::to_string(k)));
        const std::string form =
            BackendClient::formEncode({{"deviceHash", device.deviceHash}, {"cards", cardsText(cards)}});
        auto connection = connect(from, true);
        if (!connection->send(head("POST", "/cards/creation",
                                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                       std::to_string(form.size()) + "\r\n") +
                              form))
            return {};
        return connection->readUntilFound("\r\n\r\n", 120);
    }
    // A new device registered from `from`; its token, empty when it was refused.
    std::string registerAt(const std::string& from) {
        const std::string form = BackendClient::formEncode(anonymousDeviceForm());
        auto connection = connect(from, true);
        if (!connection->send("POST /apiZendarox/users/anonymousAuthentication HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(form.size()) + "\r\n\r\n" + form))
            return {};
        const std::string reply = readWholeReply(*connection, 120);
        if (RawConnection::statusOf(reply) != 200) return {};
        const auto body = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), nullptr, false);
        return body.is_object() ? body.value("token", "") : "";
    }
    // A photo of `bytes` bytes uploaded on a new connection from `from` with a device's token; its reply's head.
    std::string uploadAs(const std::string& from, const std::string& token, std::size_t bytes, int seed) {
        const std::string boundary = "Boundary-3E9A";
        const std::string body =
            BackendClient::multipartBody(boundary, "cardImage", "photo.jpg", "image/jpeg", jpegOfSize(bytes, seed));
        auto connection = connect(from, true);
        connection->send("POST /apiZendarox/cards/imageCreation HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                         token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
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
        const std::string reply = createForty("127.0.0.3", "floor-" + std::to_string(i));
        EXPECT_EQ(RawConnection::statusOf(reply), 200) << i << ": " << reply.substr(0, 300);
    }
    EXPECT_EQ(actualList(client, device).size(), 4u * 40);
}

// A device may send 20 events a day here, and an address as many as kDevicesPerAddress devices; in a day, so
// that what comes back while the test runs is less than a write.
class SharedAddressTest : public AnonymousWrites {
protected:
    SharedAddressTest()
        : AnonymousWrites(TestBackend::Options{false, {"--write-quota-count", "20", "--write-quota-seconds", "86400"}}) {}

    // The token's events from `from` until one is refused (at most 100); how many were taken, and the refusal.
    std::pair<std::size_t, std::string> eventsUntilRefused(const std::string& from, const std::string& token) {
        for (std::size_t taken = 0; taken < 100; ++taken) {
            const std::string reply = writeAs(from, "event", false, token);
            if (RawConnection::statusOf(reply) != 200) return {taken, reply};
        }
        return {100, {}};
    }
};

// One device at an address has spent its own quota: a newcomer there registers and sends its events, and a
// device registered before sends its own. What the devices of the address store together stays within the
// address's quota: devices that each spend theirs in turn are stopped by it, and registering goes on.
TEST_F(SharedAddressTest, OneDeviceThatSpentItsQuotaShutsNoOtherDeviceOfItsAddressOut) {
    const std::string at = "127.0.0.2";
    const std::string existing = registerAt(at);
    const std::string spender = registerAt(at);
    ASSERT_FALSE(existing.empty());
    ASSERT_FALSE(spender.empty());
    const auto [spent, refusal] = eventsUntilRefused(at, spender);
    EXPECT_EQ(spent, 20u);
    EXPECT_EQ(RawConnection::statusOf(refusal), 429) << refusal.substr(0, 300);

    const std::string newcomer = registerAt(at);
    ASSERT_FALSE(newcomer.empty());
    EXPECT_EQ(RawConnection::statusOf(writeAs(at, "event", false, newcomer)), 200);
    EXPECT_EQ(RawConnection::statusOf(writeAs(at, "event", false, existing)), 200);

    std::size_t sent = spent + 2;
    for (std::size_t round = 0; round < 2 * backend::kDevicesPerAddress; ++round) {
        const std::string next = registerAt(at);
        ASSERT_FALSE(next.empty()) << round;
        const auto [taken, refused] = eventsUntilRefused(at, next);
        sent += taken;
        if (taken == 20) continue;
        EXPECT_EQ(RawConnection::statusOf(refused), 429) << refused.substr(0, 300);
        break;
    }
    EXPECT_EQ(sent, 20 * backend::kDevicesPerAddress);
    EXPECT_EQ(stored("event").first, sent);
    EXPECT_FALSE(registerAt(at).empty());
}

struct HeadCase {
    const char* name;
    bool signedIn;  // the events carry the device's token; else they count as the address's without one
};

// Each sender may store 1 MiB an hour.
class RoomForTheBodyTest : public AnonymousWrites, public ::testing::WithParamInterface<HeadCase> {
protected:
    RoomForTheBodyTest() : AnonymousWrites(TestBackend::Options{false, {"--write-quota-kib", "1024"}}) {}
};

// Four of the largest events leave their sender less room than a fifth stores at least (a third of its body, the
// least a form stores): the fifth's head is answered 429 before any of its body is sent, and its connection ends;
// Retry-After is the time the quota takes to have room for those bytes. A small event still fits.
TEST_P(RoomForTheBodyTest, AWriteWhoseDeclaredBodyCannotFitIsRefusedFromItsHead) {
    const std::string token = GetParam().signedIn ? device.token : "";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(RawConnection::statusOf(writeAs("127.0.0.2", "event", true, token)), 200) << i;
    const double left = static_cast<double>(kMiB) - static_cast<double>(stored("event").second);
    const std::string body = bodyOf("event", true);
    const double least = static_cast<double>(body.size() / 3);
    ASSERT_GT(least, left);

    auto connection = connect("127.0.0.2", true);
    ASSERT_TRUE(connection->send(headOf("event", body.size(), token)));
    const std::string reply = connection->readUntilFound("\r\n\r\n", 60);
    ASSERT_EQ(RawConnection::statusOf(reply), 429) << reply.substr(0, 300);
    EXPECT_EQ(headerOf(reply, "Connection"), "close");
    EXPECT_TRUE(connection->closedWithin(60));
    // The quota fills up again at 1 MiB an hour: what it lacks for those bytes, less what came back since the
    // first event was counted.
    const double lacking = (least - left) / kMiB * 3600;
    const int retryAfter = std::atoi(headerOf(reply, "Retry-After").c_str());
    EXPECT_LE(retryAfter, std::ceil(lacking)) << reply.substr(0, 300);
    EXPECT_GE(retryAfter, lacking - secondsSince(start) - 1) << reply.substr(0, 300);

    EXPECT_EQ(RawConnection::statusOf(writeAs("127.0.0.2", "event", false, token)), 200);
}

INSTANTIATE_TEST_SUITE_P(Senders, RoomForTheBodyTest,
                         ::testing::Values(HeadCase{"WithoutAToken", false}, HeadCase{"WithTheDevicesToken", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each sender may store 64 KiB an hour.
class DeclaredPastTheLimitTest : public AnonymousWrites {
protected:
    DeclaredPastTheLimitTest() : AnonymousWrites(TestBackend::Options{false, {"--write-quota-kib", "64"}}) {}
};

// An event whose declared body is past what the call takes (256 KiB) is answered 413 from its head, for what it
// is, and not 429 with a Retry-After after which it would be refused again; its connection ends.
TEST_F(DeclaredPastTheLimitTest, AnEventDeclaredPastItsLimitIsRefusedForItsSizeNotForTheQuota) {
    for (const std::size_t declared : {300 * kKiB, 17 * kMiB}) {
        auto connection = connect("127.0.0.2", true);
        ASSERT_TRUE(connection->send(headOf("event", declared, "")));
        const std::string reply = connection->readUntilFound("\r\n\r\n", 60);
        EXPECT_EQ(RawConnection::statusOf(reply), 413) << declared << ": " << reply.substr(0, 300);
        EXPECT_EQ(headerOf(reply, "Connection"), "close") << declared;
        EXPECT_TRUE(connection->closedWithin(60)) << declared;
    }
}

// Each sender may store 256 KiB an hour.
class FormBytesTest : public AnonymousWrites {
protected:
    FormBytesTest() : AnonymousWrites(TestBackend::Options{false, {"--write-quota-kib", "256"}}) {}
};

// An event of 20 fields of Cyrillic text (80 KB stored) comes after an event of 150 KB, with less room left than its
// percent-encoded form (240 KB) and more than it stores: it is stored, sent as the application sends it as when sent
// plainly, and not refused from its head for the bytes that encode it.
TEST_F(FormBytesTest, AFormIsJudgedFromItsHeadByWhatItStoresAtLeast) {
    FormFields cyrillic = event(false);
    for (int i = 0; i < 20; ++i) {
        std::string text;
        while (text.size() < 4000) text += "щ";
        cyrillic.emplace_back("c" + std::to_string(i), text);
    }
    FormFields large = event(false);
    for (int i = 0; i < 38; ++i) large.emplace_back("f" + std::to_string(i), std::string(4000, 'e'));
    const std::string encoded = BackendClient::formEncode(cyrillic);
    const std::string plain = [&] {
        std::string text;
        for (const auto& [name, value] : cyrillic) text += (text.empty() ? "" : "&") + name + "=" + value;
        return text;
    }();
    // Each from an address of its own, whose quota the first event has used.
    const std::pair<const char*, const std::string*> cases[] = {{"127.0.0.2", &encoded}, {"127.0.0.3", &plain}};
    for (const auto& [from, body] : cases) {
        const std::string first = BackendClient::formEncode(large);
        auto before = connect(from, true);
        ASSERT_TRUE(before->send(headOf("event", first.size(), "") + first));
        ASSERT_EQ(RawConnection::statusOf(before->readUntilFound("\r\n\r\n", 60)), 200) << from;
        ASSERT_GT(encoded.size(), 256 * kKiB - first.size());

        auto connection = connect(from, true);
        ASSERT_TRUE(connection->send(headOf("event", body->size(), "") + *body));
        const std::string reply = connection->readUntilFound("\r\n\r\n", 60);
        EXPECT_EQ(RawConnection::statusOf(reply), 200) << from << ": " << reply.substr(0, 300);
    }
    EXPECT_EQ(stored("event").first, 4u);
}

// The data folder on a 16 MiB disk, and room in the quota for events to fill it: floods of the largest events
// from one address, each until the floor of free space refuses them, with the server started again after each.
class FloorAcrossRestartsTest : public AnonymousWrites {
protected:
    FloorAcrossRestartsTest() : FloorAcrossRestartsTest(std::make_unique<SmallDisk>(16 * kMiB)) {}

    std::unique_ptr<SmallDisk> disk;

private:
    explicit FloorAcrossRestartsTest(std::unique_ptr<SmallDisk> small)
        : AnonymousWrites(TestBackend::Options{
              false, {"--write-quota-kib", "1000000", "--write-quota-count", "1000000"}, small->path()}),
          disk(std::move(small)) {}
};

// After every flood, and every start that follows it, card creations of another address are stored.
TEST_F(FloorAcrossRestartsTest, CardWritesOfAnotherAddressAreStoredAfterEveryFloodAndStart) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::string refusal;
        for (int i = 0; i < 400 && refusal.empty(); ++i) {
            const std::string reply = write("127.0.0.2", "event", true, false);
            if (RawConnection::statusOf(reply) != 200) refusal = reply;
        }
        EXPECT_EQ(RawConnection::statusOf(refusal), 503) << round << ": " << refusal.substr(0, 300);

        const std::string reply = createForty("127.0.0.3", "round-" + std::to_string(round));
        EXPECT_EQ(RawConnection::statusOf(reply), 200) << round << ": " << reply.substr(0, 300);
        backend.restart();
    }
    client = backend.client();
    client.setBearer(device.token);
    EXPECT_EQ(actualList(client, device).size(), 40u * kRounds);
}

// The data folder on a 32 MiB disk; a device without a user may keep 2 MiB, as four photos of 500 KiB.
class PhotoFloorTest : public AnonymousWrites {
protected:
    PhotoFloorTest() : PhotoFloorTest(std::make_unique<SmallDisk>(32 * kMiB)) {}

    std::unique_ptr<SmallDisk> disk;

private:
    explicit PhotoFloorTest(std::unique_ptr<SmallDisk> small)
        : AnonymousWrites(TestBackend::Options{false, {"--device-storage-mib", "2"}, small->path()}),
          disk(std::move(small)) {}
};

// Devices of three addresses upload photos, a new device as each fills its quota, until one is refused: at the
// floor of free space that writes without an account leave (503), which keeps its room for the card writes
// (half the disk here); a one-card creation from another address is then stored.
TEST_F(PhotoFloorTest, PhotosOfDevicesWithoutAUserLeaveTheCardWritesTheirRoom) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    std::string refusal;
    for (int round = 0; round < 40 && refusal.empty(); ++round) {
        for (const std::string from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
            const std::string token = registerAt(from);
            ASSERT_FALSE(token.empty()) << round;
            for (int i = 0; i < 4 && refusal.empty(); ++i) {
                const std::string reply = uploadAs(from, token, 500 * kKiB, round * 16 + i);
                if (RawConnection::statusOf(reply) != 200) refusal = reply;
            }
            if (!refusal.empty()) break;
        }
    }
    ASSERT_EQ(RawConnection::statusOf(refusal), 503) << refusal.substr(0, 300);
    EXPECT_GE(std::atoi(headerOf(refusal, "Retry-After").c_str()), 1) << refusal.substr(0, 300);
    EXPECT_GT(disk->freeBytes(), 8 * kMiB);
    const std::string reply = createForty("127.0.0.5", "after-the-photos");
    EXPECT_EQ(RawConnection::statusOf(reply), 200) << reply.substr(0, 300);
}

// A device without a user may keep 1 MiB, as two photos of 500 KiB; the devices of one address together, sixteen
// devices' room.
class AddressStorageTest : public AnonymousWrites {
protected:
    AddressStorageTest() : AnonymousWrites(TestBackend::Options{false, {"--device-storage-mib", "1"}}) {}
};

// Devices of one address fill their quotas, a new one after the other, until one is refused (429): what they keep
// together stays within sixteen devices' room, and the address stays refused once the server has started again,
// for a new device too: the bound is counted in the store, not only in a window that starts empty. A device of
// another address uploads on.
TEST_F(AddressStorageTest, WhatTheDevicesOfOneAddressKeepStaysBoundedAcrossStarts) {
    const std::string at = "127.0.0.2";
    std::size_t stored = 0;
    std::string refusal, token;
    for (int round = 0; round < 20 && refusal.empty(); ++round) {
        token = registerAt(at);
        ASSERT_FALSE(token.empty()) << round;
        for (int i = 0; i < 2 && refusal.empty(); ++i) {
            const std::string reply = uploadAs(at, token, 500 * kKiB, round * 2 + i);
            if (RawConnection::statusOf(reply) == 200)
                stored += 500 * kKiB;
            else
                refusal = reply;
        }
    }
    ASSERT_EQ(RawConnection::statusOf(refusal), 429) << refusal.substr(0, 300);
    EXPECT_GE(std::atoi(headerOf(refusal, "Retry-After").c_str()), 1) << refusal.substr(0, 300);
    EXPECT_LE(stored, 16 * kMiB);
    EXPECT_GT(stored + 500 * kKiB, 16 * kMiB);

    backend.restart();
    client = backend.client();
    client.setBearer(device.token);
    EXPECT_EQ(RawConnection::statusOf(uploadAs(at, token, 500 * kKiB, 100)), 429);
    EXPECT_EQ(RawConnection::statusOf(uploadAs(at, registerAt(at), 500 * kKiB, 101)), 429);
    const std::string elsewhere = uploadAs("127.0.0.3", registerAt("127.0.0.3"), 500 * kKiB, 102);
    EXPECT_EQ(RawConnection::statusOf(elsewhere), 200) << elsewhere.substr(0, 300);
}

}  // namespace
}  // namespace zdtest
