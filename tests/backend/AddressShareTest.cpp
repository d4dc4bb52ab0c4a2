// Each sending address gets its share of what the back end bounds, and no address waits behind another's load:
// the memory that large forms and bodies take at work, given to the addresses in turn, and the data disk,
// whose free space the spool leaves to the data store however full the disk gets after the start. The order in
// which replies come shows who was taken first.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallHoldingTheData.h"
#include "EmptyObjects.h"
#include "NoQuarantine.h"
#include "RawClientTest.h"
#include "ServerThreads.h"
#include "SmallDisk.h"

namespace zdtest {
// Named, so that its helpers meet none of another test file's in a unity build.
namespace address_shares {
namespace {

using Connections = std::vector<std::unique_ptr<RawConnection>>;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
const std::string kBoundary = "Boundary-5C1D3F2A";

// A JPEG as far as the server looks, of `bytes` bytes.
std::string jpeg(std::size_t bytes) {
    std::string picture = "\xFF\xD8\xFF\xE0";
    picture.resize(bytes, 'p');
    return picture;
}

std::string uploadBody(std::size_t pictureBytes) {
    return BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg", jpeg(pictureBytes));
}

class AddressShareTest : public RawClientTest {
protected:
    using RawClientTest::RawClientTest;

    std::string call(const std::string& path, const std::string& type, const std::string& body) {
        return head("POST", path,
                    "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
               body;
    }
    std::string upload(const std::string& body) {
        return call("/cards/imageCreation", "multipart/form-data; boundary=" + kBoundary, body);
    }
    std::string form(const std::string& path, const std::string& body) {
        return call(path, "application/x-www-form-urlencoded", body);
    }
    std::string cardCreation(std::size_t cards) {
        std::vector<nlohmann::json> list;
        for (std::size_t i = 0; i < cards; ++i) list.push_back(cardDictionary("share-" + std::to_string(i)));
        return form("/cards/creation",
                    BackendClient::formEncode({{"deviceHash", device.deviceHash}, {"cards", cardsText(list)}}));
    }

    // A request sent but for its last byte on a new connection from `from`: the server holds it, awaiting its end.
    std::unique_ptr<RawConnection> sendAllButTheEnd(const std::string& from, const std::string& request) {
        auto connection = connect(from, true);
        EXPECT_TRUE(connection->send(std::string_view(request).substr(0, request.size() - 1))) << from;
        return connection;
    }
    // Ends the requests, in turn: they come whole at about one moment.
    static void sendTheEnds(Connections& connections, const std::vector<const std::string*>& requests) {
        for (std::size_t i = 0; i < connections.size(); ++i)
            EXPECT_TRUE(connections[i]->send(requests[i]->substr(requests[i]->size() - 1))) << i;
    }

    // Reads the replies of connections as they come, noting the order in which they came whole (their head
    // and a body of its Content-Length) or their connection ended: ranks from 0, the ones that came in one
    // look sharing a rank.
    class Replies {
    public:
        explicit Replies(Connections& connections)
            : connections_(connections), text(connections.size()), rank(connections.size(), SIZE_MAX) {}

        // Reads until `count` of the first `of` connections' replies have come.
        void awaitCount(std::size_t count, std::size_t of) {
            // Bounded only so that a server that stops answering ends the test.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(4);
            while (came(of) < count && std::chrono::steady_clock::now() < giveUp)
                if (!look()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void awaitAll() { awaitCount(connections_.size(), connections_.size()); }
        // Of the first `count` replies, how many came after reply `which`.
        std::size_t cameAfter(std::size_t which, std::size_t count) const {
            std::size_t after = 0;
            for (std::size_t i = 0; i < count; ++i) after += rank[i] > rank[which];
            return after;
        }

    private:
        static bool whole(const std::string& reply) {
            const std::size_t end = reply.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            const std::size_t length = reply.find("Content-Length: ");
            return length != std::string::npos && length < end &&
                   reply.size() >= end + 4 + std::stoul(reply.substr(length + 16));
        }
        std::size_t came(std::size_t of) const {
            std::size_t count = 0;
            for (std::size_t i = 0; i < of; ++i) count += rank[i] != SIZE_MAX;
            return count;
        }
        // One look at every connection whose reply has not come; whether one came.
        bool look() {
            bool any = false;
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                if (rank[i] != SIZE_MAX) continue;
                text[i] += connections_[i]->readAvailable(64 * kKiB);
                if (whole(text[i]) || connections_[i]->closedByServer()) {
                    rank[i] = looks_;
                    any = true;
                }
            }
            ++looks_;
            return any;
        }

        Connections& connections_;
        std::size_t looks_ = 0;

    public:
        std::vector<std::string> text;
        std::vector<std::size_t> rank;
    };
};

// Sixteen addresses send 64 card lists of 1 MiB of lists of empty objects (read whole before, they took some
// 30 times their size each, and all at once): each stops being read at its first element, the memory their
// work may take is counted in the budget of bodies at work, and a card creation of another address, which
// takes room in that budget too and ends once eight lists are answered, is taken in its turn rather than
// after them all.
class ParseMemoryTest : public NoQuarantine, public AddressShareTest {
protected:
    ParseMemoryTest() { restore(); }
};

TEST_F(ParseMemoryTest, NestedListsFromManyAddressesStayInTheirShareAndKeepNoOtherAddressWaiting) {
    constexpr std::size_t kLists = 64;
    const std::string nested = form(
        "/cards/creation", "deviceHash=" + device.deviceHash + "&cards=" +
                               emptyObjects(EmptyObjectsShape::ListInList, 1 * kMiB));
    const std::string other = cardCreation(20);
    Connections connections;
    std::vector<const std::string*> requests;
    for (std::size_t i = 0; i < kLists; ++i) {
        connections.push_back(sendAllButTheEnd("127.0.0." + std::to_string(2 + i % 16), nested));
        requests.push_back(&nested);
    }
    auto otherConnection = sendAllButTheEnd("127.0.0.30", other);
    const long peakBefore = backend.process().peakMemoryKiB();
    ASSERT_GT(peakBefore, 0);

    sendTheEnds(connections, requests);
    // The lists wait for room by then: the first ones at work were read before their reply, the others only
    // set aside.
    connections.push_back(std::move(otherConnection));
    Replies replies(connections);
    replies.awaitCount(8, kLists);
    ASSERT_TRUE(connections.back()->send(other.substr(other.size() - 1)));
    replies.awaitAll();
    for (std::size_t i = 0; i < kLists; ++i)
        EXPECT_EQ(RawConnection::statusOf(replies.text[i]), 422) << i << ": " << replies.text[i].substr(0, 300);
    EXPECT_EQ(RawConnection::statusOf(replies.text[kLists]), 200) << replies.text[kLists].substr(0, 300);
    EXPECT_GE(replies.cameAfter(kLists, kLists), kLists / 4);
    EXPECT_LT(backend.process().peakMemoryKiB() - peakBefore, 512L * 1024);
}

// Eight addresses send 64 bodies of 4 MB (no pictures: refused once read), held until they are all there, and
// once eight of them are answered, another address ends its 2.5 MiB photo: the bodies at work take their
// memory from a budget (16 MiB here, a quarter of the default, with the bodies in proportion) in which four of
// them fit, and the addresses whose bodies wait get room in turn, so that the photo is taken after at most a
// body of each address before it, not after all of them.
class RoomInTurnTest : public AddressShareTest {
protected:
    // No deadline of the server's falls within the test, however loaded the machine is.
    RoomInTurnTest()
        : AddressShareTest(TestBackend::Options{false,
                                                {"--held-memory-mib", "16", "--head-seconds", "900", "--body-seconds",
                                                 "900", "--queue-seconds", "900"}}) {}
};

TEST_F(RoomInTurnTest, AnotherAddressesPhotoIsTakenBeforeTheLaterBodiesOfTheAddressesBeforeIt) {
    constexpr std::size_t kBodies = 64;
    const std::string large = upload(BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg",
                                                                  std::string(4000000 - 512, 'x')));
    Connections connections;
    std::vector<const std::string*> requests;
    for (std::size_t i = 0; i < kBodies; ++i) {
        connections.push_back(sendAllButTheEnd("127.0.0." + std::to_string(2 + i % 8), large));
        requests.push_back(&large);
    }
    const std::string photo = upload(uploadBody(5 * kMiB / 2));
    auto photoConnection = sendAllButTheEnd("127.0.0.30", photo);
    sendTheEnds(connections, requests);
    // The bodies wait for room by then: the first ones at work were each read whole before their reply, the
    // others only set aside.
    connections.push_back(std::move(photoConnection));
    Replies replies(connections);
    replies.awaitCount(8, kBodies);
    ASSERT_TRUE(connections.back()->send(photo.substr(photo.size() - 1)));
    replies.awaitAll();

    for (std::size_t i = 0; i < kBodies; ++i)
        EXPECT_EQ(RawConnection::statusOf(replies.text[i]), 422) << i << ": " << replies.text[i].substr(0, 300);
    EXPECT_EQ(RawConnection::statusOf(replies.text[kBodies]), 200) << replies.text[kBodies].substr(0, 300);
    EXPECT_NE(replies.text[kBodies].find("\"imagePath\""), std::string::npos);
    EXPECT_GE(replies.cameAfter(kBodies, kBodies), kBodies / 4);
}

// A copy of the seed for the server to read, made before it starts.
struct SeedFolder {
    const std::string seedDir = seedCopy();
};

// 64 addresses each send an upload of 1 MB (no picture: refused once read), and then another address its
// upload of 640 KiB: a sixteenth of 64 bodies of 16 MB against one of 10 MiB. The budget of bodies at work
// (1 MiB here) holds one of them at a time, so that the order of the replies is the order in which they were
// given room; and the data is held while they come, so that the first body at work stays there, waiting for
// it, until all have come. Room goes fairly by bytes: the upload waits for that body only, not for every
// address that came before it.
class RoomByBytesTest : public SeedFolder, public AddressShareTest {
protected:
    // No deadline of the server's falls within the test, however loaded the machine is.
    RoomByBytesTest()
        : AddressShareTest(TestBackend::Options{false,
                                                {"--held-memory-mib", "1", "--seed", seedDir, "--head-seconds", "900",
                                                 "--body-seconds", "900", "--queue-seconds", "900"}}) {}

    // The admin path's clearing, on a connection of its own: its reply.
    std::string clearing() {
        RawConnection admin(backend.port());
        if (!admin.startTls(backend.certsDir())) return {};
        admin.send("POST /admin/clear HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        return admin.readUntilFound("\r\n\r\n", 900);
    }
};

TEST_F(RoomByBytesTest, ALaterSmallerBodyWaitsForTheBodyAtWorkNotForEveryAddressBeforeIt) {
    constexpr std::size_t kBodies = 64;
    const std::string large = upload(BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg",
                                                                  std::string(1000000 - 512, 'x')));
    Connections connections;
    std::vector<const std::string*> requests;
    for (std::size_t i = 0; i < kBodies; ++i) {
        connections.push_back(sendAllButTheEnd("127.0.0." + std::to_string(2 + i), large));
        requests.push_back(&large);
    }
    const std::string photo = upload(uploadBody(640 * kKiB));
    auto photoConnection = sendAllButTheEnd("127.0.0.100", photo);
    {
        CallHoldingTheData data([this] { return clearing(); }, seedDir);
        ASSERT_TRUE(data.holding());
        sendTheEnds(connections, requests);
        // One body is at work, waiting for the data; the others wait for room.
        ASSERT_TRUE(settles(backend.process().pid()));
        ASSERT_TRUE(photoConnection->send(photo.substr(photo.size() - 1)));
        ASSERT_TRUE(settles(backend.process().pid()));
        for (auto& connection : connections) EXPECT_FALSE(connection->readable(0));
    }
    connections.push_back(std::move(photoConnection));
    Replies replies(connections);
    replies.awaitAll();
    // The clearing forgot the device: each call is refused where it first needs the data, its body read.
    for (std::size_t i = 0; i <= kBodies; ++i)
        EXPECT_EQ(RawConnection::statusOf(replies.text[i]), 401) << i << ": " << replies.text[i].substr(0, 300);
    // Before the upload: the body at work when it came, and fewer than two of those given room after it came.
    std::size_t before = 0;
    for (std::size_t i = 0; i < kBodies; ++i) before += replies.rank[i] < replies.rank[kBodies];
    EXPECT_LE(before, 3u);
}

// The data folder is on a 16 MiB disk: the spool's disk budget is a quarter of what was free at the start, and
// memory holds 1 MiB; no floor of free space is kept for the card writes, which the photos of devices without a
// user would stop at. Once the server runs, the disk fills to less than that budget: a large body that would
// take the free space below what the spool leaves to the store is refused, and a card creation of another
// address is stored meanwhile.
class DiskReserveTest : public AddressShareTest {
protected:
    DiskReserveTest() : DiskReserveTest(std::make_unique<SmallDisk>(16 * kMiB)) {}

    std::unique_ptr<SmallDisk> disk;

private:
    explicit DiskReserveTest(std::unique_ptr<SmallDisk> small)
        : AddressShareTest(TestBackend::Options{false, {"--held-memory-mib", "1", "--write-floor-mib", "0"}, small->path()}),
          disk(std::move(small)) {}
};

TEST_F(DiskReserveTest, TheSpoolLeavesTheStoreItsRoomWhenTheDiskFillsAfterTheStart) {
    if (!disk->made()) GTEST_SKIP() << disk->why();
    const std::uint64_t budget = disk->freeBytes() / 4;
    disk->leaveFree(budget / 2);
    const std::uint64_t free = disk->freeBytes();
    ASSERT_LT(free, budget);

    // A photo held in memory, and a body that needs the disk for all but the first MiB of it, up to all but
    // 256 KiB of what is free.
    const std::string held = upload(uploadBody(256 * kKiB));
    auto heldPhoto = sendAllButTheEnd("127.0.0.2", held);
    const std::string large = upload(uploadBody(static_cast<std::size_t>(free) + 512 * kKiB));
    auto largeBody = sendAllButTheEnd("127.0.0.2", large);
    // Its bytes are taken (on the disk as far as the spool may), or it is refused.
    std::string refusal;
    while (disk->freeBytes() > free / 2 && refusal.find("\r\n\r\n") == std::string::npos && !largeBody->closedByServer()) {
        refusal += largeBody->readAvailable(4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(disk->freeBytes() + 64 * kKiB, free) << "the spool took the free space the store needs";

    auto creation = connect("127.0.0.3", true);
    ASSERT_TRUE(creation->send(cardCreation(20)));
    const std::string created = creation->readUntilFound("\r\n\r\n", 60);
    EXPECT_EQ(RawConnection::statusOf(created), 200) << created.substr(0, 300);

    ASSERT_TRUE(heldPhoto->send(held.substr(held.size() - 1)));
    const std::string stored = heldPhoto->readUntilFound("\"imagePath\"", 60);
    EXPECT_EQ(RawConnection::statusOf(stored), 200) << stored.substr(0, 300);
}

}  // namespace
}  // namespace address_shares
}  // namespace zdtest
