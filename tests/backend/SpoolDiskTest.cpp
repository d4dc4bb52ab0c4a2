// What the back end holds for its clients on disk and in memory: spooled bytes stay within a disk budget of
// their own, so that a full data disk never silences the server; a write that finds the disk full is
// answered 503; large bodies at work have a memory budget.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "CallHoldingTheData.h"
#include "NoQuarantine.h"
#include "RawClientTest.h"
#include "ServerThreads.h"
#include "SmallDisk.h"
#include "StandardErrorCapture.h"

namespace zdtest {
namespace {

using Clock = std::chrono::steady_clock;
using Connections = std::vector<std::unique_ptr<RawConnection>>;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kPhotoBoundary = "Boundary-5C1D3F2A";

std::string photo(std::size_t bytes, int seed = 0) { return jpegOfSize(bytes, seed); }

std::string photoBody(const std::string& picture) {
    return BackendClient::multipartBody(kPhotoBoundary, "cardImage", "photo.jpg", "image/jpeg", picture);
}

// A small data disk for the server, made before it starts.
class OnSmallDisk {
protected:
    explicit OnSmallDisk(std::uint64_t bytes) : disk(bytes) {}
    SmallDisk disk;
};

class RawCalls : public RawClientTest {
protected:
    using RawClientTest::RawClientTest;

    std::string uploadHead(std::size_t length) {
        return head("POST", "/cards/imageCreation",
                    "Content-Type: multipart/form-data; boundary=" + kPhotoBoundary +
                        "\r\nContent-Length: " + std::to_string(length) + "\r\n");
    }
    // A call on a new connection from `from`; answers its reply's status (0: none came).
    int call(const std::string& from, const std::string& request) {
        auto connection = connect(from, true);
        if (!connection->send(request)) return 0;
        return RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 30));
    }
    int cityList(const std::string& from) { return call(from, head("GET", "/cities/actualList")); }
    int cardCreation(const std::string& from, const std::string& hash) {
        const std::string form = BackendClient::formEncode(
            {{"deviceHash", device.deviceHash}, {"cards", cardsText({cardDictionary(hash)})}});
        return call(from, head("POST", "/cards/creation",
                               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\n") +
                              form);
    }
};

// Where the server's spool has its disk budget from: the share it takes of a small data disk, or a flag.
struct SpoolBudget {
    const char* name;
    bool smallDisk;
    std::vector<std::string> arguments;
};

// Memory holds 1 MiB of what clients send; the data folder is on a 16 MiB disk, or the flag gives the spool
// 4 MiB of disk.
class SpoolBudgetTest : public StandardErrorCapture,
                        public OnSmallDisk,
                        public RawCalls,
                        public ::testing::WithParamInterface<SpoolBudget> {
protected:
    SpoolBudgetTest()
        : OnSmallDisk(GetParam().smallDisk ? 16 * kMiB : 0),
          RawCalls(TestBackend::Options{false, arguments(), GetParam().smallDisk ? disk.path() : ""}) {}

    std::vector<std::string> arguments() {
        std::vector<std::string> all{"--held-memory-mib", "1"};
        all.insert(all.end(), GetParam().arguments.begin(), GetParam().arguments.end());
        return all;
    }
};

TEST_P(SpoolBudgetTest, BodiesPastTheSpoolsDiskBudgetAre503AndOtherCallsAreServed) {
    if (GetParam().smallDisk && !disk.made()) GTEST_SKIP() << disk.why();
    // A 3 MiB upload held whole but for its last KiB, then 4 MiB of four more from the same address: more than
    // memory and the spool's disk hold (and more than the small disk holds at all).
    const std::string held = photoBody(photo(3 * kMiB));
    Connections uploads;
    uploads.push_back(connect("127.0.0.2", true));
    ASSERT_TRUE(uploads.back()->send(uploadHead(held.size()) + held.substr(0, held.size() - 1024)));
    const std::string large = photoBody(photo(8 * kMiB));
    for (int i = 0; i < 4; ++i) {
        uploads.push_back(connect("127.0.0.2", true));
        // A body refused while it comes ends its connection: the rest of it may not go out.
        uploads.back()->send(uploadHead(large.size()) + large.substr(0, 4 * kMiB));
    }
    // What did not fit is answered 503 at once, and its connection ends, what it held gone with it; the first
    // waits for its end.
    for (std::size_t i = 1; i < uploads.size(); ++i) {
        EXPECT_EQ(RawConnection::statusOf(uploads[i]->readUntilFound("\r\n\r\n", 30)), 503) << i;
        EXPECT_TRUE(uploads[i]->closedWithin(10)) << i;
    }
    EXPECT_FALSE(uploads[0]->readable(0));

    // Calls from another address are answered, a write too.
    EXPECT_EQ(cityList("127.0.0.3"), 200);
    EXPECT_EQ(cardCreation("127.0.0.3", "held-bodies-card"), 200);

    // The held body is taken whole once its end comes.
    ASSERT_TRUE(uploads[0]->send(held.substr(held.size() - 1024)));
    const std::string reply = uploads[0]->readUntilFound("\"imagePath\"", 30);
    EXPECT_EQ(RawConnection::statusOf(reply), 200) << reply.substr(0, 300);

    EXPECT_NE(text().find("refused a request body from 127.0.0.2: the server can hold no more of it"),
              std::string::npos)
        << text();
}

INSTANTIATE_TEST_SUITE_P(Budgets, SpoolBudgetTest,
                         ::testing::Values(SpoolBudget{"AShareOfASmallDataDisk", true, {}},
                                           SpoolBudget{"SetByItsFlag", false, {"--spool-disk-mib", "4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A data folder on a 16 MiB disk that the test fills.
class FullDiskTest : public OnSmallDisk, public RawCalls {
protected:
    FullDiskTest() : OnSmallDisk(16 * kMiB), RawCalls(TestBackend::Options{false, {}, disk.path()}) {}
};

TEST_F(FullDiskTest, AWriteThatFindsTheDiskFullIsAnswered503AndSucceedsOnceThereIsRoom) {
    if (!disk.made()) GTEST_SKIP() << disk.why();
    disk.fill();
    ASSERT_EQ(disk.freeBytes(), 0u);
    const std::string picture = photo(64 * 1024);
    auto upload = [&] {
        return client.send("POST", "/apiZendarox/cards/imageCreation", photoBody(picture),
                           "multipart/form-data; boundary=" + kPhotoBoundary);
    };
    auto create = [&] { return createCards(client, device, {cardDictionary("full-disk-card")}); };

    // Reading goes on; writing is to be tried again later.
    EXPECT_EQ(cityList("127.0.0.3"), 200);
    auto refusedUpload = upload();
    EXPECT_EQ(refusedUpload.status, 503) << refusedUpload.body;
    auto refusedCards = create();
    EXPECT_EQ(refusedCards.status, 503) << refusedCards.body;

    std::filesystem::remove(disk.path() + "/filler");
    auto stored = upload();
    EXPECT_EQ(stored.status, 200) << stored.body;
    auto created = create();
    EXPECT_EQ(created.status, 200) << created.body;
    ASSERT_EQ(actualList(client, device).size(), 1u);
}

// An upload spooled to disk (memory holds 1 MiB) on a disk with room for it once but not twice; no floor of free
// space is kept for the card writes, which the photos of devices without a user would stop at.
class SpooledUploadTest : public OnSmallDisk, public RawCalls {
protected:
    SpooledUploadTest()
        : OnSmallDisk(16 * kMiB),
          RawCalls(TestBackend::Options{
              false, {"--held-memory-mib", "1", "--spool-disk-mib", "16", "--write-floor-mib", "0"}, disk.path()}) {}
};

TEST_F(SpooledUploadTest, AnUploadSpooledToDiskNeedsRoomForItOnce) {
    if (!disk.made()) GTEST_SKIP() << disk.why();
    const std::string picture = photo(9 * kMiB);
    ASSERT_LT(disk.freeBytes(), 2 * picture.size());
    auto stored = client.send("POST", "/apiZendarox/cards/imageCreation", photoBody(picture),
                              "multipart/form-data; boundary=" + kPhotoBoundary);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string address = stored.json().value("imagePath", "");
    auto served = client.get(address.substr(address.find("/uploads/")));
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == picture) << served.body.size() << " bytes served";
}

// The same disk, memory and floor, the server's log read: a picture is served to a client that takes it slowly.
class SlowReaderOnSmallDiskTest : public StandardErrorCapture, public OnSmallDisk, public RawCalls {
protected:
    SlowReaderOnSmallDiskTest()
        : OnSmallDisk(16 * kMiB),
          RawCalls(TestBackend::Options{
              false, {"--held-memory-mib", "1", "--spool-disk-mib", "16", "--write-floor-mib", "0"}, disk.path()}) {}

    // Waits until the server has logged `text` `times` times (a request is logged once its handling ended).
    bool logged(const std::string& line, int times) {
        const auto until = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::string log = text();
            int seen = 0;
            for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++seen;
            if (seen >= times) return true;
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// A stored picture is sent from its file: a client that has taken none of it when the server is done with
// the request still gets all of it, though neither memory nor the disk could hold another copy; so do the
// requests for a part of it, and for several parts (which are copied, within the budgets).
TEST_F(SlowReaderOnSmallDiskTest, AStoredPictureReachesASlowClientWholeWhateverTheRoomLeft) {
    if (!disk.made()) GTEST_SKIP() << disk.why();
    const std::string picture = photo(10 * kMiB);
    auto stored = client.send("POST", "/apiZendarox/cards/imageCreation", photoBody(picture),
                              "multipart/form-data; boundary=" + kPhotoBoundary);
    ASSERT_EQ(stored.status, 200) << stored.body;
    ASSERT_LT(disk.freeBytes(), picture.size()) << disk.freeBytes();
    std::string path = stored.json().value("imagePath", "");
    path = path.substr(path.find("/uploads/"));

    struct Case {
        const char* range;  // the Range header's value, none when empty
        int status;
        std::string body;  // what the reply's body holds
    } cases[] = {
        {"", 200, picture},
        {"bytes=1000-4000999", 206, picture.substr(1000, 4000000)},
        {"bytes=0-9,100-109", 206, ""},  // two parts, each in the body with its own head
    };
    int requests = 0;
    for (const auto& c : cases) {
        RawConnection reader(backend.mediaPort(), "127.0.0.2", 4096);
        ASSERT_TRUE(reader.startTls(backend.certsDir()));
        const std::string range = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        ASSERT_TRUE(reader.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + range +
                                "Connection: close\r\n\r\n"));
        // The handling has ended before the client reads anything.
        ASSERT_TRUE(logged("GET " + path + " ", ++requests)) << c.range;

        const std::string reply = reader.readUntilClosed(30);
        EXPECT_EQ(RawConnection::statusOf(reply), c.status) << c.range;
        const std::string body = reply.substr(std::min(reply.size(), reply.find("\r\n\r\n") + 4));
        if (!c.body.empty()) {
            EXPECT_EQ(body.size(), c.body.size()) << c.range;
            EXPECT_TRUE(body == c.body) << c.range;
        } else {
            EXPECT_NE(body.find(picture.substr(0, 10)), std::string::npos) << c.range;
            EXPECT_NE(body.find(picture.substr(100, 10)), std::string::npos) << c.range;
        }
    }
    EXPECT_EQ(text().find("cut a reply"), std::string::npos);
}

// Memory holds 1 MiB and the spool has no disk: what clients send past it cannot be held.
class NoSpoolDiskTest : public RawCalls {
protected:
    NoSpoolDiskTest() : RawCalls(TestBackend::Options{false, {"--held-memory-mib", "1", "--spool-disk-mib", "0"}}) {}
};

// One machine's uploads, held unfinished, fill the memory but for 512 bytes (what is held is what clients sent:
// the heads and what came of the bodies); a large body more is refused. Card creations of 40 cards from another
// address are taken all the same: a small request is held as its head is.
TEST_F(NoSpoolDiskTest, SmallCallsOfAnotherAddressAreTakenWhenOneAddressesBodiesFillTheMemory) {
    constexpr std::size_t kLeft = 512;
    const std::string body = photoBody(photo(400 * 1024));
    const std::string uploadStart = uploadHead(body.size());
    Connections uploads;
    std::size_t toSend = kMiB - kLeft;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(connect("127.0.0.2", true));
        const std::size_t bodyBytes = i < 2 ? (kMiB - kLeft) / 3 - uploadStart.size() : toSend - uploadStart.size();
        ASSERT_TRUE(uploads.back()->send(uploadStart + body.substr(0, bodyBytes))) << i;
        toSend -= uploadStart.size() + bodyBytes;
    }
    ASSERT_EQ(toSend, 0u);
    ASSERT_TRUE(settles(backend.process().pid()));
    for (auto& upload : uploads) EXPECT_FALSE(upload->readable(0));
    auto more = connect("127.0.0.2", true);
    more->send(uploadStart + body.substr(0, 128 * 1024));
    const std::string refusal = more->readUntilFound("\r\n\r\n", 60);
    ASSERT_EQ(RawConnection::statusOf(refusal), 503) << refusal.substr(0, 300);

    for (int i = 0; i < 8; ++i) {
        std::vector<nlohmann::json> cards;
        for (int k = 0; k < 40; ++k) cards.push_back(cardDictionary("held-" + std::to_string(i) + "-" + std::to_string(k)));
        const std::string form = BackendClient::formEncode({{"deviceHash", device.deviceHash}, {"cards", cardsText(cards)}});
        ASSERT_GT(form.size(), 16 * kLeft);
        EXPECT_EQ(call("127.0.0.3", head("POST", "/cards/creation",
                                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                             std::to_string(form.size()) + "\r\n") +
                                        form),
                  200)
            << i;
    }
    EXPECT_EQ(actualList(client, device).size(), 8u * 40);
}

// A copy of the seed for the server to read, made before it starts (CallHoldingTheData).
struct SeedFolder {
    const std::string seedDir = seedCopy();
};

// Memory holds 1 MiB: less than one of the bodies and pictures below. The test sends and takes them one after
// the other, which on a loaded machine takes longer than a body's or a reply's usual deadline (60 s): those
// deadlines are not at issue here, and are out of the way.
class TightMemoryTest : public SeedFolder, public NoQuarantine, public RawCalls {
protected:
    TightMemoryTest()
        : RawCalls(TestBackend::Options{false,
                                        {"--held-memory-mib", "1", "--body-seconds", "3600", "--reply-seconds", "3600",
                                         "--seed", seedDir}}) {
        restore();
    }
    // The admin path's clearing, on a connection of its own: its reply.
    std::string clearing() {
        RawConnection admin(backend.port());
        if (!admin.startTls(backend.certsDir())) return {};
        admin.send("POST /admin/clear HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        return admin.readUntilFound("\r\n\r\n", 900);
    }
};

// Eight uploads of 3 MiB come whole at once, while a call (a clearing, which forgets the device) holds the
// data for as long as the test wants: the workers that take them up keep them until it is free again. Only so
// many as the budget of bodies at work (as large as the memory budget) has room for are taken up at once, here
// one, since none fits; the others wait, on disk, without a worker. Then each is answered, as its device is
// gone.
TEST_F(TightMemoryTest, LargeBodiesAreTakenUpOnlyAsTheirBudgetHasRoom) {
    constexpr std::size_t kPhoto = 3 * kMiB;
    constexpr long kBound = 4 * kPhoto / 1024;  // KiB: half of what eight bodies at work hold
    std::vector<std::string> bodies;
    Connections uploads;
    for (int i = 0; i < 8; ++i) {
        bodies.push_back(photoBody(photo(kPhoto, i)));
        uploads.push_back(connect("127.0.0.2", true));
        ASSERT_TRUE(uploads.back()->send(uploadHead(bodies.back().size()) +
                                         bodies.back().substr(0, bodies.back().size() - 1024)))
            << i;
    }
    const long peakBefore = backend.process().peakMemoryKiB();
    ASSERT_GT(peakBefore, 0);
    {
        CallHoldingTheData data([this] { return clearing(); }, seedDir);
        ASSERT_TRUE(data.holding());
        for (std::size_t i = 0; i < uploads.size(); ++i)
            ASSERT_TRUE(uploads[i]->send(bodies[i].substr(bodies[i].size() - 1024))) << i;
        // Once the server has done all it can with them (the body at work waits for the data), the others
        // wait without having been taken up.
        ASSERT_TRUE(settles(backend.process().pid()));
        EXPECT_LT(backend.process().peakMemoryKiB() - peakBefore, kBound);
    }
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        const std::string reply = uploads[i]->readUntilFound("\r\n\r\n", 300);
        EXPECT_EQ(RawConnection::statusOf(reply), 401) << i << ": " << reply.substr(0, 300);
    }
}

// Sixteen clients from two addresses ask the media listener for an 8 MiB photo and take nothing of it yet:
// what they have not taken waits with their connections (on disk, past the memory budget), and no worker
// holds the photo whole meanwhile.
TEST_F(TightMemoryTest, SlowReadersOfALargePictureCostNoMemoryOfItsSize) {
    constexpr std::size_t kPhoto = 8 * kMiB;
    constexpr long kBound = 2 * kPhoto / 1024;  // KiB
    const std::string picture = photo(kPhoto);
    auto stored = client.send("POST", "/apiZendarox/cards/imageCreation", photoBody(picture),
                              "multipart/form-data; boundary=" + kPhotoBoundary);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string address = stored.json().value("imagePath", "");
    const std::string request = "GET " + address.substr(address.find("/uploads/")) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const long peakBefore = backend.process().peakMemoryKiB();
    ASSERT_GT(peakBefore, 0);

    Connections readers;
    for (int i = 0; i < 16; ++i) {
        readers.push_back(
            std::make_unique<RawConnection>(backend.mediaPort(), i < 8 ? "127.0.0.2" : "127.0.0.3", 4096));
        ASSERT_TRUE(readers.back()->startTls(backend.certsDir())) << i;
        ASSERT_TRUE(readers.back()->send(request)) << i;
    }
    // Each reply has started: its worker has handed it to the connection.
    for (auto& reader : readers) ASSERT_TRUE(reader->readable(30));
    EXPECT_LT(backend.process().peakMemoryKiB() - peakBefore, kBound);

    // Then each is taken whole.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const std::string reply = readers[i]->readUntilClosed(30);
        EXPECT_EQ(RawConnection::statusOf(reply), 200) << i;
        EXPECT_EQ(reply.size() - reply.find("\r\n\r\n") - 4, picture.size()) << i;
    }
}

}  // namespace
}  // namespace zdtest
