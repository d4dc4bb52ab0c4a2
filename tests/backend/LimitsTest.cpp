// What the back end does with clients that are idle, slow or send too much: they are cut in time and never
// keep other clients waiting; and the largest wallet the application sends is taken.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "DataStoreLock.h"
#include "RawClientTest.h"
#include "ServerThreads.h"
#include "SlowClients.h"
#include "StandardErrorCapture.h"

namespace zdtest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Connections = std::vector<std::unique_ptr<RawConnection>>;

// Short deadlines, so that the test sees them pass. They are the test's: the fixture's own sign-up goes to
// the server before it has them.
class LimitsTest : public RawClientTest {
protected:
    void SetUp() override {
        RawClientTest::SetUp();
        restartWith({"--connections-per-address", "8", "--head-seconds", "1", "--body-seconds", "2"});
    }
};

// Calls answered without their body: the head keeps the server's usual deadline, so that a handshake slowed by
// a busy machine is not cut, and a body awaited would be answered 408 after two seconds.
class AnsweredWithoutTheBodyTest : public RawClientTest {
protected:
    void SetUp() override {
        RawClientTest::SetUp();
        backend.restart({"--body-seconds", "2"});
    }
};

// Forty connections that never start TLS from one address, heads that never end from another, bodies that
// come slowly from a third.
struct IdleAndSlow {
    Connections idle, slowHeads, slowBodies;

    IdleAndSlow(TestBackend& backend, const std::string& bodyHead, SlowClients* trickle) {
        auto connect = [&](const std::string& from, bool tls) {
            auto connection = std::make_unique<RawConnection>(backend.port(), from);
            EXPECT_TRUE(connection->connected() && (!tls || connection->startTls(backend.certsDir()))) << from;
            return connection;
        };
        for (int i = 0; i < 40; ++i) idle.push_back(connect("127.0.0.2", false));
        for (int i = 0; i < 6; ++i) {
            slowHeads.push_back(connect("127.0.0.3", true));
            EXPECT_TRUE(slowHeads.back()->send("GET /apiZendarox/cities/actualList HTTP/1.1\r\nHost: 127"));
        }
        for (int i = 0; i < 6; ++i) {
            slowBodies.push_back(connect("127.0.0.4", true));
            EXPECT_TRUE(slowBodies.back()->send(bodyHead + "eventType=Open"));
            if (trickle) trickle->addBody(*slowBodies.back());
        }
    }
};

// Waits until the server has ended `count` of the connections (or the test would hang); answers how many it
// ended by then.
int endedOnceAtLeast(Connections& connections, int count) {
    const auto start = Clock::now();
    for (;;) {
        int ended = 0;
        for (auto& connection : connections) ended += connection->closedWithin(0);
        if (ended >= count || secondsSince(start) > 300) return ended;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Idle and slow clients are held here as long as an address's share allows, their deadlines out of the way.
class HeldIdleClientsTest : public RawClientTest {
protected:
    HeldIdleClientsTest()
        : RawClientTest(TestBackend::Options{
              false, {"--connections-per-address", "8", "--head-seconds", "3600", "--body-seconds", "3600"}}) {}
};

TEST_F(HeldIdleClientsTest, IdleAndSlowConnectionsKeepNoOtherClientWaiting) {
    SlowClients trickle;
    IdleAndSlow crowd(backend,
                      head("POST", "/cards/creation",
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000000\r\n"),
                      &trickle);

    // A normal client is served all the while, on connections opened after all those.
    client.setFreshConnections(true);
    for (int i = 0; i < 10; ++i) {
        auto reply = client.apiGet("/cities/actualList");
        EXPECT_EQ(reply.status, 200) << "call " << i << ", curl code " << reply.curlCode;
    }
    // An address holds at most 8 connections: each one more cut the one that waited longest, here before its
    // handshake. The others, and the slow heads and bodies, are still held: no call waited for them to go.
    EXPECT_EQ(endedOnceAtLeast(crowd.idle, 32), 32);
    for (auto& c : crowd.slowHeads) EXPECT_FALSE(c->closedWithin(0));
    trickle.stop();
    for (std::size_t i = 0; i < trickle.size(); ++i) EXPECT_TRUE(trickle.stillHeld(i)) << "body " << i;
}

TEST_F(LimitsTest, IdleAndSlowConnectionsAreCutAtTheirDeadlines) {
    IdleAndSlow crowd(backend,
                      head("POST", "/events/creation",
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n"),
                      nullptr);
    // Whatever is not cut to make room is cut at its deadline: the head's (1 s) and the body's (2 s after its
    // head), the bodies answered that they came too slowly.
    for (auto* group : {&crowd.idle, &crowd.slowHeads}) {
        for (auto& c : *group) EXPECT_TRUE(c->closedWithin(300));
    }
    for (auto& c : crowd.slowBodies) {
        EXPECT_EQ(RawConnection::statusOf(c->readUntilFound("\r\n\r\n", 300)), 408);
        EXPECT_TRUE(c->closedWithin(300));
    }

    // The addresses may connect again once their connections are gone.
    auto again = connect("127.0.0.2", true);
    EXPECT_TRUE(again->send(head("GET", "/cities/actualList")));
    EXPECT_EQ(RawConnection::statusOf(again->readUntilFound("\r\n\r\n", 300)), 200);
}

// The threads of a process that bear a name, held (stopped by ptrace) while the object lives; the process's
// other threads run on.
class HeldThreads {
public:
    HeldThreads(pid_t pid, const std::string& name) {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(tasks, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::ifstream comm(it->path() / "comm");
            std::string threadName;
            std::getline(comm, threadName);
            if (threadName != name) continue;
            const pid_t tid = std::stoi(it->path().filename().string());
            int status = 0;
            if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) continue;
            held_.push_back(tid);
            if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || ::waitpid(tid, &status, __WALL) != tid ||
                !WIFSTOPPED(status))
                failed_ = true;
        }
    }
    HeldThreads(const HeldThreads&) = delete;
    HeldThreads& operator=(const HeldThreads&) = delete;
    ~HeldThreads() {
        for (pid_t tid : held_) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    // How many are held.
    std::size_t count() const { return failed_ ? 0 : held_.size(); }

private:
    std::vector<pid_t> held_;
    bool failed_ = false;
};

// What a client sent in time is read before its connection is judged, however late the server gets to it:
// here the server is held past the deadline while the rest of the request comes, either whole (stopped) or
// only its reception threads, which leaves the deadlines running while the request waits for them. A round is
// judged when the test's own clock shows that the rest was sent before the deadline could have passed: the
// deadline starts no earlier than the test's first step towards it (the handshake, or the request for a body).
// On a machine too busy for that, the round shows nothing and is said so.
TEST_F(LimitsTest, WhatCameInTimeIsReadBeforeTheConnectionIsJudged) {
    backend.restart({"--connections-per-address", "8", "--head-seconds", "3", "--body-seconds", "4"});
    const std::string form = BackendClient::formEncode(anonymousDeviceForm());
    const std::string signUp = head("POST", "/users/anonymousAuthentication",
                                    "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\n"
                                    "Content-Length: " + std::to_string(form.size()) + "\r\n");
    const std::string get = head("GET", "/cities/actualList");
    struct Case {
        const char* what;
        std::string before;  // sent while the server runs
        std::string held;    // sent while it is held
        double deadline;     // the head's (3 s, from the end of the handshake) or the body's (4 s, from its request)
    } cases[] = {
        {"a whole head on a connection just through its handshake", "", get, 3},
        {"the end of a head", get.substr(0, 20), get.substr(20), 3},
        {"the body of a request set aside", signUp, form, 4},
    };
    int judged = 0;
    for (const bool wholeServer : {true, false}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (wholeServer ? ", the server held" : ", its reception held");
            auto started = Clock::now();
            auto connection = connect("127.0.0.5", true);
            ASSERT_TRUE(connection->handshakeTakenByServer(20)) << what;
            if (!c.before.empty()) {
                if (c.before == signUp) started = Clock::now();
                ASSERT_TRUE(connection->send(c.before)) << what;
                // The request waits for its body once its worker has said so.
                if (c.before == signUp) {
                    EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 300)), 100) << what;
                }
            }
            // Held once it has gone on to wait for the rest (a thread still at work on what came would read the
            // rest on), and only once every thread of it has stopped.
            const pid_t server = backend.process().pid();
            ASSERT_TRUE(settles(server)) << what;
            bool held = false;
            std::optional<HeldThreads> reception;
            if (wholeServer) {
                ASSERT_EQ(::kill(server, SIGSTOP), 0);
                int status = 0;
                held = ::waitpid(server, &status, WUNTRACED) == server && WIFSTOPPED(status);
            } else {
                reception.emplace(server, "reception");
                held = reception->count() > 0;
            }
            const bool sent = held && connection->send(c.held);
            const double sentAfter = secondsSince(started);
            // Held past the deadline, however late it started.
            std::this_thread::sleep_for(std::chrono::duration<double>(c.deadline - sentAfter + 0.5));
            // Resumed before anything is checked: a server left stopped would never end.
            if (wholeServer) {
                ASSERT_EQ(::kill(server, SIGCONT), 0);
            }
            reception.reset();
            ASSERT_TRUE(held) << what;
            EXPECT_TRUE(sent) << what;
            // The request handled again once its body came says Continue again first.
            const int status = RawConnection::statusOf(afterInterimReplies(readFinalReply(*connection)));
            if (sentAfter < c.deadline) {
                ++judged;
                EXPECT_EQ(status, 200) << what;
            } else {
                std::printf("[ note     ] %s: not judged, its rest sent %.1f s after the first step\n", what.c_str(),
                            sentAfter);
            }
        }
    }
    if (judged == 0) GTEST_SKIP() << "the machine was too busy to send any rest before its deadline";
}

// Idle connections, before or after their TLS handshake, are many and not cut for their time while the test
// runs, however long it takes.
class IdleClientTest : public RawClientTest {
protected:
    IdleClientTest() : RawClientTest(TestBackend::Options{false, {"--head-seconds", "3600"}}) {}
};

TEST_F(IdleClientTest, IdleConnectionsKeepNoNewConnectionWaiting) {
    struct Case {
        const char* what;
        std::vector<std::string> addresses;
        int perAddress;
    } cases[] = {
        {"as many as an address may hold, from the measured client's address", {"127.0.0.1"}, 32},
        {"more than there are workers, from ten other addresses",
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9",
          "127.0.0.10", "127.0.0.11"},
         20},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < c.perAddress; ++i)
            for (const auto& address : c.addresses) idle.push_back(connect(address, i % 4 == 3));

        // A connection opened after them is served (a stall would last until they are cut).
        expectServed("127.0.0.1", c.what);

        // They were held all the while: at most the one that waited longest made room for the new one. The
        // fixture's own kept-alive connection from the measured address counts too; while its worker has not yet
        // handed it back to wait for a request, it cannot make room, and one more idle connection does.
        const int heldBefore = c.addresses.front() == "127.0.0.1" ? 1 : 0;
        int open = 0;
        for (auto& connection : idle) open += !connection->closedWithin(0);
        EXPECT_GE(open, static_cast<int>(idle.size()) - 1 - heldBefore) << c.what;
    }
}

TEST_F(RawClientTest, ARequestHeadOver64KiBIsCutWithoutWaitingForItsEnd) {
    struct Case {
        const char* what;
        int fields;  // of 4 KiB each
        bool served;
    } cases[] = {{"a long head", 14, true}, {"a head too long", 17, false}};
    for (const auto& c : cases) {
        std::string fields;
        for (int i = 0; i < c.fields; ++i)
            fields += "X-Padding-" + std::to_string(i) + ": " + std::string(4096, 'p') + "\r\n";
        auto connection = connect("127.0.0.1", true);
        // The head of the long one never ends.
        const std::string request = head("GET", "/cities/actualList", fields);
        ASSERT_TRUE(connection->send(c.served ? request : request.substr(0, request.size() - 2))) << c.what;
        // The cut must come well before the head's deadline (10 s); a reply may take its time.
        if (c.served) {
            ASSERT_TRUE(connection->readable(20)) << c.what;
        }
        std::string reply = connection->readUntilClosed(2);
        if (c.served) {
            EXPECT_EQ(RawConnection::statusOf(reply), 200) << c.what;
        } else {
            EXPECT_TRUE(connection->closedByServer()) << c.what << ": " << reply.substr(0, 200);
        }
    }
}

// An address has one worker at a time, and a request head is due within 3 s of its handshake here; set after
// the fixture's own sign-up, as LimitsTest does.
class BusyWorkersTest : public RawClientTest {
protected:
    static constexpr double kHeadSeconds = 3;
    void SetUp() override {
        RawClientTest::SetUp();
        restartWith({"--head-seconds", "3", "--workers-per-address", "1"});
    }
};

TEST_F(BusyWorkersTest, ARequestWhoseHeadCameInTimeWaitsForAWorkerWithoutBeingCut) {
    // The handshakes are done before the store is locked: the holder's call waits at most 5 s for it. The
    // waiting connection's head is due from the end of its handshake, by the test's clock no earlier than here.
    auto holderConnection = connect("127.0.0.2", true);
    auto waiting = connect("127.0.0.2", true);
    const auto handshaken = Clock::now();
    DataStoreLock lock(backend.dataDir());
    ASSERT_TRUE(lock.locked());
    // A call that waits for the data store holds the one worker the address may have; it says so (100
    // Continue) before the next request comes, which then surely finds no worker of its address free.
    auto holder = holdWorker(std::move(holderConnection));
    ASSERT_TRUE(waiting->send(head("GET", "/cities/actualList")));
    // A machine too slow for the test's own steps to keep the head in time shows nothing either way.
    if (secondsSince(handshaken) >= kHeadSeconds)
        GTEST_SKIP() << "not judged: the test's own steps took " << secondsSince(handshaken)
                     << " s, and the head was sent after it was due";
    // It waits past the head's deadline, without being cut.
    EXPECT_FALSE(waiting->readable(kHeadSeconds + 0.5 - secondsSince(handshaken)));
    lock.release();
    EXPECT_EQ(RawConnection::statusOf(readFinalReply(*holder)), 200);
    EXPECT_EQ(RawConnection::statusOf(readFinalReply(*waiting)), 200);
}

TEST_F(LimitsTest, ABodyNotWholeByItsDeadlineIsAnswered408) {
    struct Case {
        const char* what;
        std::size_t declared;
        std::size_t sent;
    } cases[] = {
        {"a short body", 1000, 100},
        {"a long body, more than 64 KiB of it sent at once", 1000000, 100 * 1024},
    };
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (const auto& c : cases) {
        connections.push_back(connect("127.0.0.1", true));
        // A card list may be that long.
        ASSERT_TRUE(connections.back()->send(head("POST", "/cards/creation",
                                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                                  "Content-Length: " +
                                                      std::to_string(c.declared) + "\r\n") +
                                             "eventType=Open&padding=" + std::string(c.sent - 23, 'p')))
            << c.what;
    }
    // Each is answered that it came too slowly, and its connection ends.
    for (std::size_t i = 0; i < connections.size(); ++i) {
        std::string reply = connections[i]->readUntilFound("\r\n\r\n", 300);
        EXPECT_EQ(RawConnection::statusOf(reply), 408) << cases[i].what << ": " << reply.substr(0, 200);
        EXPECT_TRUE(connections[i]->closedWithin(300)) << cases[i].what;
    }
}

TEST_F(RawClientTest, ARequestThatFollowsAReplyInPiecesIsServedWhole) {
    auto connection = connect("127.0.0.1", true);
    const std::string next = head("GET", "/offerCategories/actualList");
    // The start of the next head comes with the first request, the rest after its reply.
    ASSERT_TRUE(connection->send(head("GET", "/cities/actualList") + next.substr(0, 20)));
    ASSERT_TRUE(connection->readable(5));
    std::string first = connection->readUntilClosed(0.5);
    EXPECT_EQ(RawConnection::statusOf(first), 200);
    EXPECT_NE(first.find("\"cities\""), std::string::npos);
    ASSERT_TRUE(connection->send(next.substr(20)));
    ASSERT_TRUE(connection->readable(20));
    std::string second = connection->readUntilClosed(0.5);
    EXPECT_EQ(RawConnection::statusOf(second), 200) << second.substr(0, 200);
    EXPECT_NE(second.find("\"categories\""), std::string::npos) << second.substr(0, 200);
}

TEST_F(AnsweredWithoutTheBodyTest, ABodyOfNeitherLengthNorChunksIsEmptyAndAnsweredAtOnce) {
    for (const std::string& path : {std::string("/users/anonymousAuthentication"), std::string("/events/creation")}) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(head("POST", path)));
        std::string reply = readWholeReply(*connection);
        // The fields these calls need are missing: that is what the empty body tells. (A body awaited would be
        // answered 408 at its deadline.)
        EXPECT_EQ(RawConnection::statusOf(reply), 422) << path << ": " << reply.substr(0, 200);
        // The connection stays usable for the next request.
        ASSERT_TRUE(connection->send(head("GET", "/cities/actualList")));
        EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 300)), 200) << path;
    }
}

TEST_F(AnsweredWithoutTheBodyTest, BodiesOverTheLimitAreRefusedWithoutBeingReadAndTheConnectionEnds) {
    struct Case {
        const char* what;
        std::string path;
        std::string fields;
    } cases[] = {
        {"declared form over the limit", "/cards/creation",
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 20000000000\r\n"},
        {"declared photo over the limit", "/cards/imageCreation",
         "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 20000000\r\n"},
        {"declared body for no call", "/no/such/call", "Content-Length: 5000\r\n"},
    };
    for (const auto& c : cases) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(head("POST", c.path, c.fields)));
        // Nothing of the body is sent: the answer must not wait for it (one that waited would be 408, at the
        // body's deadline).
        std::string reply = connection->readUntilFound("\r\n\r\n", 300);
        EXPECT_EQ(RawConnection::statusOf(reply), c.path == "/no/such/call" ? 404 : 413) << c.what;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(connection->closedWithin(300)) << c.what;
    }
}

TEST_F(RawClientTest, ABodyWhoseEndIsInDoubtIsRefusedAndTheConnectionEnds) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string body = "eventType=Open";
    const std::string chunks = "e\r\n" + body + "\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string fields;
        std::string body;
        int status;  // 422: read as usual (the event lacks its fields)
    } cases[] = {
        {"a length beside chunks", "Content-Length: 14\r\nTransfer-Encoding: chunked\r\n", chunks, 400},
        {"chunks beside a length", "Transfer-Encoding: chunked\r\nContent-Length: 4\r\n", chunks, 400},
        {"two different lengths", "Content-Length: 14\r\nContent-Length: 4\r\n", body, 400},
        {"a coding before the chunks", "Transfer-Encoding: gzip, chunked\r\n", chunks, 400},
        {"the same length twice", "Content-Length: 14\r\nContent-Length: 14\r\n", body, 422},
        {"chunks alone", "Transfer-Encoding: chunked\r\n", chunks, 422},
    };
    for (const auto& c : cases) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(head("POST", "/events/creation", form + c.fields) + c.body)) << c.what;
        ASSERT_TRUE(connection->readable(20)) << c.what;
        std::string reply = connection->readUntilClosed(0.5);
        EXPECT_EQ(RawConnection::statusOf(reply), c.status) << c.what << ": " << reply.substr(0, 200);
        if (c.status == 400) {
            EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
            EXPECT_TRUE(connection->closedByServer()) << c.what;
        }
    }
}

// With the usual deadlines: sending the limit's worth takes a while under the sanitizers.
TEST_F(RawClientTest, AChunkedBodyIsReadOnlyUpToTheLimit) {
    auto connection = connect("127.0.0.1", true);
    ASSERT_TRUE(connection->send(head("POST", "/cards/creation",
                                      "Content-Type: application/x-www-form-urlencoded\r\n"
                                      "Transfer-Encoding: chunked\r\n")));
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    // Until the server answers or stops taking them, however long the limit's worth takes to send; a server
    // that took on far past the limit is caught by the count.
    std::size_t sent = 0;
    while (sent < 300u * 1024 * 1024 && !connection->readable(0)) {
        if (!connection->send(chunk)) break;
        sent += 0x100000;
    }
    std::string reply = readFinalReply(*connection);
    EXPECT_EQ(RawConnection::statusOf(reply), 413) << reply.substr(0, 200);
    EXPECT_LT(sent, 100u * 1024 * 1024) << "the client could send on long after the limit";
}

// With the usual deadlines, as above.
TEST_F(RawClientTest, BodiesACallCannotUseAreNotReadToTheirEnd) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::string path;
        std::string type;
        std::string start;  // the body's first bytes; then 'a's, in chunks or not
        bool chunked;
        int status;
    } cases[] = {
        {"a photo upload of another type", "/cards/imageCreation", "application/octet-stream", "", true, 415},
        {"multipart that never reaches its first boundary", "/cards/imageCreation",
         "multipart/form-data; boundary=Asrf456BGe4h", "", true, 413},
        {"a chunk size line that never ends", "/cards/creation", "application/x-www-form-urlencoded", "5;", false,
         413},
    };
    const std::string chunk = "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
    const std::string plain(kMiB, 'a');
    for (const auto& c : cases) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(
            head("POST", c.path, "Content-Type: " + c.type + "\r\nTransfer-Encoding: chunked\r\n") + c.start));
        // Until the server answers or stops taking them, however long that takes; the count catches a server
        // that took on far past the limit.
        std::size_t sent = 0;
        while (sent < 64 * kMiB && !connection->readable(0)) {
            if (!connection->send(c.chunked ? chunk : plain)) break;
            sent += kMiB;
        }
        std::string reply = readFinalReply(*connection);
        EXPECT_EQ(RawConnection::statusOf(reply), c.status) << c.what << ": " << reply.substr(0, 200);
        // The largest body any call takes is 20 MiB.
        EXPECT_LT(sent, 40 * kMiB) << c.what << ": the client could send on long after the limit";
    }
}

TEST_F(RawClientTest, ABodyWithAMethodNoCallTakesOneWithIsRefusedUnread) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string chunk = "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
    for (const std::string method : {"PRI", "GET", "OPTIONS"}) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(head(method, "/cities/actualList", "Transfer-Encoding: chunked\r\n"))) << method;
        // As above.
        std::size_t sent = 0;
        while (sent < 32 * kMiB && !connection->readable(0)) {
            if (!connection->send(chunk)) break;
            sent += kMiB;
        }
        std::string reply = readFinalReply(*connection);
        EXPECT_EQ(RawConnection::statusOf(reply), 413) << method << ": " << reply.substr(0, 200);
        // Only so that a server that keeps it open does not hold the test for ever.
        EXPECT_TRUE(connection->closedWithin(300)) << method;
        EXPECT_LT(sent, 16 * kMiB) << method << ": the client could send on after the head";
    }
}

TEST_F(RawClientTest, TheMediaListenerRefusesEveryBodyUnreadAndItsMemoryStaysFlat) {
    const long peakBefore = backend.process().peakMemoryKiB();
    ASSERT_GT(peakBefore, 0);
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        std::string head;
        bool chunked;
        std::size_t bodyBytes;  // what the client would send
    } cases[] = {
        {"chunks of a post", "POST /uploads/new.jpg HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", true, 128 * kMiB},
        {"a declared put", "PUT /images/new.png HTTP/1.1\r\nContent-Length: 16777216\r\n", false, 16 * kMiB},
        {"chunks after a get", "GET /images/brand-green-basket.png HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", true,
         16 * kMiB},
    };
    const std::string chunk = "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
    const std::string plain(kMiB, 'a');
    for (const auto& c : cases) {
        RawConnection connection(backend.mediaPort());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.startTls(backend.certsDir()));
        ASSERT_TRUE(connection.send(c.head + "Host: 127.0.0.1\r\n\r\n")) << c.what;
        std::size_t sent = 0;
        const auto start = Clock::now();
        while (sent < c.bodyBytes && !connection.readable(0) && secondsSince(start) < 30) {
            if (!connection.send(c.chunked ? chunk : plain)) break;
            sent += kMiB;
        }
        std::string reply = connection.readUntilClosed(3);
        EXPECT_EQ(RawConnection::statusOf(reply), 413) << c.what << ": " << reply.substr(0, 200);
        EXPECT_TRUE(connection.closedByServer()) << c.what;
        // What the connection's buffers take before the client notices the reply.
        EXPECT_LT(sent, 16 * kMiB) << c.what << ": the client could send on after the head";
    }
    // Read from outside the server: its peak resident memory.
    EXPECT_LT(backend.process().peakMemoryKiB() - peakBefore, 32 * 1024);
}

// The server's descriptors, lowered here so that clients reach their limit with a handful of connections; the
// log is read.
class DescriptorLimitTest : public StandardErrorCapture, public ::testing::Test {
protected:
    static constexpr rlim_t kDescriptors = 96;

    // The server's limit on its descriptors as it stands ("Max open files": soft, hard).
    static std::pair<std::string, std::string> limitOf(pid_t pid) {
        std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
        std::string line, soft, hard;
        while (std::getline(limits, line))
            if (line.rfind("Max open files", 0) == 0) std::istringstream(line.substr(14)) >> soft >> hard;
        return {soft, hard};
    }
    static std::size_t descriptorsOf(pid_t pid) {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            ++count;
        return count;
    }
};

TEST_F(DescriptorLimitTest, TheServerTakesAllTheDescriptorsTheSystemAllowsItAtStart) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max == RLIM_INFINITY || own.rlim_max <= kDescriptors) GTEST_SKIP() << "no lower limit to start with";
    // The server inherits the test's limits: a low one, below what the system allows.
    const rlimit low{kDescriptors, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TestBackend backend;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    const auto [soft, hard] = limitOf(backend.process().pid());
    EXPECT_EQ(soft, std::to_string(own.rlim_max));
    EXPECT_EQ(hard, std::to_string(own.rlim_max));
}

// Connections that never start their handshake hold every descriptor, from many addresses within their
// share: each new client makes room by cutting the oldest of them, so that calls are served all the while,
// and the cuts of all those addresses are told in a line or two.
TEST_F(DescriptorLimitTest, ConnectionsStillInTheirHandshakeMakeRoomForNewClients) {
    // Only the cuts for room end them while the test runs, however long.
    TestBackend backend(TestBackend::Options{false, {"--head-seconds", "3600"}});
    auto client = backend.client();
    const TestBackend::Device device = backend.registerDevice(client);
    const pid_t server = backend.process().pid();
    const rlimit limit{kDescriptors, kDescriptors};
    ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, &limit, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 120; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(backend.port(), "127.0.0." + std::to_string(10 + i % 40)));
        ASSERT_TRUE(crowd.back()->connected()) << i;
    }
    for (int i = 0; i < 10; ++i) {
        RawConnection call(backend.port(), "127.0.0.7");
        ASSERT_TRUE(call.startTls(backend.certsDir())) << "call " << i;
        ASSERT_TRUE(call.send("GET /apiZendarox/cities/actualList HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Authorization: Bearer " + device.token + "\r\n\r\n"));
        ASSERT_TRUE(call.readable(20)) << "call " << i;
        EXPECT_EQ(RawConnection::statusOf(call.readUntilFound("\r\n\r\n", 20)), 200) << "call " << i;
    }
    // Each call found every descriptor in use and made room: the cuts went to the oldest, in the order they
    // came (every connection cut came before every one still open), from many addresses. A connection the
    // server has cut is seen closed at once.
    std::set<int> cutFrom;
    std::string order;
    for (int i = 0; i < 120; ++i) {
        const bool cut = crowd[static_cast<std::size_t>(i)]->closedWithin(0);
        order += cut ? 'x' : '.';
        if (cut) cutFrom.insert(i % 40);
    }
    EXPECT_EQ(order.find('x', order.find('.')), std::string::npos) << "cut (x) and open (.), oldest first: " << order;
    EXPECT_GE(cutFrom.size(), 10u) << order;
    const double seconds = secondsSince(start);

    // Stopped with descriptors to spare: the undefined-behaviour checks of the sanitized build need some.
    crowd.clear();
    const auto cleared = std::chrono::steady_clock::now();
    while (descriptorsOf(server) >= kDescriptors - 16 && secondsSince(cleared) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The first line, then a count for each 10 s.
    std::istringstream log(text());
    std::string line;
    int lines = 0;
    while (std::getline(log, line))
        lines += line.find("every descriptor the server may have (96) is in use") != std::string::npos;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2 + static_cast<int>(seconds / 10)) << text();
}

// When no connection is still in its handshake, a new client past the limit is closed at once.
TEST_F(DescriptorLimitTest, ANewClientPastTheLimitIsClosedAtOnceWhenNoneIsInItsHandshakeAndTheServerGoesOn) {
    // Idle after their handshake, they are not cut for their deadline while the test runs, however long.
    TestBackend backend(TestBackend::Options{false, {"--head-seconds", "3600"}});
    const pid_t server = backend.process().pid();
    const rlimit limit{kDescriptors, kDescriptors};
    ASSERT_EQ(::prlimit(server, RLIMIT_NOFILE, &limit, nullptr), 0);
    // Connections through their handshake, from five addresses within their share, until one more is closed.
    std::vector<std::unique_ptr<RawConnection>> crowd;
    bool full = false;
    for (int i = 0; i < 120 && !full; ++i) {
        auto connection = std::make_unique<RawConnection>(backend.port(), "127.0.0." + std::to_string(2 + i % 5));
        ASSERT_TRUE(connection->connected()) << i;
        full = !connection->startTls(backend.certsDir());
        if (!full) {
            ASSERT_TRUE(connection->handshakeTakenByServer(20)) << i;
            crowd.push_back(std::move(connection));
        }
    }
    ASSERT_TRUE(full);
    auto late = std::make_unique<RawConnection>(backend.port(), "127.0.0.7");
    ASSERT_TRUE(late->connected());
    // It learns at once, instead of waiting for a descriptor; none of the crowd is cut for it.
    EXPECT_TRUE(late->closedWithin(5));
    for (auto& connection : crowd) EXPECT_FALSE(connection->closedWithin(0));

    // Once the crowd is gone, clients are served again.
    crowd.clear();
    const auto start = std::chrono::steady_clock::now();
    while (descriptorsOf(server) >= kDescriptors - 16 && secondsSince(start) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto again = std::make_unique<RawConnection>(backend.port(), "127.0.0.7");
    ASSERT_TRUE(again->startTls(backend.certsDir()));
    ASSERT_TRUE(again->send("GET /images/brand-green-basket.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(again->readable(20));
    EXPECT_EQ(RawConnection::statusOf(again->readUntilClosed(1)), 200);

    const int status = backend.process().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = text();
    EXPECT_NE(log.find(" at once: every descriptor the server may have (96) is in use"), std::string::npos) << log;
    EXPECT_EQ(log.find("still in its handshake"), std::string::npos) << log;
}

// The largest wallet, every card naming two photos the server keeps, comes in one form (past the 2 MiB that
// forms were once held to, which took some 1,900 such cards) and is taken whole; the test writes its form as
// text, each card's encoding made once. One card more than the wallet holds is refused for what it is, not for
// its size.
TEST_F(BackendTest, TheLargestWalletIsTaken) {
    std::string photos[2];
    for (int i = 0; i < 2; ++i) {
        const BackendReply uploaded =
            client.send("POST", "/apiZendarox/cards/imageCreation",
                        BackendClient::multipartBody("Boundary-7A", "cardImage", "photo.jpg", "image/jpeg", jpegOfSize(4096, i)),
                        "multipart/form-data; boundary=Boundary-7A");
        ASSERT_EQ(uploaded.status, 200) << uploaded.body;
        photos[i] = uploaded.json().value("imagePath", "");
    }
    json card = cardDictionary("", "Карта", "green-basket", 60);
    card.erase("hash");
    card["faceSidePhoto"] = photos[0];
    card["backSidePhoto"] = photos[1];
    const std::string rest = BackendClient::percentEncode("\"," + card.dump().substr(1));
    auto form = [&](std::size_t count, bool whole) {
        std::string cards = BackendClient::percentEncode("[");
        for (std::size_t i = 0; i < count; ++i)
            cards += BackendClient::percentEncode(std::string(i ? "," : "") + "{\"hash\":\"card-" + std::to_string(i) +
                                                  "-5F1D3C2A-8E0B-4D7A-9B61-2C4E8A0F7D13" + (whole ? "" : "\"}")) +
                     (whole ? rest : "");
        return "deviceHash=" + BackendClient::percentEncode(device.deviceHash) + "&cards=" + cards +
               BackendClient::percentEncode("]");
    };
    const std::string wallet = form(5000, true);
    ASSERT_GT(wallet.size(), 2u * 1024 * 1024);
    const BackendReply reply = client.send("POST", "/apiZendarox/cards/creation", wallet, "application/x-www-form-urlencoded");
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    client.setAcceptEncoding("");
    const BackendReply list = client.apiPost("/cards/actualList", {{"deviceHash", device.deviceHash}});
    ASSERT_EQ(list.status, 200);
    std::size_t listed = 0;
    for (std::size_t at = list.body.find("\"hash\":"); at != std::string::npos; at = list.body.find("\"hash\":", at + 1))
        ++listed;
    EXPECT_EQ(listed, 5000u);

    // Cards of a hash alone, one more than the wallet holds.
    EXPECT_EQ(client.send("POST", "/apiZendarox/cards/creation", form(5001, false), "application/x-www-form-urlencoded").status,
              422);
}

// Routes are matched by regular expressions whose matcher recurses once a character: a path up to the server's
// limit reaches its route (which refuses the call without a token, 422), a longer one is refused 414 before any
// route sees it, and the server goes on.
TEST_F(RawClientTest, ARequestPathPastTheLimitIsRefusedBeforeAnyRouteReadsIt) {
    struct Case {
        std::size_t length;  // of the card identifier in the path
        int status;
    } cases[] = {{8000, 422}, {9000, 414}, {60000, 414}};
    for (const auto& c : cases) {
        auto connection = connect("127.0.0.1", true);
        ASSERT_TRUE(connection->send(head("POST", "/cards/" + std::string(c.length, '7') + "/visited",
                                          "Content-Length: 0\r\n")))
            << c.length;
        EXPECT_EQ(RawConnection::statusOf(connection->readUntilFound("\r\n\r\n", 300)), c.status) << c.length;
    }
    expectServed("127.0.0.1", "a call after the long paths");
}

}  // namespace
}  // namespace zdtest
