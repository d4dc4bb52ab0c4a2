#pragma once
// Keeps idle and slow clients from holding the server. A connection gets a worker only once its request head
// has arrived: one thread does the TLS handshakes and waits for the request heads of every connection without
// blocking, so connections that stay idle, before or after their handshake or between requests, hold no
// worker, and a new connection is served however many idle ones are open. A client address may hold only so
// many connections at once: when it opens one more, its connection that has waited longest for a request is
// cut (only when all of them are being served is the new one refused). A connection that does not finish its
// handshake and request head, or its request body, in time is cut.
//
// The listener hands every accepted socket to adopt(); once a head is complete a worker serves the request
// through the HTTP layer (the Serve function) on a stream the guard gives it, and hands the connection back
// to wait for the next head. The HTTP layer's handlers report the stages of a request on the worker's thread:
// headReceived, working, closeAfterReply.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace backend {

struct ConnectionLimits {
    std::size_t perAddress = 32;  // connections one client address may hold open at once
    std::size_t workers = 128;    // requests served at once; more wait for a worker
    double headSeconds = 10;      // from the start of the TLS handshake to the end of the request head
    double bodySeconds = 60;      // from the request head to the end of its body
    int keepAliveSeconds = 5;     // an idle kept-alive connection is closed after this; then headSeconds again
    int ioSeconds = 30;           // a read or write of a request being served that makes no progress fails
};

class ConnectionGuard {
public:
    // Serves the next request on a connection: answers false when the connection is to end, and sets closed
    // when it ends after this request. served: how many requests the connection has had before.
    using Serve = std::function<bool(httplib::Stream& stream, SSL* ssl, std::size_t served, bool& closed)>;

    explicit ConnectionGuard(ConnectionLimits limits);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    ~ConnectionGuard();

    // The TLS context of the connections and how their requests are served. Call once, before adopt().
    void attach(SSL_CTX* context, Serve serve);
    // A connection just accepted: the guard owns the socket from now on.
    void adopt(int fd);
    // Cuts every connection and ends the guard's threads; a connection adopted later is closed at once.
    void stop();

    // Called by the HTTP layer's handlers on the worker that serves a request (no effect on another thread).
    // The request head has been read: the body's deadline runs.
    void headReceived();
    // The body has been read: the server works on the reply without a deadline.
    void working();
    // What is left of this request on the connection will not be read: the connection ends after the reply.
    void closeAfterReply();
    // The request's body may take at most this many bytes of the connection, its framing included: reading
    // past them fails, and bodyOverLimit() then tells so. Without a limit a body reader that skips what it
    // cannot use (a multipart preamble) or gathers a chunk's size line would read on for as long as the client
    // sends.
    void limitBody(std::uint64_t bytes);
    bool bodyOverLimit() const;

    const ConnectionLimits& limits() const { return limits_; }

private:
    struct Connection;
    class Stream;
    using Clock = std::chrono::steady_clock;
    // How far reading a request head got, without blocking.
    enum class Head { Complete, WantRead, WantWrite, Failed, TooLarge };

    void receive();
    void admit(int fd);
    Head readHead(Connection& connection, bool& gotBytes);
    void afterRead(Connection& connection, Head head, bool gotBytes);
    void arm(Connection& connection, Head head);
    void discard(Connection& connection);
    void expire(Clock::time_point now);
    void work();
    void serve(Connection& connection);
    void finish(Connection& connection, bool graceful);
    void setDeadline(Clock::time_point deadline);
    Clock::time_point after(double seconds) const;

    // The connection served by this thread.
    static thread_local Connection* current_;

    ConnectionLimits limits_;
    SSL_CTX* context_ = nullptr;
    Serve serve_;
    int poller_ = -1;  // epoll: the waiting connections and wake_
    int wake_ = -1;    // eventfd: new sockets, or stopping

    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<int> adopted_;                 // accepted sockets not yet admitted
    std::set<Connection*> connections_;        // every open connection
    std::map<std::string, std::size_t> perAddress_;
    std::list<Connection*> waiting_;           // waiting for a handshake or head, longest waiting first
    std::deque<Connection*> ready_;            // heads complete, waiting for a worker
    std::condition_variable readyChanged_;
    std::size_t idleWorkers_ = 0;
    std::vector<std::thread> workers_;
    std::thread reception_;
    Clock::time_point lastExpiry_;
};

}  // namespace backend
