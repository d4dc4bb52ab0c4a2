#include "ConnectionGuard.h"

#include <fcntl.h>
#include <pthread.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "Support.h"

namespace backend {

namespace {

using Clock = std::chrono::steady_clock;

// A request head longer than this is not a request of this server's clients: the connection is cut.
constexpr std::size_t kMaxHead = 64 * 1024;
// What one read from the connection takes, ahead of the HTTP layer's small reads.
constexpr std::size_t kReadAhead = 16 * 1024;
// What one write to the connection gives TLS: one record's worth, so that a write the socket cannot take now
// is tried again with the same first bytes, from wherever they are held by then.
constexpr std::size_t kRecord = 16 * 1024;
// A connection that ends while its client may still send reads on and drops what comes for this long (and
// at most so much): closing at once with unread input would reset the connection and could destroy the last
// reply before the client has read it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kMaxDrained = 64 * 1024 * 1024;
// A request body whose work takes more memory than this counts in the budget of bodies at work while a worker
// works on it; the smaller ones of all workers together are few enough not to.
constexpr std::uint64_t kLargeBody = 64 * 1024;

// A chunk size line's number ("1a2f", "1a2f;name=value"); false when it is none.
bool chunkSize(std::string_view line, std::uint64_t& size) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, line.find(';'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.size() > 15) return false;
    size = 0;
    for (char c : line) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return false;
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    return true;
}

}  // namespace


// How far chunks have come, looked at as they arrive: each piece is looked at once, wherever the bytes are
// held, so that a body in many small pieces is not scanned again for every piece.
struct ConnectionGuard::ChunkScan {
    enum class Part { SizeLine, Data, DataEnd, Trailer, Ended };
    // Of a line, only its start tells anything: a chunk's size comes before any extension.
    static constexpr std::size_t kLineKept = 64;

    Part part = Part::SizeLine;
    std::string line;             // the start of the line being gathered
    std::uint64_t lineLength = 0;  // all of it
    std::uint64_t left = 0;        // of the chunk's data

    // Whether chunks have come to their end: the last chunk and the empty line after its trailer fields.
    // Chunks that are malformed count as ended, so that the HTTP layer answers them at once.
    bool ended() const { return part == Part::Ended; }

    // Looks at the bytes that follow those it was given before.
    void feed(std::string_view bytes) {
        while (!bytes.empty() && part != Part::Ended) {
            if (part == Part::Data) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
                bytes.remove_prefix(n);
                left -= n;
                if (left == 0) part = Part::DataEnd;  // what follows the data up to its line's end is skipped
                continue;
            }
            const std::size_t end = std::min(bytes.find('\n'), bytes.size());
            if (line.size() < kLineKept) line.append(bytes.substr(0, std::min(end, kLineKept - line.size())));
            lineLength += end;
            if (end == bytes.size()) return;
            bytes.remove_prefix(end + 1);
            endLine();
        }
    }

private:
    void endLine() {
        if (part == Part::SizeLine) {
            std::uint64_t size = 0;
            if (!chunkSize(line, size)) {
                part = Part::Ended;
            } else {
                left = size;
                part = size == 0 ? Part::Trailer : Part::Data;
            }
        } else if (part == Part::Trailer) {
            if (lineLength == 0 || (lineLength == 1 && line == "\r")) part = Part::Ended;
        } else {
            part = Part::SizeLine;
        }
        line.clear();
        lineLength = 0;
    }
};

namespace {

std::string headTooLarge(const std::string& address) {
    return "cut a connection from " + address + " whose request head passed " + std::to_string(kMaxHead / 1024) +
           " KiB";
}

Clock::duration seconds(double value) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// Whether the client's bytes wait on the socket, unread.
bool bytesWaiting(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// How far a TLS call that did nothing got.
template <typename Step>
Step unfinished(SSL* ssl, int result) {
    switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ: return Step::WantRead;
        case SSL_ERROR_WANT_WRITE: return Step::WantWrite;
        default: return Step::Failed;
    }
}

}  // namespace

struct ConnectionGuard::Peer {
    std::string address;
    std::size_t open = 0;     // its connections
    std::size_t serving = 0;  // workers serving its requests
    // Connections that wait, for a request (its head or body), for their client to take a reply or end, or
    // for a worker: longest waiting first.
    std::list<Connection*> waiting;
    std::deque<Connection*> ready;  // requests waiting for a worker, in order
    bool runnable = false;          // in runnable_
    // Bodies waiting for room in the budget of bodies at work, in order, and what its bodies at work take.
    std::deque<Connection*> waitingForRoom;
    RoomTurns::iterator roomTurn;  // in roomTurns_ while bodies wait
    std::uint64_t atWork = 0;
    // Where its last body given room, or waiting for it, ends on the guard's clock of room (roomClock_).
    std::uint64_t roomFinish = 0;
};

struct ConnectionGuard::Connection {
    // A request no larger than a head may be is held in memory as a head is.
    Connection(ConnectionGuard& owner, Spool::Budget& held) : guard(&owner), input(held, kMaxHead), output(held) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // After its socket is closed, and without the guard's mutex: TLS frees its buffers.
    ~Connection() { SSL_free(ssl); }

    ConnectionGuard* guard;
    std::uint64_t id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;
    Peer* peer = nullptr;

    // Guarded by the mutex.
    Stage stage = Stage::Stepping;
    Awaiting awaiting = Awaiting::Head;
    bool registered = false;  // added to the poller
    bool inWaiting = false;   // in the peer's waiting list
    std::list<Connection*>::iterator waitingAt;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point readySince;  // when a thread was last due to step it: the poller saw it ready, or it came
    // Past its deadline, its unseen bytes had one more step (the deadline it had then).
    Clock::time_point lookedAt = Clock::time_point::min();
    // Kept alive after a reply, or just handshaken, and nothing of a request yet: its end is no fault.
    bool idle = false;
    Clock::time_point opened;  // when it was accepted
    bool inHandshakes = false;  // in the guard's list of connections still in their handshake
    std::list<Connection*>::iterator handshakeAt;
    Clock::time_point headDeadline;  // when idle: by when a head must have come once it starts
    // The body came too slowly; set by expiry while no thread has the connection.
    bool bodyTooSlow = false;

    // Used by the thread that has the connection.
    bool handshaken = false;
    bool justHandshaken = false;  // in the step that ended: its deadlines are those of an idle connection now
    Spool input;                  // from the first byte of the request being handled on
    std::uint64_t inputAt = 0;    // what the HTTP layer has read of it
    std::uint64_t headScanned = 0;  // what has been looked at for the head's end
    Spool output;                 // what the client has not yet taken of the reply
    // ... and after it, what is sent from a file (replyFromFile): from replyFileAt to replyFileEnd.
    std::shared_ptr<const int> replyFile;
    std::uint64_t replyFileAt = 0;
    std::uint64_t replyFileEnd = 0;
    std::uint64_t replyFileOwed = 0;  // of the file's bytes, those the HTTP layer has still to write (counted)
    Then then = Then::NextRequest;
    std::size_t served = 0;
    bool closing = false;
    bool replying = false;
    Clock::time_point replyStart;
    // The body of the request being handled.
    bool bodyStarted = false;
    Clock::time_point bodyStart;
    bool countingBody = false;
    std::uint64_t bodyRead = 0;
    std::uint64_t bodyLimit = std::numeric_limits<std::uint64_t>::max();
    bool bodyOverLimit = false;
    bool bodyRefused = false;  // it could not be held
    bool setAside = false;     // this handling ends without a reply: the request waits for its body
    bool wantsRoom = false;    // ... or for room in the budget of bodies at work
    bool inRoomQueue = false;  // guarded by the mutex: in its peer's waitingForRoom
    std::uint64_t roomWanted = 0;  // guarded by the mutex: what the body's work takes of that budget
    std::uint64_t roomTurn = 0;    // guarded by the mutex: while it waits, where it ends on the clock of room
    std::uint64_t bodyMemory = 0;  // guarded by the mutex: what the body at work counts in that budget
    bool bodyTaken = false;    // the worker reads the body now: what it has read is not read again
    bool replay = false;       // handled again, its body come
    std::uint64_t bodyAt = 0;  // where the body starts in input
    std::optional<std::uint64_t> bodyLength;  // as declared; none for chunks
    ChunkScan chunks;                         // of that body, when it comes in chunks
    std::uint64_t chunksScanned = 0;          // the input given to chunks
    std::size_t drained = 0;
};

// The HTTP layer's view of a connection being served: what has come of the request, which is all it needs,
// and TLS writes on the non-blocking socket, whatever the socket cannot take at once being held for the
// client. Nothing here waits for the client.
class ConnectionGuard::Stream : public httplib::Stream {
public:
    explicit Stream(Connection& connection) : c_(connection) {}

    bool is_readable() const override { return c_.inputAt < c_.input.size() || SSL_pending(c_.ssl) > 0; }
    bool is_writable() const override { return true; }

    ssize_t read(char* out, size_t size) override {
        if (c_.countingBody) {
            if (c_.bodyRead >= c_.bodyLimit) {
                c_.bodyOverLimit = true;
                return -1;
            }
            size = static_cast<size_t>(std::min<std::uint64_t>(size, c_.bodyLimit - c_.bodyRead));
        }
        const ssize_t n = readSome(out, size);
        if (n > 0 && c_.countingBody) c_.bodyRead += static_cast<std::uint64_t>(n);
        return n;
    }

    ssize_t write(const char* data, size_t size) override {
        // A request set aside sends nothing.
        if (c_.setAside) return static_cast<ssize_t>(size);
        // Once the server stops, a reply is not written on: it would only be held for a client about to be cut.
        if (c_.guard->halting_.load(std::memory_order_relaxed)) return -1;
        if (size == 0) return 0;
        if (!c_.replying) {
            c_.replying = true;
            c_.replyStart = Clock::now();
        }
        if (c_.replyFileOwed > 0) {
            const std::uint64_t counted = std::min<std::uint64_t>(size, c_.replyFileOwed);
            c_.replyFileOwed -= counted;
            return static_cast<ssize_t>(counted);
        }
        // Bytes after the file's would go out before them.
        if (c_.replyFile) return -1;
        if (c_.output.empty()) {
            ERR_clear_error();
            const int n = SSL_write(c_.ssl, data, static_cast<int>(std::min(size, kRecord)));
            if (n > 0) return n;
            const int reason = SSL_get_error(c_.ssl, n);
            if (reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ) return -1;
        }
        // The client takes its reply slowly: the rest waits for it without the worker, or the reply is cut
        // when neither memory nor disk can hold it.
        if (c_.output.append(std::string_view(data, size))) return static_cast<ssize_t>(size);
        c_.guard->log_.warn("cut a reply to " + c_.address + ": the server can hold no more of what its client has "
                            "not taken");
        return -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        port = 0;
        ip = socketAddress(c_.fd, true, &port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        port = 0;
        ip = socketAddress(c_.fd, false, &port);
    }
    socket_t socket() const override { return c_.fd; }

private:
    ssize_t readSome(char* out, size_t size) {
        if (c_.inputAt == c_.input.size()) {
            // All a well-formed request needs has come before a worker took it up: more is read only when
            // it is there already, else the request fails as malformed.
            char buffer[kReadAhead];
            ERR_clear_error();
            const int n = SSL_read(c_.ssl, buffer, sizeof buffer);
            if (n <= 0) return SSL_get_error(c_.ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            if (!c_.input.append(std::string_view(buffer, static_cast<std::size_t>(n)))) return -1;
        }
        // The HTTP layer reads heads and chunk sizes a byte at a time: copy out of the held input a piece at
        // a time.
        if (c_.inputAt < cacheAt_ || c_.inputAt >= cacheAt_ + cacheSize_) {
            // A body taken up is read once: what is behind needs no room any more, in memory or on disk.
            if (c_.bodyTaken) c_.input.release(c_.inputAt);
            cacheAt_ = c_.inputAt;
            cacheSize_ = c_.input.copy(cacheAt_, cache_, sizeof cache_);
            if (cacheSize_ == 0) return -1;
        }
        const std::size_t offset = static_cast<std::size_t>(c_.inputAt - cacheAt_);
        const std::size_t n = std::min(size, cacheSize_ - offset);
        std::memcpy(out, cache_ + offset, n);
        c_.inputAt += n;
        return static_cast<ssize_t>(n);
    }

    Connection& c_;
    char cache_[kReadAhead];
    std::uint64_t cacheAt_ = 0;
    std::size_t cacheSize_ = 0;
};

thread_local ConnectionGuard::Connection* ConnectionGuard::current_ = nullptr;
thread_local std::vector<std::unique_ptr<ConnectionGuard::Connection>> ConnectionGuard::discarded_;
thread_local std::size_t ConnectionGuard::workersToStart_ = 0;

void ConnectionGuard::afterUnlock() {
    discarded_.clear();
    for (; workersToStart_ > 0; --workersToStart_) {
        std::thread worker([this] { work(); });
        {
            std::lock_guard lock(mutex_);
            --startingWorkers_;
            if (!stopping_) {
                workers_.push_back(std::move(worker));
                continue;
            }
        }
        // Once stopping, it ends at once.
        worker.join();
    }
}

ConnectionGuard::ConnectionGuard(ConnectionLimits limits, Spool::Budget& held, MemoryReturn& memory)
    : limits_(limits), held_(held), memory_(memory) {}

ConnectionGuard::~ConnectionGuard() {
    stop();
    if (poller_ >= 0) ::close(poller_);
    if (wake_ >= 0) ::close(wake_);
}

void ConnectionGuard::attach(SSL_CTX* context, Serve serve) {
    if (watcher_.joinable()) throw std::logic_error("the connection guard serves one listener");
    context_ = context;
    serve_ = std::move(serve);
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = 0;
    if (poller_ < 0 || wake_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &event) != 0)
        throw std::runtime_error(std::string("cannot wait for connections: ") + std::strerror(errno));
    lastExpiry_ = lastReturn_ = Clock::now();
    std::size_t receivers = limits_.receivers;
    if (receivers == 0) receivers = std::max(2u, std::thread::hardware_concurrency());
    std::lock_guard lock(mutex_);
    watcher_ = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < receivers; ++i) {
        receivers_.emplace_back([this] { receive(); });
        // Named, so that they can be told apart from outside the process.
        ::pthread_setname_np(receivers_.back().native_handle(), "reception");
    }
}

void ConnectionGuard::adopt(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && watcher_.joinable()) {
            adopted_.push_back({fd, Clock::now()});
            receptionWork_.notify_one();
            return;
        }
    }
    ::close(fd);
}

void ConnectionGuard::stop() {
    halting_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Those being admitted are closed by the threads admitting them.
        for (std::size_t i = admitting_; i < adopted_.size(); ++i) ::close(adopted_[i].fd);
        adopted_.resize(admitting_);
        handshakeReleased_.notify_all();
        // The connections no thread has end here; the others end with their thread.
        std::vector<Connection*> unowned;
        for (const auto& [id, connection] : connections_)
            if (connection->stage != Stage::Stepping && connection->stage != Stage::Served)
                unowned.push_back(connection);
        for (Connection* connection : unowned) discard(*connection);
    }
    afterUnlock();
    receptionWork_.notify_all();
    readyChanged_.notify_all();
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    for (auto& receiver : receivers_)
        if (receiver.joinable()) receiver.join();
    receivers_.clear();
    // No worker is started once stopping.
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    log_.flushAll();
}

ConnectionGuard::Clock::time_point ConnectionGuard::oldestInHandshake() {
    std::lock_guard lock(mutex_);
    auto oldest = Clock::time_point::max();
    if (!handshakes_.empty()) oldest = handshakes_.front()->opened;
    if (!adopted_.empty()) oldest = std::min(oldest, adopted_.front().at);
    return oldest;
}

std::optional<std::string> ConnectionGuard::cutOldestInHandshake() {
    std::optional<std::string> address;
    {
        std::unique_lock lock(mutex_);
        // The one accepted first, of those being or to be admitted and those admitted. One a thread has just
        // then is waited for (a step never waits for a client): cutting a later one instead would leave it
        // for later.
        while (!stopping_) {
            const bool admitting =
                !adopted_.empty() && (handshakes_.empty() || adopted_.front().at < handshakes_.front()->opened);
            if (admitting && admitting_ == 0) {
                const int fd = adopted_.front().fd;
                adopted_.pop_front();
                address = socketAddress(fd, true);
                ::close(fd);
                break;
            }
            if (!admitting && handshakes_.empty()) break;
            if (!admitting && handshakes_.front()->stage != Stage::Stepping) {
                address = handshakes_.front()->address;
                discard(*handshakes_.front());
                break;
            }
            ++cuttersWaiting_;
            handshakeReleased_.wait(lock);
            --cuttersWaiting_;
        }
    }
    afterUnlock();
    return address;
}

ConnectionGuard::Clock::time_point ConnectionGuard::after(double value) const { return Clock::now() + seconds(value); }

// The watching thread: hands the connections the poller finds ready to the reception threads, and keeps the
// deadlines.
void ConnectionGuard::watch() {
    epoll_event events[64];
    for (;;) {
        afterUnlock();
        const int count = ::epoll_wait(poller_, events, 64, 100);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t id = events[i].data.u64;
            if (id == 0) {
                std::uint64_t value;
                [[maybe_unused]] auto drained = ::read(wake_, &value, sizeof value);
                continue;
            }
            // A connection discarded meanwhile is gone from the map, and its id is never used again.
            auto found = connections_.find(id);
            if (found == connections_.end() || found->second->stage != Stage::Waiting) continue;
            found->second->stage = Stage::Pending;
            found->second->readySince = Clock::now();
            steps_.push_back(id);
            receptionWork_.notify_one();
        }
        const auto now = Clock::now();
        if (now - lastExpiry_ >= std::chrono::milliseconds(100)) {
            lastExpiry_ = now;
            expire(now);
            returnMemory(now);
            log_.flush(now);
        }
    }
}

// After a burst of connections, the memory they took is free but stays with the process, in the allocator's
// pools of the many threads that freed it: it is handed back to the system once the burst has passed, on the
// thread that does that, while the guard goes on.
void ConnectionGuard::returnMemory(Clock::time_point now) {
    constexpr std::size_t kBurst = 64;
    connectionsPeak_ = std::max(connectionsPeak_, connections_.size());
    if (now - lastReturn_ < std::chrono::seconds(1)) return;
    lastReturn_ = now;
    if (connectionsPeak_ < connections_.size() + kBurst) return;
    connectionsPeak_ = connections_.size();
    memory_.request();
}

// A reception thread: handshakes, request heads and bodies, and replies their clients take slowly, without
// blocking. Connections already under way come before new ones, so that a burst of new connections delays
// the ones it finds no more than it must, and every connection's deadline runs from the first work on it.
void ConnectionGuard::receive() {
    std::unique_lock lock(mutex_);
    for (;;) {
        receptionWork_.wait(lock, [this] { return stopping_ || !steps_.empty() || adopted_.size() > admitting_; });
        if (stopping_) return;
        if (steps_.empty()) {
            // It stays in adopted_ until admitted, so that a cut for room still sees it.
            const Adopted next = adopted_[admitting_++];
            lock.unlock();
            admit(next);
            afterUnlock();
            lock.lock();
            continue;
        }
        const std::uint64_t id = steps_.front();
        steps_.pop_front();
        auto found = connections_.find(id);
        if (found == connections_.end() || found->second->stage != Stage::Pending) continue;
        Connection& connection = *found->second;
        connection.stage = Stage::Stepping;
        lock.unlock();
        proceed(connection);
        afterUnlock();
        lock.lock();
    }
}

// With the mutex held: the socket being admitted has left adopted_.
void ConnectionGuard::admitted(int fd) {
    const auto entry = std::find_if(adopted_.begin(), adopted_.begin() + static_cast<std::ptrdiff_t>(admitting_),
                                    [fd](const Adopted& adopted) { return adopted.fd == fd; });
    if (entry == adopted_.begin() + static_cast<std::ptrdiff_t>(admitting_)) return;
    adopted_.erase(entry);
    --admitting_;
    if (cuttersWaiting_ > 0) handshakeReleased_.notify_all();
}

void ConnectionGuard::admit(const Adopted& adopted) {
    const int fd = adopted.fd;
    auto connection = std::make_unique<Connection>(*this, held_);
    connection->fd = fd;
    connection->address = socketAddress(fd, true);
    connection->ssl = SSL_new(context_);
    if (!connection->ssl || SSL_set_fd(connection->ssl, fd) != 1 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        std::lock_guard lock(mutex_);
        admitted(fd);
        ::close(fd);
        return;
    }
    SSL_set_accept_state(connection->ssl);
    // Idle connections keep no TLS buffers; a write the socket cannot take is tried again from where the
    // bytes are held by then.
    SSL_set_mode(connection->ssl,
                 SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    {
        std::lock_guard lock(mutex_);
        admitted(fd);
        if (stopping_) {
            ::close(fd);
            return;
        }
        Peer& peer = peers_[connection->address];
        peer.address = connection->address;
        Connection* room = nullptr;
        Room rank = Room::KeptAlive;
        if (peer.open >= limits_.perAddress) {
            room = roomFor(peer, rank);
            if (!room) {
                log_.warn("refused a connection from " + peer.address + ": all its connections are in use");
                ::close(fd);
                forgetPeerIfUnused(peer);
                return;
            }
        }
        ++peer.open;
        if (room) {
            const bool queued = room->stage == Stage::Ready;
            const char* which = rank == Room::KeptAlive     ? " that waited for its next request"
                                : rank == Room::RequestCame ? " whose request had just come"
                                : room->idle                ? " that waited for its first request"
                                : queued                    ? " whose request waited longest for a worker"
                                : rank == Room::Ending      ? " that was ending"
                                                            : " that waited longest";
            log_.warn("cut the connection from " + peer.address + which + ": the address opened one more");
            if (queued && !busyReply_.empty()) {
                // Its request is answered that the server is busy: a reply the socket takes at once.
                ERR_clear_error();
                SSL_write(room->ssl, busyReply_.data(), static_cast<int>(busyReply_.size()));
                closeGracefully(*room);
            } else if (room->idle) {
                closeGracefully(*room);
            } else {
                discard(*room);
            }
        }
        connection->peer = &peer;
        connection->id = nextId_++;
        connection->readySince = Clock::now();
        // In the order the connections came, which the reception threads may admit in another.
        connection->opened = adopted.at;
        auto position = handshakes_.end();
        while (position != handshakes_.begin() && (*std::prev(position))->opened > adopted.at) --position;
        connection->handshakeAt = handshakes_.insert(position, connection.get());
        connection->inHandshakes = true;
        connection->deadline = after(limits_.headSeconds);
        connections_.emplace(connection->id, connection.get());
        connectionsPeak_ = std::max(connectionsPeak_, connections_.size());
        startWaiting(*connection);
    }
    // The client's hello may be there already.
    proceed(*connection.release());
}

// The connection that makes room for one more of its address: one kept alive after a reply whose next
// request has not come; else one whose reply is out and that is ending; else the one that has waited longest
// (for its handshake, its first request after it, its head or body, its client, or a worker); and only then
// one that was idle until its request came a moment ago, a call just made. None when all are in use.
// rank: why it was chosen.
ConnectionGuard::Connection* ConnectionGuard::roomFor(Peer& peer, Room& rank) {
    Connection* best = nullptr;
    for (Connection* connection : peer.waiting) {
        if (connection->stage == Stage::Stepping) continue;
        Room its = Room::Waiting;
        if (connection->idle) {
            // Seen by the poller, or there unseen: its request may be there.
            const bool requested = connection->stage == Stage::Pending || bytesWaiting(connection->fd);
            its = requested ? Room::RequestCame : connection->served > 0 ? Room::KeptAlive : Room::Waiting;
        } else if (connection->stage != Stage::Ready && connection->awaiting == Awaiting::Drain) {
            its = Room::Ending;
        }
        if (!best || its < rank) {
            best = connection;
            rank = its;
            if (its == Room::KeptAlive) break;
        }
    }
    return best;
}

// Steps a connection as far as it goes without waiting, on the thread that has it.
void ConnectionGuard::proceed(Connection& connection) {
    for (;;) {
        bool gotBytes = false;
        const Step result = step(connection, gotBytes);
        std::lock_guard lock(mutex_);
        if (!afterStep(connection, result, gotBytes)) return;
    }
}

ConnectionGuard::Step ConnectionGuard::step(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    // What is left of a reply, or an interim reply, goes out before anything else is waited for.
    if (connection.awaiting != Awaiting::Drain && replyHeld(connection)) {
        const Step flushed = flush(connection);
        if (flushed != Step::Complete) return flushed;
    }
    switch (connection.awaiting) {
        case Awaiting::Head: return readHead(connection, gotBytes);
        case Awaiting::Body: return readBody(connection, gotBytes);
        case Awaiting::Reply:
            // The reply is out. A connection that ends says so (close_notify), and one whose client may still
            // send ends its side of the stream.
            if (connection.then != Then::NextRequest) {
                ERR_clear_error();
                SSL_shutdown(connection.ssl);  // the close_notify goes out when the socket takes it at once
            }
            if (connection.then == Then::Drain) ::shutdown(connection.fd, SHUT_WR);
            return Step::Complete;
        case Awaiting::Drain: return drain(connection);
        case Awaiting::Room: break;  // nothing to read or write: it is not watched meanwhile
    }
    return Step::Failed;
}

bool ConnectionGuard::headComplete(Connection& connection) {
    // The end may straddle what was looked at and what came since.
    const std::uint64_t from = connection.headScanned > 3 ? connection.headScanned - 3 : 0;
    const std::uint64_t to = std::min<std::uint64_t>(connection.input.size(), kMaxHead + 4);
    if (to <= from) return false;
    std::string part(static_cast<std::size_t>(to - from), '\0');
    part.resize(connection.input.copy(from, part.data(), part.size()));
    connection.headScanned = to;
    return part.find("\r\n\r\n") != std::string::npos;
}

ConnectionGuard::Step ConnectionGuard::readHead(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    if (!connection.handshaken) {
        ERR_clear_error();
        const int result = SSL_do_handshake(connection.ssl);
        if (result != 1) return unfinished<Step>(connection.ssl, result);
        connection.handshaken = true;
        connection.justHandshaken = true;
    }
    char buffer[kReadAhead];
    for (;;) {
        if (headComplete(connection)) return Step::Complete;
        if (connection.input.size() >= kMaxHead) return Step::TooLarge;
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, sizeof buffer);
        if (n <= 0) return unfinished<Step>(connection.ssl, n);
        // A head never waits on the disk, which may be full.
        if (!connection.input.appendInMemory(std::string_view(buffer, static_cast<std::size_t>(n))))
            return Step::Failed;
        gotBytes = true;
    }
}

ConnectionGuard::Step ConnectionGuard::readBody(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    char buffer[kReadAhead];
    for (;;) {
        if (bodyEnough(connection)) return Step::Complete;
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, sizeof buffer);
        if (n <= 0) return unfinished<Step>(connection.ssl, n);
        gotBytes = true;
        // A body that cannot be held is handled again, and refused.
        if (!connection.input.append(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            log_.warn("refused a request body from " + connection.address + ": the server can hold no more of it");
            connection.bodyRefused = true;
            return Step::Complete;
        }
    }
}

bool ConnectionGuard::replyHeld(const Connection& connection) {
    return !connection.output.empty() || connection.replyFile;
}

// Writes what is held of a reply, then what is sent from a file, until the socket takes no more.
ConnectionGuard::Step ConnectionGuard::flush(Connection& connection) {
    char buffer[kRecord];
    while (!connection.output.empty()) {
        const std::size_t n = connection.output.copy(0, buffer, sizeof buffer);
        if (n == 0) return Step::Failed;
        ERR_clear_error();
        const int written = SSL_write(connection.ssl, buffer, static_cast<int>(n));
        if (written <= 0) return unfinished<Step>(connection.ssl, written);
        connection.output.drop(static_cast<std::uint64_t>(written));
    }
    while (connection.replyFile && connection.replyFileAt < connection.replyFileEnd) {
        // A write the socket did not take is tried again with the same bytes, read again.
        const std::uint64_t left = connection.replyFileEnd - connection.replyFileAt;
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, left));
        const ssize_t n = ::pread(*connection.replyFile, buffer, wanted, static_cast<off_t>(connection.replyFileAt));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Step::Failed;
        ERR_clear_error();
        const int written = SSL_write(connection.ssl, buffer, static_cast<int>(n));
        if (written <= 0) return unfinished<Step>(connection.ssl, written);
        connection.replyFileAt += static_cast<std::uint64_t>(written);
    }
    connection.replyFile.reset();
    return Step::Complete;
}

// Reads and drops what the client of an ending connection sends, until it ends its side.
ConnectionGuard::Step ConnectionGuard::drain(Connection& connection) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            connection.drained += static_cast<std::size_t>(n);
            if (connection.drained >= kMaxDrained) return Step::Failed;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::WantRead;
        return Step::Failed;
    }
}

// After a step, with the mutex held: where the connection goes. True when the thread that has it is to step
// it again.
bool ConnectionGuard::afterStep(Connection& connection, Step step, bool gotBytes) {
    // A cut waiting for this connection's step looks again once the mutex is free, the step's end told.
    if (cuttersWaiting_ > 0) handshakeReleased_.notify_all();
    if (stopping_) {
        discard(connection);
        return false;
    }
    if (connection.justHandshaken) {
        // Nothing is owed yet: until its first request starts, it waits as a kept-alive connection does, and
        // the head then has its own time, from the end of the handshake.
        connection.justHandshaken = false;
        connection.idle = true;
        if (connection.inHandshakes) handshakes_.erase(connection.handshakeAt);
        connection.inHandshakes = false;
        connection.headDeadline = after(limits_.headSeconds);
        connection.deadline = connection.headDeadline;
    }
    if (gotBytes && connection.idle) {
        connection.idle = false;
        connection.deadline = connection.headDeadline;
    }
    if (gotBytes && connection.awaiting == Awaiting::Body)
        connection.deadline = bodyDue(connection, connection.input.size() - connection.bodyAt);
    switch (step) {
        case Step::Complete:
            if (connection.awaiting == Awaiting::Reply) return replied(connection);
            makeReady(connection);
            return false;
        case Step::WantRead:
        case Step::WantWrite:
            // A handshake goes on only as fast as the server answers: the time its answer took, waiting for a
            // thread and in the step, is not the client's.
            if (!connection.handshaken) connection.deadline += Clock::now() - connection.readySince;
            connection.stage = Stage::Waiting;
            arm(connection, step);
            return false;
        case Step::TooLarge:
            log_.warn(headTooLarge(connection.address));
            discard(connection);
            return false;
        case Step::Failed:
            discard(connection);
            return false;
    }
    return false;
}

// The reply is out, with the mutex held: what follows it. True when the connection is to be stepped again.
bool ConnectionGuard::replied(Connection& connection) {
    switch (connection.then) {
        case Then::Close:
            discard(connection);
            return false;
        case Then::Drain:
            // What the client still sends is dropped for a moment.
            connection.awaiting = Awaiting::Drain;
            connection.idle = false;
            connection.deadline = Clock::now() + kLinger;
            return true;
        case Then::NextRequest:
            // Kept alive: the next head is awaited, unless it has come already.
            connection.awaiting = Awaiting::Head;
            connection.idle = connection.input.empty();
            connection.headDeadline = after(limits_.keepAliveSeconds + limits_.headSeconds);
            connection.deadline = connection.idle ? after(limits_.keepAliveSeconds) : connection.headDeadline;
            return true;
    }
    return false;
}

void ConnectionGuard::startWaiting(Connection& connection) {
    if (connection.inWaiting) return;
    connection.waitingAt = connection.peer->waiting.insert(connection.peer->waiting.end(), &connection);
    connection.inWaiting = true;
}

void ConnectionGuard::stopWaiting(Connection& connection) {
    if (!connection.inWaiting) return;
    connection.peer->waiting.erase(connection.waitingAt);
    connection.inWaiting = false;
}

void ConnectionGuard::arm(Connection& connection, Step step) {
    epoll_event event{};
    event.events = (step == Step::WantWrite ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.u64 = connection.id;
    if (::epoll_ctl(poller_, connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event) != 0) {
        discard(connection);
        return;
    }
    connection.registered = true;
}

// The request's head (and its body, when it was awaited) came in time: waiting for a worker is no fault of
// the client's, within the limits' queue time. It still counts as waiting for its address's room.
void ConnectionGuard::makeReady(Connection& connection) {
    startWaiting(connection);
    connection.stage = Stage::Ready;
    connection.deadline = after(limits_.queueSeconds);
    connection.peer->ready.push_back(&connection);
    schedule(*connection.peer);
}

void ConnectionGuard::schedule(Peer& peer) {
    if (peer.runnable || peer.ready.empty() || peer.serving >= limits_.workersPerAddress) return;
    peer.runnable = true;
    runnable_.push_back(&peer);
    if (stopping_) return;
    // A worker is started by the thread once it has let the mutex go.
    if (runnable_.size() > idleWorkers_ + startingWorkers_ && workers_.size() + startingWorkers_ < limits_.workers) {
        ++startingWorkers_;
        ++workersToStart_;
    } else {
        readyChanged_.notify_one();
    }
}

void ConnectionGuard::releaseWorker(Connection& connection) {
    --connection.peer->serving;
    schedule(*connection.peer);
}

void ConnectionGuard::forgetPeerIfUnused(Peer& peer) {
    if (peer.open > 0 || peer.serving > 0 || peer.runnable) return;
    const std::string address = peer.address;  // not the key inside the entry that goes
    peers_.erase(address);
}

// Ends a connection whose client owes nothing, with TLS's close_notify, so that the client tells the end
// from a cut; no thread has it.
void ConnectionGuard::closeGracefully(Connection& connection) {
    ERR_clear_error();
    SSL_shutdown(connection.ssl);  // the close_notify goes out when the socket takes it at once
    discard(connection);
}

// Ends a connection that no thread has (or whose thread lets it go). The socket is closed while the mutex is
// held, so that no deadline cuts another connection that gets the same descriptor; what it held is freed
// once the mutex is let go (afterUnlock).
void ConnectionGuard::discard(Connection& connection) {
    stopWaiting(connection);
    endBodyWork(connection);
    if (connection.inHandshakes) handshakes_.erase(connection.handshakeAt);
    Peer& peer = *connection.peer;
    if (connection.stage == Stage::Ready) peer.ready.erase(std::find(peer.ready.begin(), peer.ready.end(), &connection));
    connections_.erase(connection.id);
    --peer.open;
    ::close(connection.fd);
    discarded_.emplace_back(&connection);
    forgetPeerIfUnused(peer);
}

void ConnectionGuard::expire(Clock::time_point now) {
    std::vector<Connection*> due;
    for (const auto& [id, connection] : connections_)
        if (connection->deadline <= now) due.push_back(connection);
    for (Connection* connection : due) {
        // What its client sent before the deadline is read before the connection is judged, however late the
        // server gets to it: one queued for a reception thread is judged after its step, however long the queue;
        // one whose bytes came unseen gets one more step, and is judged by the same deadline after it.
        const bool awaitsClient = connection->awaiting == Awaiting::Head || connection->awaiting == Awaiting::Body;
        if (awaitsClient && connection->stage == Stage::Pending) continue;
        if (awaitsClient && connection->stage == Stage::Waiting && connection->lookedAt != connection->deadline &&
            bytesWaiting(connection->fd)) {
            connection->lookedAt = connection->deadline;
            connection->stage = Stage::Pending;
            connection->readySince = now;
            steps_.push_back(connection->id);
            receptionWork_.notify_one();
            continue;
        }
        switch (connection->stage) {
            case Stage::Stepping:
            case Stage::Served:
                break;  // looked at again after its step; a worker waits on no client
            case Stage::Waiting:
            case Stage::Pending:
                switch (connection->awaiting) {
                    case Awaiting::Body:
                        // Handled again, and answered 408.
                        log_.warnOfAddresses("cut requests whose bodies came too slowly",
                                             "cut a request from " + connection->address +
                                                 " whose body came too slowly");
                        connection->bodyTooSlow = true;
                        makeReady(*connection);
                        break;
                    case Awaiting::Head:
                        if (connection->idle) {
                            closeGracefully(*connection);
                        } else {
                            log_.warnOfAddresses("closed connections that were too slow",
                                                 "closed a connection from " + connection->address +
                                                     " that was too slow");
                            discard(*connection);
                        }
                        break;
                    case Awaiting::Reply:
                        log_.warnOfAddresses("cut replies that were not taken in time",
                                             "cut a reply to " + connection->address + " that was not taken in time");
                        discard(*connection);
                        break;
                    case Awaiting::Drain:
                        discard(*connection);
                        break;
                    case Awaiting::Room:
                        // Handled again, and answered 503.
                        log_.warn("refused a request body from " + connection->address +
                                  ": no memory to work on it came free in time");
                        endBodyWork(*connection);
                        connection->bodyRefused = true;
                        makeReady(*connection);
                        break;
                }
                break;
            case Stage::Ready:
                log_.warn("cut a request from " + connection->address + " that waited too long for a worker");
                discard(*connection);
                break;
        }
    }
}

void ConnectionGuard::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        readyChanged_.wait(lock, [this] { return stopping_ || !runnable_.empty(); });
        --idleWorkers_;
        if (stopping_) return;
        Peer& peer = *runnable_.front();
        runnable_.pop_front();
        peer.runnable = false;
        if (peer.ready.empty()) {
            forgetPeerIfUnused(peer);
            continue;
        }
        Connection& connection = *peer.ready.front();
        peer.ready.pop_front();
        ++peer.serving;
        stopWaiting(connection);
        connection.stage = Stage::Served;
        connection.deadline = Clock::time_point::max();
        // Its next request, if any, waits for the next turn.
        schedule(peer);
        lock.unlock();
        afterUnlock();
        serve(connection);
        afterUnlock();
        lock.lock();
    }
}

// Serves the connection's request; then the connection waits, without the worker, for what comes next.
void ConnectionGuard::serve(Connection& connection) {
    current_ = &connection;
    if (!connection.replay) {
        connection.bodyStarted = false;
        connection.bodyTooSlow = false;
        connection.bodyRefused = false;
    }
    connection.inputAt = 0;
    connection.setAside = false;
    connection.wantsRoom = false;
    connection.bodyTaken = false;
    connection.replying = false;
    connection.replyFileOwed = 0;
    connection.countingBody = false;
    bool closed = false;
    bool served;
    {
        Stream stream(connection);
        served = serve_(stream, connection.ssl, connection.served, closed);
    }
    connection.countingBody = false;
    current_ = nullptr;
    if (!connection.setAside) {
        // What follows the request stays: the start of the next one; on a connection that ends, nothing is
        // read again and what is held goes at once, before the mutex is taken (a large body's memory is
        // unmapped, its file closed).
        connection.input.drop(connection.closing ? connection.input.size() : connection.inputAt);
        connection.inputAt = connection.headScanned = 0;
    }

    std::unique_lock lock(mutex_);
    releaseWorker(connection);
    if (!connection.setAside) endBodyWork(connection);
    connection.stage = Stage::Stepping;
    startWaiting(connection);
    if (stopping_) {
        discard(connection);
        return;
    }
    if (connection.setAside && connection.wantsRoom) {
        // Its body waits, without the worker and unwatched, for the bodies at work before it to be done; it is
        // handled again from its head then.
        connection.setAside = false;
        connection.replay = true;
        connection.awaiting = Awaiting::Room;
        connection.stage = Stage::Waiting;
        connection.deadline = after(limits_.queueSeconds);
        connection.inRoomQueue = true;
        Peer& peer = *connection.peer;
        // Its bodies wait in order; the addresses by where their first waiting body ends, counted in bytes.
        const bool used = usesRoom(peer);
        connection.roomTurn = chargeRoom(peer, connection.roomWanted);
        peer.waitingForRoom.push_back(&connection);
        if (peer.waitingForRoom.size() == 1) takeTurn(peer);
        roomUseChanged(peer, used);
        // The bodies at work may all have been done meanwhile.
        admitWaitingBodies();
        return;
    }
    if (connection.setAside) {
        // Its body is awaited without the worker; the request is handled again from its head then.
        connection.setAside = false;
        connection.replay = true;
        connection.awaiting = Awaiting::Body;
        connection.deadline = bodyDue(connection, connection.input.size() - connection.bodyAt);
    } else {
        connection.replay = false;
        ++connection.served;
        if (!served && !connection.closing) {
            discard(connection);
            return;
        }
        connection.then = connection.closing ? Then::Drain : closed ? Then::Close : Then::NextRequest;
        connection.awaiting = Awaiting::Reply;
        connection.deadline = !replyHeld(connection) ? Clock::time_point::max()
                                                        : connection.replyStart + seconds(limits_.replySeconds);
    }
    lock.unlock();
    proceed(connection);
}

bool ConnectionGuard::bodyEnough(Connection& connection) {
    const std::uint64_t received = connection.input.size() - connection.bodyAt;
    if (connection.bodyRefused || received >= connection.bodyLimit) return true;
    if (connection.bodyLength) return received >= *connection.bodyLength;
    char buffer[kReadAhead];
    while (!connection.chunks.ended() && connection.chunksScanned < connection.input.size()) {
        const std::size_t n = connection.input.copy(connection.chunksScanned, buffer, sizeof buffer);
        if (n == 0) return true;  // what is held cannot be read: the handling tells
        connection.chunks.feed(std::string_view(buffer, n));
        connection.chunksScanned += n;
    }
    return connection.chunks.ended();
}

// By when the body must have come, or more of it: whole within the body's deadline, and after its first
// seconds at the minimum pace on average.
ConnectionGuard::Clock::time_point ConnectionGuard::bodyDue(const Connection& connection,
                                                            std::uint64_t received) const {
    const auto whole = connection.bodyStart + seconds(limits_.bodySeconds);
    const auto paced = connection.bodyStart + seconds(limits_.bodyGraceSeconds +
                                                      static_cast<double>(received) / limits_.bodyBytesPerSecond);
    return std::min(whole, paced);
}

void ConnectionGuard::headReceived() {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    connection->countingBody = true;
    connection->bodyRead = 0;
    connection->bodyLimit = std::numeric_limits<std::uint64_t>::max();
    connection->bodyOverLimit = false;
    if (!connection->bodyStarted) {
        connection->bodyStarted = true;
        connection->bodyStart = Clock::now();
    }
    // An interim reply (100 Continue) went out before the head was handled: the reply's deadline starts anew
    // with the reply itself.
    connection->replying = false;
}

ConnectionGuard::Body ConnectionGuard::bodyArrival(std::optional<std::uint64_t> length, std::uint64_t allowance,
                                                   const WorkMemory& workMemory) {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return Body::Here;
    if (connection->bodyTooSlow) return Body::TooSlow;
    if (connection->bodyRefused) return Body::Refused;
    connection->bodyLimit = allowance;
    connection->bodyAt = connection->inputAt;
    connection->bodyLength = length;
    connection->chunks = ChunkScan{};
    connection->chunksScanned = connection->bodyAt;
    if (bodyEnough(*connection) && roomForBody(*connection, workMemory)) {
        connection->bodyTaken = true;
        return Body::Here;
    }
    connection->setAside = true;
    return Body::SetAside;
}

std::uint64_t ConnectionGuard::bodyBytes() const {
    const Connection* connection = current_;
    if (!connection || connection->guard != this) return 0;
    return connection->input.size() - connection->bodyAt;
}

// Whether the budget of bodies at work has room for what the worker's work on the whole body takes; when it
// has none, or other bodies wait for room before it, the request is to wait for it.
bool ConnectionGuard::roomForBody(Connection& connection, const WorkMemory& workMemory) {
    const std::uint64_t size = connection.input.size() - connection.bodyAt;
    const std::uint64_t memory = workMemory ? workMemory(size) : size;
    std::lock_guard lock(mutex_);
    if (connection.bodyMemory > 0 || memory <= kLargeBody || connection.bodyRefused) return true;
    connection.roomWanted = memory;
    if (!roomTurns_.empty() || !fitsShare(*connection.peer, memory) || !reserveRoom(memory)) {
        connection.wantsRoom = true;
        return false;
    }
    const bool used = usesRoom(*connection.peer);
    chargeRoom(*connection.peer, memory);
    startBodyWork(connection);
    roomUseChanged(*connection.peer, used);
    return true;
}

// With the mutex held: whether the address's bodies at work leave it room for one more of `memory`: an
// address may have a share of the budget at work, as it may have a share of the workers, and one body alone
// whatever it takes.
bool ConnectionGuard::fitsShare(const Peer& peer, std::uint64_t memory) const {
    const std::uint64_t share = static_cast<std::uint64_t>(held_.workLimit()) * limits_.workersPerAddress /
                                std::max<std::size_t>(limits_.workers, 1);
    return peer.atWork == 0 || peer.atWork + memory <= share;
}

// With the mutex held: takes the room from the budget; a body alone at work always has room.
bool ConnectionGuard::reserveRoom(std::uint64_t memory) {
    return held_.reserve(static_cast<std::size_t>(memory), bodiesAtWork_ == 0);
}

// With the mutex held: the connection's body has its room (roomWanted, reserved) and is worked on. The clock
// of room moves on by the body's bytes shared among the addresses that use room, as if each were served at
// once at an equal pace by bytes: a body that comes later ends on it after a body as large that waits, and
// before a larger one, whatever the number of addresses whose bodies wait before it.
void ConnectionGuard::startBodyWork(Connection& connection) {
    connection.bodyMemory = connection.roomWanted;
    connection.peer->atWork += connection.bodyMemory;
    ++bodiesAtWork_;
    roomClock_ += connection.bodyMemory / std::max<std::size_t>(roomUsers_, 1);
}

// With the mutex held: where a body of `memory` bytes of the address ends on the clock of room, once the
// address's earlier bodies have ended and not before the clock's time now; the address's next body starts there.
std::uint64_t ConnectionGuard::chargeRoom(Peer& peer, std::uint64_t memory) {
    peer.roomFinish = std::max(peer.roomFinish, roomClock_) + memory;
    return peer.roomFinish;
}

bool ConnectionGuard::usesRoom(const Peer& peer) { return peer.atWork > 0 || !peer.waitingForRoom.empty(); }

// With the mutex held: the address's bodies changed; `used`: whether it used room before.
void ConnectionGuard::roomUseChanged(const Peer& peer, bool used) {
    const bool uses = usesRoom(peer);
    if (uses && !used) ++roomUsers_;
    if (!uses && used) --roomUsers_;
}

// With the mutex held: the address, whose first waiting body is new, waits for room at that body's turn.
void ConnectionGuard::takeTurn(Peer& peer) {
    peer.roomTurn = roomTurns_.emplace(std::make_pair(peer.waitingForRoom.front()->roomTurn, nextTurn_++), &peer).first;
}

// With the mutex held: the connection's body is no longer worked on (or waits no longer): its room, or its
// turn that kept the bodies after it waiting, goes to the bodies that wait.
void ConnectionGuard::endBodyWork(Connection& connection) {
    Peer& peer = *connection.peer;
    const bool used = usesRoom(peer);
    const bool waited = connection.inRoomQueue;
    if (waited) {
        const bool first = peer.waitingForRoom.front() == &connection;
        peer.waitingForRoom.erase(std::find(peer.waitingForRoom.begin(), peer.waitingForRoom.end(), &connection));
        if (first) {
            roomTurns_.erase(peer.roomTurn);
            if (!peer.waitingForRoom.empty()) takeTurn(peer);
        }
        connection.inRoomQueue = false;
    }
    if (connection.bodyMemory > 0) {
        held_.unreserve(static_cast<std::size_t>(connection.bodyMemory));
        memory_.freed(static_cast<std::size_t>(connection.bodyMemory));
        peer.atWork -= connection.bodyMemory;
        connection.bodyMemory = 0;
        --bodiesAtWork_;
    } else if (!waited) {
        return;
    }
    roomUseChanged(peer, used);
    admitWaitingBodies();
}

// With the mutex held: the bodies that wait for room get it as far as it goes, the addresses by the turns of
// their first waiting bodies (where they end on the clock of room), so that neither one address's many bodies
// nor many addresses' large bodies keep a smaller body that comes later waiting behind them all; an address
// whose bodies at work take its share waits for them, the others do not. When the body whose turn it is does
// not fit, the ones after it wait too: a large body is not passed over for ever by smaller ones, whose turns
// come later and later as the clock moves on.
void ConnectionGuard::admitWaitingBodies() {
    for (auto turn = roomTurns_.begin(); turn != roomTurns_.end();) {
        Peer& peer = *turn->second;
        Connection& next = *peer.waitingForRoom.front();
        if (!fitsShare(peer, next.roomWanted)) {
            ++turn;
            continue;
        }
        if (!reserveRoom(next.roomWanted)) return;
        peer.waitingForRoom.pop_front();
        next.inRoomQueue = false;
        startBodyWork(next);
        makeReady(next);
        // Its next body waits for its own turn, which may come before the turns passed over so far.
        turn = roomTurns_.erase(turn);
        if (!peer.waitingForRoom.empty()) {
            takeTurn(peer);
            if (turn == roomTurns_.end() || peer.roomTurn->first < turn->first) turn = peer.roomTurn;
        }
    }
}

bool ConnectionGuard::setAside() const {
    const Connection* connection = current_;
    return connection && connection->guard == this && connection->setAside;
}

void ConnectionGuard::working() {
    if (Connection* connection = current_; connection && connection->guard == this) connection->countingBody = false;
}

void ConnectionGuard::closeAfterReply() {
    if (Connection* connection = current_; connection && connection->guard == this) connection->closing = true;
}

bool ConnectionGuard::replyFromFile(std::shared_ptr<const int> file, std::uint64_t offset, std::uint64_t length) {
    Connection* connection = current_;
    if (!connection || connection->guard != this || connection->setAside || connection->replyFile) return false;
    connection->replyFile = std::move(file);
    connection->replyFileAt = offset;
    connection->replyFileEnd = offset + length;
    connection->replyFileOwed = length;
    return true;
}

bool ConnectionGuard::bodyOverLimit() const {
    const Connection* connection = current_;
    return connection && connection->guard == this && connection->bodyOverLimit;
}

}  // namespace backend
