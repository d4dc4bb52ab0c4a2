// Clients that send their bodies or read their replies slowly, that crowd the workers from a few addresses,
// or that open connection after connection: each is held to its own share and its deadlines, and no other
// client waits for it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "DataStoreLock.h"
#include "NoQuarantine.h"
#include "RawClientTest.h"
#include "ServerThreads.h"
#include "SlowClients.h"
#include "StandardErrorCapture.h"
#include "testing/TestSupport.h"

namespace zdtest {
namespace {

using Clock = std::chrono::steady_clock;
using Connections = std::vector<std::unique_ptr<RawConnection>>;

const std::string kBoundary = "Boundary-5C1D3F2A";

// A sign-up form whose body is declared but comes slowly: its head and the first bytes.
std::string slowSignUp(std::size_t declaredLength) {
    return "POST /apiZendarox/users/anonymousAuthentication HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(declaredLength) + "\r\n\r\ndeviceNumber=";
}

// Uploads a card photo of `bytes` bytes; answers its path on the server ("/uploads/...").
std::string uploadLargePhoto(BackendClient& client, std::size_t bytes) {
    std::string picture = "\xFF\xD8\xFF\xE0" + std::string(bytes - 4, '\0');
    auto reply = client.send("POST", "/apiZendarox/cards/imageCreation",
                             BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg", picture),
                             "multipart/form-data; boundary=" + kBoundary);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string address = reply.json().value("imagePath", "");
    return address.substr(address.find("/uploads/"));
}

// Pipelined requests for the same large file, whose replies the client does not read.
std::string pipelinedGets(const std::string& path, int count) {
    std::string requests;
    for (int i = 0; i < count; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return requests;
}

// Slow clients are held as long as their deadlines allow here: a call that waited for one of them would wait
// for ever, and the test tells a call that waits from one that does not by what the slow ones have had when it
// is answered.
class HeldClientsTest : public RawClientTest {
protected:
    HeldClientsTest() : RawClientTest(TestBackend::Options{false, {"--body-seconds", "3600", "--reply-seconds", "3600"}}) {}

    // A call of another address, and a legal upload of the application meanwhile, are answered while the
    // server still holds every slow client: neither waited for them.
    void expectServedWhileHeld(SlowClients& slow, const std::string& from, std::size_t replyBytes,
                               const std::string& what) {
        auto fresh = connect(from, true);
        ASSERT_TRUE(fresh->send(head("GET", "/cities/actualList"))) << what;
        EXPECT_EQ(RawConnection::statusOf(fresh->readUntilFound("\r\n\r\n", 300)), 200) << what;
        // The largest photo the application uploads, sent at the client's pace.
        uploadLargePhoto(client, 10 * 1024 * 1024);
        slow.stop();
        for (std::size_t i = 0; i < slow.size(); ++i) EXPECT_TRUE(slow.stillHeld(i, replyBytes)) << what << ": " << i;
    }
};

// A request whose body comes slowly: its head and the start of its body.
std::string slowBody(const std::string& head, std::size_t atOnce) {
    return head + "deviceNumber=" + std::string(atOnce, 'a');
}

// What a slow body sends at once, besides coming at the slowest pace the server takes: each KiB earns it a
// second more (about four minutes here), so that it is held however slowly the test makes its calls meanwhile.
constexpr std::size_t kHeadStart = 256 * 1024;

TEST_F(HeldClientsTest, SlowBodiesAndSlowReadersOfFourAddressesEachKeepNoOtherAddressWaiting) {
    constexpr std::size_t kPhoto = 2 * 1024 * 1024;
    const std::string photo = uploadLargePhoto(client, kPhoto);
    // As many connections as each address may hold: bodies that come slowly (after a head start) from four
    // addresses, clients that never read their replies (a 4 KiB receive buffer) from four others.
    Connections connections;
    SlowClients slow;
    const std::string signUp = head("POST", "/users/anonymousAuthentication",
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000000\r\n");
    for (int address = 2; address < 6; ++address)
        for (int i = 0; i < 32; ++i) {
            connections.push_back(connect("127.0.0." + std::to_string(address), true));
            ASSERT_TRUE(connections.back()->send(slowBody(signUp, kHeadStart)));
            slow.addBody(*connections.back());
        }
    for (int address = 6; address < 10; ++address)
        for (int i = 0; i < 32; ++i) {
            connections.push_back(connect("127.0.0." + std::to_string(address), true, 4096));
            ASSERT_TRUE(connections.back()->send(pipelinedGets(photo, 4)));
        }
    expectServedWhileHeld(slow, "127.0.0.10", 0, "slow bodies");
    // The readers took nothing, so their replies cannot have gone out whole: the server still holds them.
    for (std::size_t i = 128; i < connections.size(); ++i) {
        connections[i]->readAvailable(1);
        EXPECT_FALSE(connections[i]->closedByServer()) << "reader " << i;
    }
}

// As many slow clients as there are workers, from sixteen addresses at their share of eight each: bodies
// whose first 64 KiB and more come at once and the rest slowly, or pipelined requests for a large picture
// whose replies are taken slowly. No worker waits on them: a call from another address is answered, and the
// largest photo the application uploads is taken, while they are all held.
TEST_F(HeldClientsTest, FrontLoadedBodiesAndSlowReadersOfEveryWorkersShareKeepNoOtherCallWaiting) {
    constexpr std::size_t kPhoto = 2 * 1024 * 1024;
    // Taken slowly, they last a quarter of an hour or more.
    constexpr int kReplies = 8;
    const std::string photo = uploadLargePhoto(client, kPhoto);
    struct Case {
        const char* what;
        bool readers;
    } cases[] = {{"front-loaded bodies", false}, {"pipelined slow readers", true}};
    const std::string frontLoaded = head("POST", "/cards/creation",
                                         "Content-Type: application/x-www-form-urlencoded\r\n"
                                         "Content-Length: 20000000\r\n") +
                                    "eventType=Open&padding=" + std::string(kHeadStart, 'p');
    for (const auto& c : cases) {
        // Each address's connections open on a thread of their own, so that the handshakes overlap.
        Connections connections(16 * 8);
        SlowClients slow;
        std::vector<std::thread> opening;
        for (int address = 0; address < 16; ++address)
            opening.emplace_back([&, address] {
                const std::string from = "127.0.0." + std::to_string(address + 2);
                for (int i = 0; i < 8; ++i) {
                    auto& connection = connections[static_cast<std::size_t>(address * 8 + i)];
                    connection = connect(from, true, c.readers ? 4096 : 0);
                    EXPECT_TRUE(connection->send(c.readers ? pipelinedGets(photo, kReplies) : frontLoaded)) << c.what;
                    if (!c.readers) slow.addBody(*connection);
                }
                // A reader is in place once its reply has begun: a worker has taken its request up.
                for (int i = 0; i < 8 && c.readers; ++i) {
                    auto& connection = connections[static_cast<std::size_t>(address * 8 + i)];
                    EXPECT_TRUE(connection->readable(300)) << c.what;
                    slow.addReader(*connection);
                }
            });
        for (auto& thread : opening) thread.join();
        expectServedWhileHeld(slow, "127.0.0.18", kReplies * kPhoto, c.what);
    }
}

// Bodies that come slowly, or whose first 64 KiB and a byte come at once and the rest slowly, as many as the
// application's own address may hold: its next call is answered while all but the one it made room with are
// still held.
TEST_F(HeldClientsTest, SlowBodiesFromTheApplicationsOwnAddressKeepNoNewCallOfItWaiting) {
    struct Case {
        const char* what;
        std::size_t atOnce;  // bytes of the body sent with its head, after the first field's name
    } cases[] = {{"a few bytes at once", 0}, {"64 KiB and a byte at once", 64 * 1024 + 1}};
    const std::string signUp = head("POST", "/users/anonymousAuthentication",
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000000\r\n");
    for (const auto& c : cases) {
        Connections connections;
        SlowClients slow;
        for (int i = 0; i < 32; ++i) {
            connections.push_back(connect("127.0.0.1", true));
            ASSERT_TRUE(connections.back()->send(slowBody(signUp, c.atOnce))) << c.what;
            slow.addBody(*connections.back());
        }
        // The application's next call, on a connection of its own.
        client.setFreshConnections(true);
        auto reply = client.apiGet("/cities/actualList");
        EXPECT_EQ(reply.status, 200) << c.what << ": " << reply.body;
        slow.stop();
        int held = 0;
        for (std::size_t i = 0; i < slow.size(); ++i) held += slow.stillHeld(i);
        EXPECT_GE(held, 31) << c.what;
    }
}

// Bodies whose first 64 KiB and a byte come at once fill the connections of the application's own address;
// its calls go on in pairs, each on a new connection: the second opens while the first is through its
// handshake and about to send its request, and then both send theirs. The second makes room by cutting a
// body that waits, never the call before it.
TEST_F(RawClientTest, FreshCallsOfTheApplicationsOwnAddressAreNotCutToMakeRoomForItsNextCall) {
    const std::string frontLoaded = slowSignUp(100000) + std::string(64 * 1024 + 1, 'a');
    Connections slow;
    auto addSlow = [&] {
        slow.push_back(connect("127.0.0.1", true));
        EXPECT_TRUE(slow.back()->send(frontLoaded));
    };
    for (int i = 0; i < 32; ++i) addSlow();
    const std::string call = head("GET", "/cities/actualList");
    for (int round = 0; round < 8; ++round) {
        auto first = connect("127.0.0.1", true);
        // The server has ended its handshake: it waits for its request.
        EXPECT_TRUE(first->handshakeTakenByServer(20)) << round;
        auto second = connect("127.0.0.1", true);
        for (auto* connection : {first.get(), second.get()}) {
            ASSERT_TRUE(connection->send(call)) << round;
        }
        for (auto* connection : {first.get(), second.get()}) {
            EXPECT_TRUE(connection->readable(20)) << round;
            EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 20)), 200) << round;
        }
        // The bodies the calls cut are made up for.
        addSlow();
        addSlow();
    }
}

// A body that is not there with its head is awaited apart, and the request handled once it has come: the
// call sees the whole body, and a request sent right after it is served too.
TEST_F(RawClientTest, ABodyThatComesInPiecesIsHandledWhole) {
    const std::string form = BackendClient::formEncode(anonymousDeviceForm());
    const std::string half = form.substr(0, form.size() / 2);
    const std::string rest = form.substr(form.size() / 2);
    auto chunk = [](const std::string& data) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n";
    };
    struct Case {
        const char* what;
        std::string framing;  // header fields
        std::string first;    // sent with the head
        std::string second;   // sent a moment later
    } cases[] = {
        {"a declared length", "Content-Length: " + std::to_string(form.size()) + "\r\n", half, rest},
        {"chunks", "Transfer-Encoding: chunked\r\n", chunk(half), chunk(rest) + "0\r\n\r\n"},
        {"chunks whose end comes alone", "Transfer-Encoding: chunked\r\n", chunk(half) + chunk(rest), "0\r\n\r\n"},
        {"chunks whose size line comes in two", "Transfer-Encoding: chunked\r\n", chunk(half) + "2",
         "0\r\n" + rest.substr(0, 0x20) + "\r\n" + chunk(rest.substr(0x20)) + "0\r\n\r\n"},
        {"a chunk whose data comes in two", "Transfer-Encoding: chunked\r\n", chunk(half) + chunk(rest).substr(0, 8),
         chunk(rest).substr(8) + "0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send("POST /apiZendarox/users/anonymousAuthentication HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n" +
                                     c.framing + "\r\n" + c.first))
            << c.what;
        EXPECT_FALSE(connection->readable(0.3)) << c.what << ": answered before its body came";
        ASSERT_TRUE(connection->send(c.second + head("GET", "/cities/actualList"))) << c.what;
        // Until the second reply has brought its cities.
        const std::string replies = connection->readUntilFound("\"cities\"", 20);
        EXPECT_EQ(RawConnection::statusOf(replies), 200) << c.what << ": " << replies.substr(0, 300);
        EXPECT_NE(replies.find("\"deviceHash\""), std::string::npos) << c.what;
        const std::size_t second = replies.find("HTTP/1.1", 1);
        ASSERT_NE(second, std::string::npos) << c.what << ": the next request was not answered";
        EXPECT_EQ(RawConnection::statusOf(replies.substr(second)), 200) << c.what;
        EXPECT_NE(replies.find("\"cities\"", second), std::string::npos) << c.what;
    }
}

// With the usual limits: the first 5 s of a body may come at any pace, then 1 KiB/s on average. A body that
// comes a byte now and then is cut for its pace, long before the body's own deadline (60 s): while one begun
// with it at 4 KiB/s is still coming, which is then taken whole.
TEST_F(RawClientTest, ABodySlowerThanTheMinimumRateIsAnswered408) {
    constexpr std::size_t kPaced = 128 * 1024;  // 32 s at 4 KiB/s
    auto slowest = connect("127.0.0.1", true);
    auto paced = connect("127.0.0.2", true);
    ASSERT_TRUE(slowest->send(slowSignUp(100000)));
    ASSERT_TRUE(paced->send(slowSignUp(kPaced)));
    std::size_t sent = std::string("deviceNumber=").size();
    std::string slowestReply;
    std::size_t sentWhenCut = 0;
    const auto start = Clock::now();
    for (int step = 0; slowestReply.empty() && secondsSince(start) < 300; ++step) {
        if (slowest->readable(0)) {
            slowestReply = slowest->readUntilFound("\r\n\r\n", 300);
            sentWhenCut = sent;
            break;
        }
        if (step % 2 == 0) slowest->send("a");
        const std::size_t bytes = std::min<std::size_t>(kPaced - sent, 1024);
        if (bytes > 0 && paced->send(std::string(bytes, 'a'))) sent += bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(RawConnection::statusOf(slowestReply), 408) << slowestReply.substr(0, 200);
    EXPECT_LT(sentWhenCut, kPaced) << "the slowest body was cut only after the paced one had come whole";
    // The rest of the paced body, at its pace.
    for (; sent < kPaced; sent += 1024) {
        ASSERT_TRUE(paced->send(std::string(std::min<std::size_t>(kPaced - sent, 1024), 'a')));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Read whole: the sign-up fields are missing.
    const std::string pacedReply = paced->readUntilFound("\r\n\r\n", 300);
    EXPECT_EQ(RawConnection::statusOf(pacedReply), 422) << pacedReply.substr(0, 200);
}

// A reply must be written within a second here.
class ReplyDeadlineTest : public RawClientTest {
protected:
    ReplyDeadlineTest() : RawClientTest(TestBackend::Options{false, {"--reply-seconds", "1"}}) {}
};

TEST_F(ReplyDeadlineTest, AReplyNotTakenInTimeIsCut) {
    constexpr std::size_t kPhoto = 2 * 1024 * 1024;
    const std::string photo = uploadLargePhoto(client, kPhoto);
    auto reader = connect("127.0.0.2", true, 4096);
    ASSERT_TRUE(reader->send(pipelinedGets(photo, 4)));
    // The reader takes nothing for a while; the server's writes stall with its buffers full.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::string received = reader->readUntilClosed(2);
    EXPECT_TRUE(reader->closedByServer());
    EXPECT_LT(received.size(), 4 * kPhoto) << "every reply came whole";
}

// A request may wait a second for a worker here, and an address has one worker at a time.
class QueueDeadlineTest : public RawClientTest {
protected:
    QueueDeadlineTest()
        : RawClientTest(TestBackend::Options{false, {"--queue-seconds", "1", "--workers-per-address", "1"}}) {}
};

TEST_F(QueueDeadlineTest, ARequestOverItsAddressShareWaitsForAWorkerOnlySoLong) {
    // The handshakes are done before the store is locked: the holder's call waits at most 5 s for it.
    auto holderConnection = connect("127.0.0.2", true);
    auto waiting = connect("127.0.0.2", true);
    auto other = connect("127.0.0.3", true);
    DataStoreLock lock(backend.dataDir());
    ASSERT_TRUE(lock.locked());
    // A call that waits for the data store holds the one worker the address may have; it says so before the
    // next request is sent, which then surely finds no worker of its address free.
    auto holder = holdWorker(std::move(holderConnection));
    ASSERT_TRUE(waiting->send(head("GET", "/cities/actualList")));
    // Another address is served all the while.
    ASSERT_TRUE(other->send("GET /images/brand-green-basket.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(other->readable(20));
    EXPECT_EQ(RawConnection::statusOf(other->readUntilClosed(1)), 200);

    const std::string reply = waiting->readUntilClosed(10);
    EXPECT_TRUE(waiting->closedByServer());
    EXPECT_EQ(reply, "") << reply.substr(0, 200);
    lock.release();
    EXPECT_EQ(RawConnection::statusOf(holder->readUntilFound("\r\n\r\n", 20)), 200);
}

// A body must be whole within 3 s of its request's first handling here, and one worker serves all; set after
// the fixture's own sign-up.
class QueuedBodyTest : public RawClientTest {
protected:
    static constexpr double kBodySeconds = 3;
    void SetUp() override {
        RawClientTest::SetUp();
        restartWith({"--body-seconds", "3", "--workers", "1"});
    }
};

// A body awaited without a worker comes whole in time, while the worker is taken: the time the request then
// waits for it is no fault of the client's, though it runs past the body's deadline.
TEST_F(QueuedBodyTest, TheWaitForAWorkerDoesNotCountAgainstTheBodysDeadline) {
    const std::string body = BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg",
                                                          "\xFF\xD8\xFF\xE0" + std::string(100 * 1024, '\0'));
    // The holder's handshake is done before the body's deadline starts to run.
    auto holderConnection = connect("127.0.0.3", true);
    auto upload = connect("127.0.0.2", true);
    ASSERT_TRUE(upload->send(head("POST", "/cards/imageCreation",
                                  "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                      "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\n") +
                             body.substr(0, 32 * 1024)));
    // Handled once (its body's deadline runs from then, by the test's clock no later than here) and set aside
    // to await the rest.
    const std::string handled = upload->readUntilFound("\r\n\r\n", 300);
    ASSERT_EQ(RawConnection::statusOf(handled), 100) << handled.substr(0, 200);
    const auto firstHandled = Clock::now();

    DataStoreLock lock(backend.dataDir());
    ASSERT_TRUE(lock.locked());
    auto holder = holdWorker(std::move(holderConnection));
    ASSERT_TRUE(upload->send(body.substr(32 * 1024)));
    // A machine too slow for the test's own steps to send the body in time shows nothing either way.
    if (secondsSince(firstHandled) >= kBodySeconds)
        GTEST_SKIP() << "not judged: the test's own steps took " << secondsSince(firstHandled)
                     << " s, and the body came whole after it was due";
    // Whole in time, it waits for the worker past its deadline.
    EXPECT_FALSE(upload->readable(kBodySeconds + 0.5 - secondsSince(firstHandled)));
    lock.release();
    // Handled again once its body has come: its interim reply again, then its reply (only so that a server that
    // never sends it does not hold the test for ever).
    const std::string replies = upload->readUntilFound("\"imagePath\"", 300);
    EXPECT_EQ(RawConnection::statusOf(afterInterimReplies(replies)), 200) << replies.substr(0, 300);
}

// An address may hold two connections and have one worker at a time here, and a body must be whole within
// 2.5 s; the log is read.
class QueuedRequestRoomTest : public StandardErrorCapture, public RawClientTest {
protected:
    QueuedRequestRoomTest()
        : RawClientTest(TestBackend::Options{false, {"--connections-per-address", "2", "--workers-per-address", "1",
                                                     "--body-seconds", "2.5"}}) {}

    // Whether the server's log holds the text within `seconds`.
    bool logged(const std::string& text, double seconds) {
        const auto start = Clock::now();
        while (this->text().find(text) == std::string::npos) {
            if (secondsSince(start) > seconds) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
};

// A request queued for a worker waits as a connection waiting for its request does: one more connection of
// its address cuts it, and it is answered that the server is busy, instead of the new one being refused.
TEST_F(QueuedRequestRoomTest, ARequestQueuedForAWorkerMakesRoomAndIsAnswered503) {
    // Handled once and set aside to await its body, which stops coming.
    auto queued = connect("127.0.0.2", true);
    ASSERT_TRUE(queued->send(head("POST", "/events/creation",
                                  "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
                                  "Content-Length: 1000\r\n") +
                             "eventType=Open"));
    const std::string handled = queued->readUntilFound("\r\n\r\n", 20);
    ASSERT_EQ(RawConnection::statusOf(handled), 100) << handled.substr(0, 200);
    DataStoreLock lock(backend.dataDir());
    ASSERT_TRUE(lock.locked());
    auto holder = holdWorker("127.0.0.2");
    // At its body's deadline the request is queued to be answered, behind the call that holds the worker.
    ASSERT_TRUE(logged("cut a request from 127.0.0.2 whose body came too slowly", 10)) << text();

    auto third = connect("127.0.0.2", true);
    const std::string reply = queued->readUntilClosed(10);
    EXPECT_EQ(RawConnection::statusOf(afterInterimReplies(reply)), 503) << reply.substr(0, 300);
    EXPECT_TRUE(queued->closedByServer());
    // The new connection is served once the worker is free.
    ASSERT_TRUE(third->send(head("GET", "/cities/actualList")));
    lock.release();
    EXPECT_EQ(RawConnection::statusOf(holder->readUntilFound("\r\n\r\n", 20)), 200);
    ASSERT_TRUE(third->readable(20));
    EXPECT_EQ(RawConnection::statusOf(third->readUntilClosed(1)), 200);
}

// The handshake, and then the request head, each within 8 s here; the log is read.
class HandshakeIdleTest : public StandardErrorCapture, public RawClientTest {
protected:
    HandshakeIdleTest() : RawClientTest(TestBackend::Options{false, {"--head-seconds", "8"}}) {}
};

// A client that opens a connection ahead of its first request (as a page engine does), and is slow to end
// the handshake: idle after it, the connection ends as a kept-alive one does, once its time has passed from
// the end of the handshake, with TLS's close_notify and no complaint in the log. A head that starts and
// stalls is still cut as too slow.
TEST_F(HandshakeIdleTest, AConnectionIdleAfterItsHandshakeEndsAsAKeptAliveOneDoes) {
    auto stalled = connect("127.0.0.3", false);
    ASSERT_TRUE(stalled->startTls(backend.certsDir()));
    ASSERT_TRUE(stalled->send(head("GET", "/cities/actualList").substr(0, 20)));

    // The server's first work on the early connection comes after `opened`, the end of its handshake after
    // `handshaking`, 2 s later: its head is due 8 s after that end, so it ends no earlier than 8 s after
    // `handshaking`; a head due 8 s after the first work would end it 2 s sooner. The handshake itself has the
    // 6 s left of its own 8, and what the server spends on it besides.
    const auto opened = Clock::now();
    auto early = connect("127.0.0.2", false);
    std::this_thread::sleep_until(opened + std::chrono::seconds(2));
    const auto handshaking = Clock::now();
    ASSERT_TRUE(early->startTls(backend.certsDir()));
    // Only so that a server that never ends it does not hold the test for ever.
    const std::string received = early->readUntilClosed(300);
    EXPECT_GE(secondsSince(handshaking), 8) << "ended before its head was due";
    EXPECT_TRUE(early->closedByServer());
    EXPECT_EQ(received, "");
    EXPECT_TRUE(early->closedWithCloseNotify());
    EXPECT_TRUE(stalled->closedWithin(300));

    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = text();
    EXPECT_EQ(log.find("closed a connection from 127.0.0.2 that was too slow"), std::string::npos) << log;
    EXPECT_NE(log.find("closed a connection from 127.0.0.3 that was too slow"), std::string::npos) << log;
}

// Connections may hold 1 MiB in memory here, all together. From the first body's start to the last body's
// end, the test makes and sends eight large bodies and takes them up one after the other, which on a loaded
// machine takes longer than a body's usual deadline (60 s): that deadline is not at issue here, and is out
// of the way.
class HeldMemoryTest : public NoQuarantine, public RawClientTest {
protected:
    HeldMemoryTest()
        : RawClientTest(TestBackend::Options{false, {"--held-memory-mib", "1", "--body-seconds", "3600"}}) {
        restore();
    }
};

// Photo uploads whose bodies stop short of their end: what has come of them (24 MiB in all) waits on disk rather
// than in the server's memory, and each is taken whole, byte for byte, once the rest has come.
TEST_F(HeldMemoryTest, BodiesPastTheMemoryBudgetWaitOnDiskAndAreTakenWhole) {
    constexpr std::size_t kPhoto = 3 * 1024 * 1024;
    constexpr std::size_t kHeldBack = 1024;
    const long peakBefore = backend.process().peakMemoryKiB();
    ASSERT_GT(peakBefore, 0);
    std::vector<std::string> pictures, bodies;
    Connections uploads;
    for (int i = 0; i < 8; ++i) {
        std::string picture = "\xFF\xD8\xFF\xE0";
        picture.reserve(kPhoto);
        for (std::size_t k = picture.size(); k < kPhoto; ++k) picture += static_cast<char>((k * 31 + i) % 251);
        bodies.push_back(BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg", picture));
        pictures.push_back(std::move(picture));
        uploads.push_back(connect("127.0.0.2", true));
        ASSERT_TRUE(uploads.back()->send(head("POST", "/cards/imageCreation",
                                              "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                                  "\r\nContent-Length: " + std::to_string(bodies.back().size()) +
                                                  "\r\n") +
                                         bodies.back().substr(0, bodies.back().size() - kHeldBack)))
            << i;
    }
    // Once the server has read all that came, it holds it, not in memory: its peak grows by less than all of it
    // (by its budget and what the connections themselves take).
    ASSERT_TRUE(settles(backend.process().pid()));
    EXPECT_LT(backend.process().peakMemoryKiB() - peakBefore, static_cast<long>(8 * kPhoto / 1024));

    for (std::size_t i = 0; i < uploads.size(); ++i) {
        ASSERT_TRUE(uploads[i]->send(bodies[i].substr(bodies[i].size() - kHeldBack))) << i;
        const std::string reply = uploads[i]->readUntilFound("\"imagePath\"", 30);
        ASSERT_EQ(RawConnection::statusOf(reply), 200) << i << ": " << reply.substr(0, 300);
        const std::size_t path = reply.find("/uploads/");
        ASSERT_NE(path, std::string::npos) << reply;
        const auto stored = client.get(reply.substr(path, reply.find('"', path) - path));
        EXPECT_EQ(stored.status, 200) << i;
        EXPECT_TRUE(stored.body == pictures[i]) << i << ": " << stored.body.size() << " bytes stored";
    }
}

// Few connections for an address, so that the test reaches the limit with a handful; the log is read.
class ConnectionLimitTest : public StandardErrorCapture, public RawClientTest {
protected:
    ConnectionLimitTest() : RawClientTest(TestBackend::Options{false, {"--connections-per-address", "4"}}) {}
};

TEST_F(ConnectionLimitTest, OneConnectionMoreCutsAKeptAliveIdleOneBeforeAHalfSentHead) {
    const std::string request = head("GET", "/cities/actualList");
    auto halfSent = connect("127.0.0.2", true);
    ASSERT_TRUE(halfSent->send(request.substr(0, 30)));
    Connections others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(connect("127.0.0.2", true));
        ASSERT_TRUE(others.back()->send(request.substr(0, 30)));
    }
    // Served last, so that its keep-alive timeout (5 s) is far off when the fifth comes.
    auto idle = connect("127.0.0.2", true);
    ASSERT_TRUE(idle->send(request));
    ASSERT_TRUE(idle->readable(20));
    EXPECT_EQ(RawConnection::statusOf(idle->readUntilClosed(0.2)), 200);

    // The fifth: the kept-alive connection that waits for its next request makes room, although the
    // half-sent head has waited longer. Its handshake is done once it was admitted, and so the cut made.
    auto fifth = connect("127.0.0.2", true);
    ASSERT_TRUE(fifth->send(request));
    ASSERT_TRUE(fifth->readable(20));
    EXPECT_EQ(RawConnection::statusOf(fifth->readUntilClosed(0.2)), 200);
    EXPECT_TRUE(idle->closedWithin(5));
    ASSERT_TRUE(halfSent->send(request.substr(30)));
    ASSERT_TRUE(halfSent->readable(20));
    EXPECT_EQ(RawConnection::statusOf(halfSent->readUntilClosed(1)), 200);
    for (auto& other : others) EXPECT_FALSE(other->closedWithin(0));

    // It was cut to make room, not closed by its keep-alive timeout, which is not logged.
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = text();
    EXPECT_NE(log.find("cut the connection from 127.0.0.2 that waited for its next request"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("cut the connection from 127.0.0.2 that waited longest"), std::string::npos) << log;
}

// Four connections handshaken and idle, none of them served yet: the fifth cuts the one that has waited
// longest for its first request, with TLS's close_notify, and the log says what it waited for.
TEST_F(ConnectionLimitTest, OneConnectionMoreCutsTheOldestIdleOneAfterItsHandshake) {
    Connections idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect("127.0.0.2", true));
        ASSERT_TRUE(idle.back()->handshakeTakenByServer(20)) << i;
    }
    auto fifth = connect("127.0.0.2", true);
    ASSERT_TRUE(fifth->send(head("GET", "/cities/actualList")));
    ASSERT_TRUE(fifth->readable(20));
    EXPECT_EQ(RawConnection::statusOf(fifth->readUntilFound("\r\n\r\n", 20)), 200);
    EXPECT_EQ(idle.front()->readUntilClosed(5), "");
    EXPECT_TRUE(idle.front()->closedByServer());
    EXPECT_TRUE(idle.front()->closedWithCloseNotify());
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->closedWithin(0)) << i;

    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = text();
    EXPECT_NE(log.find("cut the connection from 127.0.0.2 that waited for its first request"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("that waited for its next request"), std::string::npos) << log;
}

class ConnectionChurnTest : public StandardErrorCapture, public RawClientTest {
protected:
    ConnectionChurnTest()
        : RawClientTest(TestBackend::Options{false, {"--connections-per-address", "8", "--head-seconds", "60"}}) {}
};

TEST_F(ConnectionChurnTest, ConnectionsCutForTheLimitAreCountedInALineOrTwo) {
    // Every connection after the eighth makes the address give up one that waits.
    Connections churn;
    for (int i = 0; i < 200; ++i) churn.push_back(connect("127.0.0.2", false));
    // The reception threads admit them in any order: whichever 192 are cut.
    int cut = 0;
    const auto start = Clock::now();
    for (;;) {
        cut = 0;
        for (auto& connection : churn) cut += connection->closedWithin(0);
        if (cut >= 192 || secondsSince(start) > 30) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cut, 192);
    // Lines still counting are written when the server stops.
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::istringstream log(text());
    std::string line;
    int lines = 0, counted = 0;
    while (std::getline(log, line)) {
        if (line.find("127.0.0.2") == std::string::npos) continue;
        ++lines;
        // "... (N more times in ...)" counts N; a line of its own counts one.
        const std::size_t more = line.find(" more times");
        const std::size_t number = line.rfind('(', more);
        counted += more != std::string::npos && number != std::string::npos
                       ? std::atoi(line.c_str() + number + 1)
                       : 1;
    }
    EXPECT_LE(lines, 4);
    EXPECT_EQ(counted, 192);
}

}  // namespace
}  // namespace zdtest
