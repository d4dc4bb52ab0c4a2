#pragma once
// Keeps idle, slow and crowding clients from holding the server. A connection gets a worker only for work
// that is ready: a few reception threads (about one a core) do the TLS handshakes, read the request heads and
// wait for short request bodies, while one thread watches every waiting connection without blocking (epoll).
// So connections that stay idle, before or after their handshake or between requests, or that send their
// body slowly, hold no worker.
//
// Shares: a client address may hold only so many connections at once (when it opens one more, one of its
// waiting connections is cut: a kept-alive one waiting for its next request first, else the one that has
// waited longest; only when none waits is the new one refused), and only so many workers: its other requests
// wait for one of them without keeping other addresses waiting.
//
// Deadlines: the handshake and request head from the moment a reception thread first works on the
// connection; a request waiting for a worker; a body, which must come at a minimum pace after its first
// seconds and whole within its deadline (else the request is answered 408); and a reply, which must be
// written whole in time.
//
// The listener hands every accepted socket to adopt(); a worker serves a request through the HTTP layer (the
// Serve function) on a stream the guard gives it, and hands the connection back to wait for the next head.
// The HTTP layer's handlers report the stages of a request on the worker's thread: headReceived,
// bodyArrival, working, closeAfterReply.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ThrottledLog.h"

namespace backend {

struct ConnectionLimits {
    std::size_t perAddress = 32;        // connections one client address may hold open at once
    std::size_t workers = 128;          // requests served at once
    std::size_t workersPerAddress = 8;  // of those, the requests of one client address
    std::size_t receivers = 0;          // threads for handshakes and heads; 0: one a core
    double headSeconds = 10;            // from the first work on the handshake to the end of the request head
    double queueSeconds = 30;           // a request waiting for a worker
    double bodySeconds = 60;            // from the first work on the request to the end of its body
    double bodyGraceSeconds = 5;        // a body may come at any pace at first, then ...
    double bodyBytesPerSecond = 1024;   // ... this fast on average
    double replySeconds = 60;           // from the reply's first byte to its last
    int keepAliveSeconds = 5;           // an idle kept-alive connection is closed after this; then headSeconds again
    int ioSeconds = 30;                 // a read or write of a request being served that makes no progress fails
};

class ConnectionGuard {
public:
    // Serves the next request on a connection: answers false when the connection is to end, and sets closed
    // when it ends after this request. served: how many requests the connection has had before.
    using Serve = std::function<bool(httplib::Stream& stream, SSL* ssl, std::size_t served, bool& closed)>;

    // Whether a request's body may be read now (bodyArrival).
    enum class Body {
        Here,      // read it
        SetAside,  // end the handling at once with SetAside: the request is handled again once its body came
        TooSlow,   // it did not come in time: answer 408
    };
    // Thrown by a handler whose request was set aside. It is no std::exception, so that handlers that turn
    // those into replies let it pass.
    struct SetAside {};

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
    // The request head has been read: the body's deadlines run.
    void headReceived();
    // Before a handler reads the body (length: the declared one; none for chunks). A body that has not yet
    // come, or not 64 KiB of it, is awaited without the worker: the request is set aside and handled again,
    // from its head, once it has come. Nothing of a request set aside is sent or logged.
    Body bodyArrival(std::optional<std::uint64_t> length);
    bool setAside() const;
    // Reading the body failed because it came too slowly: answer 408.
    bool bodyTooSlow() const;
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
    struct Peer;
    struct ChunkScan;
    class Stream;
    using Clock = std::chrono::steady_clock;
    // How far a step on a waiting connection got, without blocking.
    enum class Step { Complete, WantRead, WantWrite, Failed, TooLarge };
    // What a waiting connection waits for.
    enum class Awaiting { Head, Body, Drain };
    // Who has the connection.
    enum class Stage {
        Waiting,   // in the poller, no thread
        Pending,   // the poller saw it ready: queued for a reception thread
        Stepping,  // a reception thread
        Ready,     // queued for a worker
        Served,    // a worker
    };

    void watch();
    void receive();
    void admit(int fd);
    Step step(Connection& connection, bool& gotBytes);
    Step readHead(Connection& connection, bool& gotBytes);
    Step readBody(Connection& connection, bool& gotBytes);
    Step drain(Connection& connection);
    void afterStep(Connection& connection, Step step, bool gotBytes);
    void startWaiting(Connection& connection);
    void stopWaiting(Connection& connection);
    void arm(Connection& connection, Step step);
    void makeReady(Connection& connection);
    void schedule(Peer& peer);
    void releaseWorker(Connection& connection);
    void forgetPeerIfUnused(Peer& peer);
    Connection* roomFor(Peer& peer);
    void discard(Connection& connection);
    void expire(Clock::time_point now);
    void work();
    void serve(Connection& connection);
    void finish(Connection& connection, bool graceful);
    void startReply(Connection& connection);
    bool bodyEnough(Connection& connection) const;
    Clock::time_point bodyDue(const Connection& connection, std::uint64_t received) const;
    Clock::time_point after(double seconds) const;

    // The connection served by this thread.
    static thread_local Connection* current_;

    ConnectionLimits limits_;
    SSL_CTX* context_ = nullptr;
    Serve serve_;
    int poller_ = -1;  // epoll: the waiting connections and wake_
    int wake_ = -1;    // eventfd: stopping
    ThrottledLog log_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, Connection*> connections_;  // every open connection, by id
    std::unordered_map<std::string, Peer> peers_;                  // by client address
    std::deque<int> adopted_;                                      // accepted sockets not yet worked on
    std::deque<std::uint64_t> steps_;                              // connections the poller saw ready
    std::condition_variable receptionWork_;
    std::vector<std::thread> receivers_;
    std::thread watcher_;
    std::deque<Peer*> runnable_;  // addresses with a request waiting and a worker to spare, in turn
    std::condition_variable readyChanged_;
    std::size_t idleWorkers_ = 0;
    std::vector<std::thread> workers_;
    Clock::time_point lastExpiry_;
};

}  // namespace backend
