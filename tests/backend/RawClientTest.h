#pragma once
// A back end whose connections the test drives byte by byte (RawConnection), from any loopback address.
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "BackendTestSupport.h"
#include "RawConnection.h"

namespace zdtest {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What follows the interim replies (100 Continue) at the start of what a client received.
inline std::string afterInterimReplies(std::string received) {
    while (RawConnection::statusOf(received) == 100 && received.find("\r\n\r\n") != std::string::npos)
        received.erase(0, received.find("\r\n\r\n") + 4);
    return received;
}

// Reads until the head of a final reply has come, past any interim replies, the server ends the stream, or
// `seconds` have passed (only so that a server that never answers does not hold the test for ever); answers
// all that came.
inline std::string readFinalReply(RawConnection& connection, double seconds = 300) {
    const auto start = std::chrono::steady_clock::now();
    std::string received;
    for (;;) {
        const std::string rest = afterInterimReplies(received);
        if (rest.find("\r\n\r\n") != std::string::npos) return received;
        const double left = seconds - secondsSince(start);
        const std::string more = left > 0 ? connection.readUntilFound("\r\n\r\n", left) : std::string();
        if (more.empty()) return received;
        received += more;
    }
}

// Reads one whole reply, its body by its Content-Length (what comes after it stays for the next read), or until
// the server ends the stream or `seconds` have passed; answers what came. A connection that is used on reads
// each reply whole, or the rest of one would be taken for the next.
inline std::string readWholeReply(RawConnection& connection, double seconds = 300) {
    const auto start = std::chrono::steady_clock::now();
    std::string received = connection.readUntilFound("\r\n\r\n", seconds);
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return received;
    std::size_t length = 0;
    for (std::size_t at = received.find("\r\n"); at < end; at = received.find("\r\n", at + 2)) {
        const std::string field = received.substr(at + 2, received.find("\r\n", at + 2) - at - 2);
        if (field.size() > 15 && strncasecmp(field.c_str(), "Content-Length:", 15) == 0)
            length = std::strtoul(field.c_str() + 15, nullptr, 10);
    }
    while (received.size() < end + 4 + length) {
        const double left = seconds - secondsSince(start);
        if (left <= 0 || !connection.readable(left)) break;
        const std::string more = connection.readAvailable(end + 4 + length - received.size());
        if (more.empty()) break;
        received += more;
    }
    return received;
}

class RawClientTest : public BackendTest {
protected:
    explicit RawClientTest(TestBackend::Options options = {}) : BackendTest(std::move(options)) {}

    // receiveBuffer: the socket's receive buffer in bytes, 0 for the system's.
    std::unique_ptr<RawConnection> connect(const std::string& from, bool tls, int receiveBuffer = 0) {
        auto connection = std::make_unique<RawConnection>(backend.port(), from, receiveBuffer);
        EXPECT_TRUE(connection->connected()) << from;
        if (tls) {
            EXPECT_TRUE(connection->startTls(backend.certsDir())) << from;
        }
        return connection;
    }
    std::string head(const std::string& method, const std::string& path, const std::string& fields = "") {
        return method + " /apiZendarox" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               device.token + "\r\n" + fields + "\r\n";
    }
    // A call on a new connection from `from`, answered 200. The caller tells afterwards what the server still
    // held when it was: a call that waited for that would have waited until it ended.
    void expectServed(const std::string& from, const std::string& what) {
        auto fresh = connect(from, true);
        ASSERT_TRUE(fresh->send(head("GET", "/cities/actualList"))) << what;
        EXPECT_EQ(RawConnection::statusOf(fresh->readUntilFound("\r\n\r\n", 300)), 200) << what;
    }
    // A call that writes, whole in one piece, while the test holds the data store (DataStoreLock): it keeps
    // a worker of its address from the moment it says so (100 Continue, written by the worker that takes it
    // up) until the lock goes.
    std::unique_ptr<RawConnection> holdWorker(const std::string& from) { return holdWorker(connect(from, true)); }
    // The same on a connection already through its handshake, for a test whose clock runs meanwhile.
    std::unique_ptr<RawConnection> holdWorker(std::unique_ptr<RawConnection> connection) {
        const std::string form = BackendClient::formEncode(anonymousDeviceForm());
        EXPECT_TRUE(connection->send(
            head("POST", "/users/anonymousAuthentication",
                 "Content-Type: application/x-www-form-urlencoded\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(form.size()) + "\r\n") +
            form));
        const std::string taken = connection->readUntilFound("\r\n\r\n", 300);
        EXPECT_EQ(RawConnection::statusOf(taken), 100) << taken.substr(0, 200);
        return connection;
    }
};

}  // namespace zdtest
