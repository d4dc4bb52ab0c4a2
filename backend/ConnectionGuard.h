#pragma once
// Keeps idle and slow clients from holding the server: every connection runs on a worker of its own (so one
// that waits blocks no other), a client address may hold only so many connections at once, and a connection
// that does not finish its TLS handshake and request head, or its request body, in time is cut.
//
// It follows a connection through OpenSSL's callbacks on the server's context (the handshake starts on the
// worker that serves it; the connection's SSL object is freed before its socket is closed), so the server's
// workers report the stages of each request on their own thread: headReceived, working, replied.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace backend {

struct ConnectionLimits {
    std::size_t perAddress = 32;  // connections one client address may hold open at once
    std::size_t workers = 128;    // connections served at once; more wait for a worker
    double headSeconds = 10;      // from the start of the TLS handshake to the end of the request head
    double bodySeconds = 60;      // from the request head to the end of its body
    int keepAliveSeconds = 5;     // an idle kept-alive connection is closed after this; then headSeconds again
};

class ConnectionGuard {
public:
    explicit ConnectionGuard(ConnectionLimits limits);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    // The server must have stopped (its workers ended) before the guard goes.
    ~ConnectionGuard();

    // Hooks the guard into the server's TLS context and gives it the guard's workers. Call once, before the
    // server listens.
    void install(httplib::SSLServer& server);

    // Called by the server's worker for the connection it serves (no effect on a thread that serves none).
    // The request head has arrived: the body's deadline runs.
    void headReceived();
    // The body has been read: the server works on the reply without a deadline.
    void working();
    // What is left of this request on the connection will not be read: the connection ends after the reply.
    void closeAfterReply();
    // The reply has been written: the next request head is due, or the connection is closed when asked.
    void replied();

    const ConnectionLimits& limits() const { return limits_; }

private:
    struct Connection;
    class Workers;
    using Clock = std::chrono::steady_clock;

    static void infoCallback(const SSL* ssl, int where, int ret);
    static void freeConnection(void* parent, void* pointer, CRYPTO_EX_DATA* data, int index, long argl, void* argp);
    static int connectionIndex();
    static int guardIndex();

    void begin(SSL* ssl);
    void end(Connection* connection);
    void setDeadline(Clock::time_point deadline);
    void watch();

    // The connection served by this thread: a worker serves one connection from its handshake to its end.
    static thread_local Connection* current_;

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::set<Connection*> connections_;
    std::map<std::string, std::size_t> perAddress_;
    std::thread watchdog_;
};

}  // namespace backend
