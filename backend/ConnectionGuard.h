#pragma once
// Keeps idle, slow and crowding clients from holding the server. A worker never waits on a client: a few
// reception threads (about one a core) do the TLS handshakes, read the request heads and await whole
// request bodies, and write what a client has not yet taken of its reply, while one thread watches every
// waiting connection without blocking (epoll). A request gets a worker only once all it needs has come, and
// the worker hands what the socket cannot take at once of its reply to the connection, which waits for its
// client without the worker. What is held meanwhile is kept in memory within a budget that all connections
// share, and past it in temporary files within a disk budget (Spool); request heads always stay in memory.
// A request body a worker takes up counts what its work takes of memory in a budget of bodies at work while it
// is worked on: one that does not fit waits, without a worker, until there is room; the addresses whose
// bodies wait get room fairly by bytes (a smaller body that comes later does not wait behind every address
// with a large body waiting), and each has a share of the budget as it has of the workers.
//
// Shares: a client address may hold only so many connections at once (when it opens one more, one of its
// waiting connections is cut: one kept alive after a reply and waiting for its next request first, else the
// one that has waited longest, for its handshake, its first request, its head, its body, its client or a
// worker, the last answered 503, and only then a call just made, idle until its request came; only when none
// waits is the new one refused), and only so many workers: its other requests, a pipelined connection's next
// one included, wait for one of them without keeping other addresses waiting.
//
// Deadlines: the handshake from the moment a reception thread first works on the connection (the server's
// own time answering it left out), and the request head after it; a request waiting for a worker; a body,
// which must come at a minimum pace after its first seconds and whole within its deadline (else the request
// is answered 408); and a reply, which must be taken whole in time. What a client sent before a deadline is
// read before its connection is judged, however late the server gets to it.
//
// The listener hands every accepted socket to adopt(); a worker serves a request through the HTTP layer (the
// Serve function) on a stream the guard gives it, and hands the connection back. The HTTP layer's handlers
// report the stages of a request on the worker's thread: headReceived, bodyArrival, working, closeAfterReply.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MemoryReturn.h"
#include "Spool.h"
#include "ThrottledLog.h"

namespace backend {

struct ConnectionLimits {
    std::size_t perAddress = 32;        // connections one client address may hold open at once
    std::size_t workers = 128;          // requests served at once
    std::size_t workersPerAddress = 8;  // of those, the requests of one client address
    std::size_t receivers = 0;          // threads for what connections wait for; 0: one a core
    double headSeconds = 10;            // for the handshake from the first work on it, then for the request head
    double queueSeconds = 30;           // a request waiting for a worker
    double bodySeconds = 60;            // from the first work on the request to the end of its body
    double bodyGraceSeconds = 5;        // a body may come at any pace at first, then ...
    double bodyBytesPerSecond = 1024;   // ... this fast on average
    double replySeconds = 60;           // from the reply's first byte to its last
    int keepAliveSeconds = 5;           // an idle kept-alive connection is closed after this; then headSeconds again
};

class ConnectionGuard {
public:
    // Serves the next request on a connection: answers false when the connection is to end, and sets closed
    // when it ends after this request. served: how many requests the connection has had before.
    using Serve = std::function<bool(httplib::Stream& stream, SSL* ssl, std::size_t served, bool& closed)>;
    using Clock = std::chrono::steady_clock;

    // What the work on a body of so many bytes takes of memory (for a form: the body, its fields and the
    // values read from them).
    using WorkMemory = std::function<std::uint64_t(std::uint64_t bytes)>;
    // Whether a request's body may be read now (bodyArrival).
    enum class Body {
        Here,      // read it
        SetAside,  // end the handling at once with SetAside: the request is handled again once its body came
        TooSlow,   // it did not come in time: answer 408
        Refused,   // it could not be held, or no memory came free in time to work on it: answer 503
    };
    // Thrown by a handler whose request was set aside. It is no std::exception, so that handlers that turn
    // those into replies let it pass.
    struct SetAside {};

    // held: the budgets of what connections hold for their clients; memory: where freed memory goes back to the
    // system. Both shared by the guards of a server.
    ConnectionGuard(ConnectionLimits limits, Spool::Budget& held, MemoryReturn& memory);
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    ~ConnectionGuard();

    // The TLS context of the connections and how their requests are served. Call once, before adopt().
    void attach(SSL_CTX* context, Serve serve);
    // The whole reply (head and body) to a request cut while it waited for a worker, to make room for one
    // more connection of its address.
    void setBusyReply(std::string reply) { busyReply_ = std::move(reply); }
    // A connection just accepted: the guard owns the socket from now on.
    void adopt(int fd);
    // Cuts every connection and ends the guard's threads; a connection adopted later is closed at once.
    void stop();

    // For a server out of descriptors: when the oldest connection still in its TLS handshake (or not yet worked
    // on) came (Clock::time_point::max() when there is none), and cutting it, which answers its client's
    // address. The oldest is the one accepted first; when a thread works on it just then, the cut waits for
    // that step to end.
    Clock::time_point oldestInHandshake();
    std::optional<std::string> cutOldestInHandshake();

    // Called by the HTTP layer's handlers on the worker that serves a request (no effect on another thread).
    // The request head has been read: the body's deadlines run.
    void headReceived();
    // Before a handler reads the body. length: the declared one, none for chunks; allowance: what the body may
    // take of the connection, its framing (chunk sizes, part headers) included, past which reading it fails
    // and bodyOverLimit() tells so; workMemory: what working on it takes (none: its bytes). A body that has
    // not wholly come is awaited without the worker (up to the allowance): the request is set aside and
    // handled again, from its head, once it has come; so is a body whose work the budget of bodies at work
    // has no room for, once there is room. Addresses get that room fairly by bytes, each within its share.
    // Nothing of a request set aside is sent or logged.
    Body bodyArrival(std::optional<std::uint64_t> length, std::uint64_t allowance,
                     const WorkMemory& workMemory = {});
    // What has come of the body (its framing included), once bodyArrival answered Here.
    std::uint64_t bodyBytes() const;
    bool setAside() const;
    bool bodyOverLimit() const;
    // The body has been read: the server works on the reply.
    void working();
    // What is left of this request on the connection will not be read: the connection ends after the reply.
    void closeAfterReply();
    // The rest of the reply's body is `length` bytes of the open file from `offset`: they are sent from the
    // file after what is written before, as the client takes them, and never held. The handler then writes
    // `length` bytes through the HTTP layer, which are counted and not sent; nothing may be written after them.
    // False (and nothing changes) when the guard does not serve this request or has such a file already.
    bool replyFromFile(std::shared_ptr<const int> file, std::uint64_t offset, std::uint64_t length);

    const ConnectionLimits& limits() const { return limits_; }

private:
    struct Connection;
    struct Peer;
    using RoomTurns = std::map<std::pair<std::uint64_t, std::uint64_t>, Peer*>;
    struct ChunkScan;
    class Stream;
    // How far a step on a waiting connection got, without blocking.
    enum class Step { Complete, WantRead, WantWrite, Failed, TooLarge };
    // What a waiting connection waits for.
    enum class Awaiting {
        Head,   // its request's head (the TLS handshake first)
        Body,   // its request's body, the request having been set aside
        Reply,  // its client, to take what is left of the reply
        Drain,  // its client's end, dropping what still comes
        Room,   // memory to work on its whole body, the request having been set aside
    };
    // What follows once a reply is out.
    enum class Then { NextRequest, Drain, Close };
    // Who has the connection.
    enum class Stage {
        Waiting,   // in the poller, no thread
        Pending,   // the poller saw it ready: queued for a reception thread
        Stepping,  // a reception thread, or the worker that just served it
        Ready,     // queued for a worker
        Served,    // a worker
    };

    void watch();
    void receive();
    struct Adopted;
    void admit(const Adopted& adopted);
    void admitted(int fd);
    void proceed(Connection& connection);
    Step step(Connection& connection, bool& gotBytes);
    Step readHead(Connection& connection, bool& gotBytes);
    Step readBody(Connection& connection, bool& gotBytes);
    Step flush(Connection& connection);
    static bool replyHeld(const Connection& connection);
    Step drain(Connection& connection);
    bool afterStep(Connection& connection, Step step, bool gotBytes);
    bool replied(Connection& connection);
    void startWaiting(Connection& connection);
    void stopWaiting(Connection& connection);
    void arm(Connection& connection, Step step);
    void makeReady(Connection& connection);
    void schedule(Peer& peer);
    void releaseWorker(Connection& connection);
    void forgetPeerIfUnused(Peer& peer);
    bool roomForBody(Connection& connection, const WorkMemory& workMemory);
    bool fitsShare(const Peer& peer, std::uint64_t memory) const;
    bool reserveRoom(std::uint64_t memory);
    void startBodyWork(Connection& connection);
    void endBodyWork(Connection& connection);
    void admitWaitingBodies();
    std::uint64_t chargeRoom(Peer& peer, std::uint64_t memory);
    static bool usesRoom(const Peer& peer);
    void roomUseChanged(const Peer& peer, bool used);
    void takeTurn(Peer& peer);
    // Why a connection makes room for one more of its address, the first reason first.
    enum class Room {
        KeptAlive,    // kept alive after a reply, its next request not come
        Ending,       // its reply out, it ends
        Waiting,      // for its handshake, its first request, its head or body, its client or a worker
        RequestCame,  // idle until its request came a moment ago
    };
    Connection* roomFor(Peer& peer, Room& rank);
    void closeGracefully(Connection& connection);
    void discard(Connection& connection);
    void expire(Clock::time_point now);
    void returnMemory(Clock::time_point now);
    void work();
    void serve(Connection& connection);
    bool headComplete(Connection& connection);
    bool bodyEnough(Connection& connection);
    Clock::time_point bodyDue(const Connection& connection, std::uint64_t received) const;
    Clock::time_point after(double seconds) const;

    // What a thread leaves to do until it has let the mutex go, since on a loaded machine each can take long
    // while every other thread waits for the mutex: freeing what the connections it discarded held (closing a
    // temporary file can wait for the disk for seconds), and starting the workers it asked for.
    void afterUnlock();

    // The connection served by this thread.
    static thread_local Connection* current_;
    // Left to afterUnlock by this thread.
    static thread_local std::vector<std::unique_ptr<Connection>> discarded_;
    static thread_local std::size_t workersToStart_;

    ConnectionLimits limits_;
    Spool::Budget& held_;
    MemoryReturn& memory_;
    SSL_CTX* context_ = nullptr;
    Serve serve_;
    std::string busyReply_;
    int poller_ = -1;  // epoll: the waiting connections and wake_
    int wake_ = -1;    // eventfd: stopping
    ThrottledLog log_;

    std::mutex mutex_;
    bool stopping_ = false;
    std::atomic<bool> halting_{false};  // stopping_, read without the mutex by the workers' writes
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, Connection*> connections_;  // every open connection, by id
    std::unordered_map<std::string, Peer> peers_;                  // by client address
    struct Adopted {
        int fd;
        Clock::time_point at;  // when it was accepted
    };
    // Accepted sockets not yet in handshakes_, in the order they came: the first `admitting_` of them are being
    // admitted by reception threads, the others wait for one.
    std::deque<Adopted> adopted_;
    std::size_t admitting_ = 0;
    std::deque<std::uint64_t> steps_;                              // connections the poller saw ready
    std::list<Connection*> handshakes_;                            // still in their handshake, in the order they came
    // A connection being admitted, or stepped in its handshake, is no thread's any more: for a cut waiting for it.
    std::condition_variable handshakeReleased_;
    std::size_t cuttersWaiting_ = 0;
    std::condition_variable receptionWork_;
    std::vector<std::thread> receivers_;
    std::thread watcher_;
    std::deque<Peer*> runnable_;  // addresses with a request waiting and a worker to spare, in turn
    std::condition_variable readyChanged_;
    std::size_t idleWorkers_ = 0;
    std::size_t bodiesAtWork_ = 0;  // bodies counted in the budget of bodies at work
    // Addresses whose bodies wait for room in it, by the turn of the first body of each (where it ends on the
    // clock of room), then in the order they took it.
    RoomTurns roomTurns_;
    std::uint64_t nextTurn_ = 0;
    // The clock of room, in bytes: how far each address using room would have got if all were served at an
    // equal pace; and how many addresses have bodies at work or waiting for room.
    std::uint64_t roomClock_ = 0;
    std::size_t roomUsers_ = 0;
    std::size_t startingWorkers_ = 0;  // asked for and not yet started
    std::vector<std::thread> workers_;
    Clock::time_point lastExpiry_;
    // Memory given back to the system after a burst: the most connections since it was last given back.
    Clock::time_point lastReturn_;
    std::size_t connectionsPeak_ = 0;
};

}  // namespace backend
