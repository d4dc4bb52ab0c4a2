// Clients that send their bodies or read their replies slowly, that crowd the workers from a few addresses,
// or that open connection after connection: each is held to its own share and its deadlines, and no other
// client waits for it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "RawClientTest.h"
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

TEST_F(RawClientTest, SlowBodiesAndSlowReadersOfFourAddressesEachKeepNoOtherAddressWaiting) {
    const std::string photo = uploadLargePhoto(client, 2 * 1024 * 1024);
    Connections slow;
    // As many connections as each address may hold: bodies that come a byte at a time from four addresses,
    // clients that never read their replies (a 4 KiB receive buffer) from four others.
    for (int address = 2; address < 6; ++address)
        for (int i = 0; i < 32; ++i) {
            slow.push_back(connect("127.0.0." + std::to_string(address), true));
            EXPECT_TRUE(slow.back()->send(slowSignUp(100000)));
        }
    for (int address = 6; address < 10; ++address)
        for (int i = 0; i < 32; ++i) {
            slow.push_back(connect("127.0.0." + std::to_string(address), true, 4096));
            EXPECT_TRUE(slow.back()->send(pipelinedGets(photo, 4)));
        }

    const auto start = Clock::now();
    auto fresh = connect("127.0.0.10", true);
    ASSERT_TRUE(fresh->send(head("GET", "/cities/actualList")));
    EXPECT_TRUE(fresh->readable(20));
    const double waited = secondsSince(start);
    EXPECT_EQ(RawConnection::statusOf(fresh->readUntilClosed(0.2)), 200);
    EXPECT_LT(waited, 3.0);
}

TEST_F(RawClientTest, SlowBodiesFromTheApplicationsOwnAddressKeepNoNewCallOfItWaiting) {
    Connections slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(connect("127.0.0.1", true));
        EXPECT_TRUE(slow.back()->send(slowSignUp(100000)));
    }
    // The application's next call, on a connection of its own.
    client.setFreshConnections(true);
    const auto start = Clock::now();
    auto reply = client.apiGet("/cities/actualList");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_LT(secondsSince(start), 3.0);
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

// With the usual limits: the first 5 s of a body may come at any pace, then 1 KiB/s on average.
TEST_F(RawClientTest, ABodySlowerThanTheMinimumRateIsAnswered408) {
    struct Case {
        const char* what;
        std::size_t length;     // declared
        std::size_t perStep;    // bytes sent every quarter of a second
        int status;
    } cases[] = {
        {"a byte now and then", 100000, 0, 408},
        {"2 KiB a second", 16 * 1024, 512, 422},  // read whole: the sign-up fields are missing
    };
    Connections connections;
    std::vector<std::size_t> sent;
    for (const auto& c : cases) {
        connections.push_back(connect("127.0.0.1", true));
        ASSERT_TRUE(connections.back()->send(slowSignUp(c.length))) << c.what;
        sent.push_back(std::string("deviceNumber=").size());
    }
    std::vector<std::string> replies(std::size(cases));
    std::vector<double> answeredAfter(std::size(cases), -1);
    const auto start = Clock::now();
    for (int step = 0; secondsSince(start) < 20; ++step) {
        bool open = false;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (answeredAfter[i] >= 0) continue;
            if (connections[i]->readable(0)) {
                replies[i] = connections[i]->readUntilClosed(1);
                answeredAfter[i] = secondsSince(start);
                continue;
            }
            open = true;
            const std::size_t left = cases[i].length - sent[i];
            const std::size_t bytes = std::min(left, cases[i].perStep ? cases[i].perStep : (step % 2 ? 0u : 1u));
            if (bytes > 0 && connections[i]->send(std::string(bytes, 'a'))) sent[i] += bytes;
        }
        if (!open) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(RawConnection::statusOf(replies[i]), cases[i].status)
            << cases[i].what << " after " << answeredAfter[i] << " s: " << replies[i].substr(0, 200);
    }
    // Cut after the first 5 s, long before the body's own deadline (60 s).
    EXPECT_LT(answeredAfter[0], 15.0);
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

// A request may wait a second for a worker here.
class QueueDeadlineTest : public RawClientTest {
protected:
    QueueDeadlineTest() : RawClientTest(TestBackend::Options{false, {"--queue-seconds", "1"}}) {}
};

TEST_F(QueueDeadlineTest, ARequestOverItsAddressShareWaitsForAWorkerOnlySoLong) {
    const std::string photo = uploadLargePhoto(client, 2 * 1024 * 1024);
    // Eight readers that take nothing hold all the workers one address may have.
    Connections readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(connect("127.0.0.2", true, 4096));
        ASSERT_TRUE(readers.back()->send(pipelinedGets(photo, 4)));
    }
    auto waiting = connect("127.0.0.2", true);
    ASSERT_TRUE(waiting->send(head("GET", "/cities/actualList")));
    // Another address is served all the while.
    auto other = connect("127.0.0.3", true);
    ASSERT_TRUE(other->send(head("GET", "/cities/actualList")));
    ASSERT_TRUE(other->readable(20));
    EXPECT_EQ(RawConnection::statusOf(other->readUntilClosed(1)), 200);

    const std::string reply = waiting->readUntilClosed(10);
    EXPECT_TRUE(waiting->closedByServer());
    EXPECT_EQ(reply, "") << reply.substr(0, 200);
}

// A body must be whole within 8 s here.
class QueuedBodyTest : public RawClientTest {
protected:
    QueuedBodyTest() : RawClientTest(TestBackend::Options{false, {"--body-seconds", "8"}}) {}
};

// A body awaited without a worker comes while every worker its address may have is taken: the time it then
// waits for one is no fault of the client's, and the rest of the body, sent once a worker reads it, is taken.
TEST_F(QueuedBodyTest, TheWaitForAWorkerDoesNotCountAgainstTheBodysDeadline) {
    const std::string photo = uploadLargePhoto(client, 2 * 1024 * 1024);
    const std::string body = BackendClient::multipartBody(kBoundary, "cardImage", "photo.jpg", "image/jpeg",
                                                          "\xFF\xD8\xFF\xE0" + std::string(100 * 1024, '\0'));
    auto upload = connect("127.0.0.2", true);
    // Less than what is awaited without a worker: the request is set aside until more has come.
    ASSERT_TRUE(upload->send(head("POST", "/cards/imageCreation",
                                  "Content-Type: multipart/form-data; boundary=" + kBoundary +
                                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                             body.substr(0, 32 * 1024)));
    // Eight readers that take nothing hold all the workers of the address, each once its reply has begun.
    Connections readers;
    for (int i = 0; i < 8; ++i) {
        readers.push_back(connect("127.0.0.2", true, 4096));
        ASSERT_TRUE(readers.back()->send(pipelinedGets(photo, 4)));
        ASSERT_TRUE(readers.back()->readable(20)) << i;
    }
    // Enough to be read by a worker: the request waits for one, longer than the body's deadline.
    ASSERT_TRUE(upload->send(body.substr(32 * 1024, 40 * 1024)));
    std::this_thread::sleep_for(std::chrono::seconds(9));
    readers.clear();
    // A worker reads what has come and waits for the rest.
    EXPECT_FALSE(upload->readable(1)) << upload->readUntilClosed(0.2).substr(0, 200);
    ASSERT_TRUE(upload->send(body.substr(72 * 1024)));
    ASSERT_TRUE(upload->readable(20));
    const std::string reply = upload->readUntilClosed(1);
    EXPECT_EQ(RawConnection::statusOf(reply), 200) << reply.substr(0, 200);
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
