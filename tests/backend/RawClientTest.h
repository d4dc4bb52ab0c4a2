#pragma once
// A back end whose connections the test drives byte by byte (RawConnection), from any loopback address.
#include <chrono>
#include <memory>
#include <string>

#include "BackendTestSupport.h"
#include "RawConnection.h"

namespace zdtest {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    // A call on a new connection from `from`: it must be answered 200, and within 3 s.
    void expectServedPromptly(const std::string& from, const std::string& what) {
        const auto start = std::chrono::steady_clock::now();
        auto fresh = connect(from, true);
        const double handshake = secondsSince(start);
        ASSERT_TRUE(fresh->send(head("GET", "/cities/actualList"))) << what;
        EXPECT_TRUE(fresh->readable(20)) << what;
        const double waited = secondsSince(start);
        EXPECT_EQ(RawConnection::statusOf(fresh->readUntilClosed(0.2)), 200) << what;
        EXPECT_LT(waited, 3.0) << what << ": the handshake took " << handshake << " s";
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
        const std::string taken = connection->readUntilFound("\r\n\r\n", 20);
        EXPECT_EQ(RawConnection::statusOf(taken), 100) << taken.substr(0, 200);
        return connection;
    }
};

}  // namespace zdtest
