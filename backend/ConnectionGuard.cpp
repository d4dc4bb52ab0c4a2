#include "ConnectionGuard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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
// How much of a body is awaited without a worker; the worker reads the rest of a longer body.
constexpr std::size_t kBodyAhead = 64 * 1024;
// A connection that ends while its client may still send reads on and drops what comes for this long (and
// at most so much): closing at once with unread input would reset the connection and could destroy the last
// reply before the client has read it.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kMaxDrained = 64 * 1024 * 1024;

// The address of a socket's peer ("127.0.0.1") or its own, "" when unknown.
std::string socketAddress(int fd, bool peer, int* port = nullptr) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        if (port) *port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        if (port) *port = ntohs(in6->sin6_port);
    }
    return text;
}

// Waits until the socket can be read (POLLIN) or written (POLLOUT), or ends; false once `until` has passed.
bool waitFor(int fd, short events, Clock::time_point until) {
    pollfd p{fd, events, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
        const int milliseconds = static_cast<int>(std::clamp<long long>((left + 999) / 1000, 0, INT_MAX));
        const int result = ::poll(&p, 1, milliseconds);
        if (result > 0) return true;  // ready, or the stream ended: the next read or write tells
        if (result == 0 && milliseconds == 0) return false;
        if (result < 0 && errno != EINTR) return false;
    }
}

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

// How far chunks have come, looked at as they arrive: each call goes on from where the last one stopped, so
// that a body in many small pieces is not scanned again for every piece.
struct ConnectionGuard::ChunkScan {
    enum class Part { SizeLine, Data, DataEnd, Trailer, Ended };
    Part part = Part::SizeLine;
    std::size_t lineStart = 0;  // of the line being gathered
    std::size_t at = 0;         // what comes before has been looked at
    std::uint64_t left = 0;     // of the chunk's data

    // Whether chunks have come to their end: the last chunk and the empty line after its trailer fields.
    // Chunks that are malformed count as ended, so that the HTTP layer answers them at once. body: from its
    // start, what has come of it, longer at every call.
    bool ended(std::string_view body) {
        for (;;) {
            if (part == Part::Ended) return true;
            if (part == Part::Data) {
                const std::uint64_t n = std::min<std::uint64_t>(left, body.size() - at);
                at += static_cast<std::size_t>(n);
                left -= n;
                if (left > 0) return false;
                lineStart = at;
                part = Part::DataEnd;  // what follows the data up to its line's end is skipped
                continue;
            }
            const std::size_t lineEnd = body.find('\n', at);
            if (lineEnd == std::string_view::npos) {
                at = body.size();
                return false;
            }
            const std::string_view line = body.substr(lineStart, lineEnd - lineStart);
            at = lineStart = lineEnd + 1;
            if (part == Part::SizeLine) {
                std::uint64_t size = 0;
                if (!chunkSize(line, size)) {
                    part = Part::Ended;
                } else {
                    left = size;
                    part = size == 0 ? Part::Trailer : Part::Data;
                }
            } else if (part == Part::Trailer) {
                if (line.empty() || line == "\r") part = Part::Ended;
            } else {
                part = Part::SizeLine;
            }
        }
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

}  // namespace

struct ConnectionGuard::Peer {
    std::string address;
    std::size_t open = 0;     // its connections
    std::size_t serving = 0;  // workers serving its requests
    std::list<Connection*> waiting;  // heads, bodies and endings awaited, longest waiting first
    std::deque<Connection*> ready;   // requests waiting for a worker, in order
    bool runnable = false;           // in runnable_
};

struct ConnectionGuard::Connection {
    ConnectionGuard* guard = nullptr;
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
    bool idle = false;               // kept alive, nothing of the next request yet: its end is no fault
    Clock::time_point headDeadline;  // when idle: by when the next head must have come
    Clock::time_point queuedAt;      // when it last joined its address's queue for a worker
    // The body came too slowly; set by the thread that has the connection, or by expiry while none has it.
    bool bodyTooSlow = false;

    // Used by the thread that has the connection.
    bool handshaken = false;
    std::string input;  // read ahead of the HTTP layer
    std::size_t inputStart = 0;
    bool keepRequest = false;  // what the request's handling has read stays in input, to handle it again
    std::size_t served = 0;
    bool closing = false;
    bool replying = false;  // the reply's deadline runs
    // The body of the request being handled.
    bool bodyStarted = false;
    Clock::time_point bodyStart;
    bool countingBody = false;
    std::uint64_t bodyRead = 0;
    std::uint64_t bodyLimit = std::numeric_limits<std::uint64_t>::max();
    bool bodyOverLimit = false;
    bool setAside = false;  // this handling ends without a reply: the request waits for its body
    bool replay = false;    // handled again, its body come
    std::size_t bodyAt = 0;                  // where the body starts in input
    std::optional<std::uint64_t> bodyLength;  // as declared; none for chunks
    ChunkScan chunks;                         // of that body, when it comes in chunks
    std::size_t drained = 0;

    std::size_t buffered() const { return input.size() - inputStart; }
    void consume(std::size_t n) { inputStart += n; }
    void compact() {
        input.erase(0, inputStart);
        inputStart = 0;
    }
    bool headComplete() const {
        return std::string_view(input).substr(inputStart).find("\r\n\r\n") != std::string_view::npos;
    }
};

// The HTTP layer's view of a connection being served: TLS reads and writes on the non-blocking socket, each
// waiting at most the limits' I/O time (a body's read no longer than its pace allows), and the bytes read
// ahead of it first.
class ConnectionGuard::Stream : public httplib::Stream {
public:
    Stream(ConnectionGuard& guard, Connection& connection) : guard_(guard), c_(connection) {}

    bool is_readable() const override { return c_.buffered() > 0 || SSL_pending(c_.ssl) > 0 || wait(POLLIN); }
    bool is_writable() const override { return wait(POLLOUT); }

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
        if (size == 0) return 0;
        if (!c_.replying) guard_.startReply(c_);
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_write(c_.ssl, data, length);
            if (n > 0) return n;
            if (!waitAfter(n)) return -1;
        }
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
        if (c_.buffered() == 0 && size < kReadAhead) {
            // The HTTP layer reads heads and chunk sizes a byte at a time: read ahead for it.
            if (!c_.keepRequest) c_.compact();
            const std::size_t kept = c_.input.size();
            c_.input.resize(kept + kReadAhead);
            const ssize_t n = tlsRead(c_.input.data() + kept, kReadAhead);
            c_.input.resize(kept + (n > 0 ? static_cast<std::size_t>(n) : 0));
            if (n <= 0) return n;
        }
        if (c_.buffered() > 0) {
            const std::size_t n = std::min(size, c_.buffered());
            std::memcpy(out, c_.input.data() + c_.inputStart, n);
            c_.consume(n);
            return static_cast<ssize_t>(n);
        }
        return tlsRead(out, size);
    }

    ssize_t tlsRead(char* out, size_t size) {
        const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(c_.ssl, out, length);
            if (n > 0) return n;
            if (SSL_get_error(c_.ssl, n) == SSL_ERROR_ZERO_RETURN) return 0;
            if (!waitAfter(n)) return -1;
        }
    }

    // After a read or write that did nothing: waits for what TLS needs, false when it cannot go on.
    bool waitAfter(int result) const {
        switch (SSL_get_error(c_.ssl, result)) {
            case SSL_ERROR_WANT_READ: return wait(POLLIN);
            case SSL_ERROR_WANT_WRITE: return wait(POLLOUT);
            default: return false;
        }
    }

    bool wait(short events) const {
        Clock::time_point until = Clock::now() + std::chrono::seconds(guard_.limits_.ioSeconds);
        const bool paced = events == POLLIN && c_.countingBody;
        if (paced) until = std::min(until, guard_.bodyDue(c_, c_.bodyRead));
        if (waitFor(c_.fd, events, until)) return true;
        if (paced && Clock::now() >= guard_.bodyDue(c_, c_.bodyRead)) c_.bodyTooSlow = true;
        return false;
    }

    ConnectionGuard& guard_;
    Connection& c_;
};

thread_local ConnectionGuard::Connection* ConnectionGuard::current_ = nullptr;

namespace {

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

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {}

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
    lastExpiry_ = Clock::now();
    std::size_t receivers = limits_.receivers;
    if (receivers == 0) receivers = std::max(2u, std::thread::hardware_concurrency());
    std::lock_guard lock(mutex_);
    watcher_ = std::thread([this] { watch(); });
    for (std::size_t i = 0; i < receivers; ++i) receivers_.emplace_back([this] { receive(); });
}

void ConnectionGuard::adopt(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && watcher_.joinable()) {
            adopted_.push_back(fd);
            receptionWork_.notify_one();
            return;
        }
    }
    ::close(fd);
}

void ConnectionGuard::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : adopted_) ::close(fd);
        adopted_.clear();
        // The connections no thread has end here; the others end with their thread, which a worker blocked
        // on its socket notices at once.
        std::vector<Connection*> unowned;
        for (const auto& [id, connection] : connections_) {
            if (connection->stage == Stage::Served)
                ::shutdown(connection->fd, SHUT_RDWR);
            else if (connection->stage != Stage::Stepping)
                unowned.push_back(connection);
        }
        for (Connection* connection : unowned) discard(*connection);
    }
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

ConnectionGuard::Clock::time_point ConnectionGuard::after(double value) const { return Clock::now() + seconds(value); }

// The watching thread: hands the connections the poller finds ready to the reception threads, and keeps the
// deadlines.
void ConnectionGuard::watch() {
    epoll_event events[64];
    for (;;) {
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
            steps_.push_back(id);
            receptionWork_.notify_one();
        }
        const auto now = Clock::now();
        if (now - lastExpiry_ >= std::chrono::milliseconds(100)) {
            lastExpiry_ = now;
            expire(now);
            log_.flush(now);
        }
    }
}

// A reception thread: handshakes, request heads and bodies awaited apart, without blocking. Connections
// already under way come before new ones, so that a burst of new connections delays the ones it finds
// no more than it must, and every connection's deadline runs from the first work on it.
void ConnectionGuard::receive() {
    std::unique_lock lock(mutex_);
    for (;;) {
        receptionWork_.wait(lock, [this] { return stopping_ || !steps_.empty() || !adopted_.empty(); });
        if (stopping_) return;
        if (steps_.empty()) {
            const int fd = adopted_.front();
            adopted_.pop_front();
            lock.unlock();
            admit(fd);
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
        bool gotBytes = false;
        const Step result = step(connection, gotBytes);
        lock.lock();
        afterStep(connection, result, gotBytes);
    }
}

void ConnectionGuard::admit(int fd) {
    auto connection = std::make_unique<Connection>();
    connection->guard = this;
    connection->fd = fd;
    connection->address = socketAddress(fd, true);
    connection->ssl = SSL_new(context_);
    if (!connection->ssl || SSL_set_fd(connection->ssl, fd) != 1 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        if (connection->ssl) SSL_free(connection->ssl);
        ::close(fd);
        return;
    }
    SSL_set_accept_state(connection->ssl);
    // Idle connections keep no TLS buffers.
    SSL_set_mode(connection->ssl, SSL_MODE_RELEASE_BUFFERS);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            SSL_free(connection->ssl);
            ::close(fd);
            return;
        }
        Peer& peer = peers_[connection->address];
        peer.address = connection->address;
        Connection* room = nullptr;
        if (peer.open >= limits_.perAddress) {
            room = roomFor(peer);
            if (!room) {
                log_.warn("refused a connection from " + peer.address + ": all its connections are in use");
                SSL_free(connection->ssl);
                ::close(fd);
                forgetPeerIfUnused(peer);
                return;
            }
        }
        ++peer.open;
        if (room) {
            const char* which = room->idle                          ? " that waited for its next request"
                                : room->awaiting == Awaiting::Drain ? " that was ending"
                                                                    : " that waited longest for a request";
            log_.warn("cut the connection from " + peer.address + which + ": the address opened one more");
            discard(*room);
        }
        connection->peer = &peer;
        connection->id = nextId_++;
        connection->deadline = after(limits_.headSeconds);
        connections_.emplace(connection->id, connection.get());
        startWaiting(*connection);
    }
    // The client's hello may be there already.
    Connection& admitted = *connection.release();
    bool gotBytes = false;
    const Step result = step(admitted, gotBytes);
    std::lock_guard lock(mutex_);
    afterStep(admitted, result, gotBytes);
}

// The connection that makes room for one more of its address: a kept-alive one waiting for its next request,
// else one whose reply is out and that is ending, else the one that has waited longest (for its handshake,
// head or body). None when all are in use.
ConnectionGuard::Connection* ConnectionGuard::roomFor(Peer& peer) {
    Connection* best = nullptr;
    int bestRank = 3;
    for (Connection* connection : peer.waiting) {
        if (connection->stage == Stage::Stepping) continue;
        const int rank = connection->idle ? 0 : connection->awaiting == Awaiting::Drain ? 1 : 2;
        if (rank < bestRank) {
            best = connection;
            bestRank = rank;
            if (rank == 0) break;
        }
    }
    return best;
}

ConnectionGuard::Step ConnectionGuard::step(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    switch (connection.awaiting) {
        case Awaiting::Head: return readHead(connection, gotBytes);
        case Awaiting::Body: return readBody(connection, gotBytes);
        case Awaiting::Drain: return drain(connection);
    }
    return Step::Failed;
}

ConnectionGuard::Step ConnectionGuard::readHead(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    if (!connection.handshaken) {
        ERR_clear_error();
        const int result = SSL_do_handshake(connection.ssl);
        if (result != 1) return unfinished<Step>(connection.ssl, result);
        connection.handshaken = true;
    }
    char buffer[kReadAhead];
    for (;;) {
        if (connection.headComplete()) return Step::Complete;
        if (connection.buffered() >= kMaxHead) return Step::TooLarge;
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, sizeof buffer);
        if (n <= 0) return unfinished<Step>(connection.ssl, n);
        connection.input.append(buffer, static_cast<std::size_t>(n));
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
        connection.input.append(buffer, static_cast<std::size_t>(n));
        gotBytes = true;
    }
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

void ConnectionGuard::afterStep(Connection& connection, Step step, bool gotBytes) {
    if (stopping_) {
        discard(connection);
        return;
    }
    if (gotBytes && connection.idle) {
        connection.idle = false;
        connection.deadline = connection.headDeadline;
    }
    if (gotBytes && connection.awaiting == Awaiting::Body)
        connection.deadline = bodyDue(connection, connection.input.size() - connection.bodyAt);
    switch (step) {
        case Step::Complete:
            makeReady(connection);
            break;
        case Step::WantRead:
        case Step::WantWrite:
            connection.stage = Stage::Waiting;
            arm(connection, step);
            break;
        case Step::TooLarge:
            log_.warn(headTooLarge(connection.address));
            discard(connection);
            break;
        case Step::Failed:
            discard(connection);
            break;
    }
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
// the client's, within the limits' queue time.
void ConnectionGuard::makeReady(Connection& connection) {
    stopWaiting(connection);
    connection.stage = Stage::Ready;
    connection.queuedAt = Clock::now();
    connection.deadline = connection.queuedAt + seconds(limits_.queueSeconds);
    connection.peer->ready.push_back(&connection);
    schedule(*connection.peer);
}

void ConnectionGuard::schedule(Peer& peer) {
    if (peer.runnable || peer.ready.empty() || peer.serving >= limits_.workersPerAddress) return;
    peer.runnable = true;
    runnable_.push_back(&peer);
    if (stopping_) return;
    if (runnable_.size() > idleWorkers_ && workers_.size() < limits_.workers)
        workers_.emplace_back([this] { work(); });
    else
        readyChanged_.notify_one();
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

// Ends a connection that no thread has (or whose thread lets it go). The socket is closed while the mutex is
// held, so that no deadline cuts another connection that gets the same descriptor.
void ConnectionGuard::discard(Connection& connection) {
    stopWaiting(connection);
    Peer& peer = *connection.peer;
    if (connection.stage == Stage::Ready) peer.ready.erase(std::find(peer.ready.begin(), peer.ready.end(), &connection));
    connections_.erase(connection.id);
    --peer.open;
    SSL_free(connection.ssl);
    ::close(connection.fd);
    delete &connection;
    forgetPeerIfUnused(peer);
}

void ConnectionGuard::expire(Clock::time_point now) {
    std::vector<Connection*> due;
    for (const auto& [id, connection] : connections_)
        if (connection->deadline <= now) due.push_back(connection);
    for (Connection* connection : due) {
        switch (connection->stage) {
            case Stage::Stepping:
                break;  // looked at again after its step
            case Stage::Waiting:
            case Stage::Pending:
                if (connection->awaiting == Awaiting::Body) {
                    // Handled again, and answered 408.
                    log_.warn("cut a request from " + connection->address + " whose body came too slowly");
                    connection->bodyTooSlow = true;
                    makeReady(*connection);
                    break;
                }
                if (connection->awaiting == Awaiting::Head && !connection->idle)
                    log_.warn("closed a connection from " + connection->address + " that was too slow");
                discard(*connection);
                break;
            case Stage::Ready:
                log_.warn("cut a request from " + connection->address + " that waited too long for a worker");
                discard(*connection);
                break;
            case Stage::Served:
                // Its worker, blocked on the socket, wakes up to a closed stream and ends the connection.
                log_.warn("cut a reply to " + connection->address + " that was not taken in time");
                ::shutdown(connection->fd, SHUT_RDWR);
                connection->deadline = Clock::time_point::max();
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
        connection.stage = Stage::Served;
        connection.deadline = Clock::time_point::max();
        // A body awaited apart came before the wait for a worker: nothing could be read meanwhile, so the
        // wait does not count against the body's deadlines.
        if (connection.replay && connection.bodyStarted) connection.bodyStart += Clock::now() - connection.queuedAt;
        // Its next request, if any, waits for the next turn.
        schedule(peer);
        lock.unlock();
        serve(connection);
        lock.lock();
    }
}

void ConnectionGuard::serve(Connection& connection) {
    current_ = &connection;
    bool served = false;
    for (;;) {
        if (!connection.replay) {
            connection.compact();
            connection.bodyStarted = false;
            connection.bodyTooSlow = false;
        }
        connection.keepRequest = true;
        connection.setAside = false;
        connection.replying = false;
        connection.countingBody = false;
        bool closed = false;
        {
            Stream stream(*this, connection);
            served = serve_(stream, connection.ssl, connection.served, closed);
        }
        connection.countingBody = false;
        if (connection.setAside) {
            // Its body is awaited without the worker; the request is handled again from its head then.
            connection.setAside = false;
            connection.replay = true;
            connection.inputStart = 0;
            current_ = nullptr;
            std::unique_lock lock(mutex_);
            releaseWorker(connection);
            if (stopping_) {
                discard(connection);
                return;
            }
            connection.awaiting = Awaiting::Body;
            connection.stage = Stage::Stepping;
            connection.deadline = bodyDue(connection, connection.input.size() - connection.bodyAt);
            startWaiting(connection);
            lock.unlock();
            bool gotBytes = false;
            const Step result = readBody(connection, gotBytes);
            lock.lock();
            afterStep(connection, result, gotBytes);
            return;
        }
        connection.replay = false;
        ++connection.served;
        if (!served || closed || connection.closing) break;

        // Kept alive: the next head is awaited without a worker, unless it is here already.
        const bool idle = connection.buffered() == 0;
        const auto headDeadline = after(limits_.keepAliveSeconds + limits_.headSeconds);
        bool gotBytes = false;
        const Step head = readHead(connection, gotBytes);
        std::lock_guard lock(mutex_);
        if (head == Step::TooLarge) log_.warn(headTooLarge(connection.address));
        if (stopping_ || head == Step::Failed || head == Step::TooLarge) break;
        connection.deadline = Clock::time_point::max();
        if (head == Step::Complete) continue;
        // What has come of the next head stays; an empty buffer gives its memory back while the
        // connection waits.
        connection.compact();
        if (connection.input.empty()) std::string().swap(connection.input);
        releaseWorker(connection);
        connection.idle = idle && !gotBytes;
        connection.headDeadline = headDeadline;
        connection.deadline = connection.idle ? after(limits_.keepAliveSeconds) : headDeadline;
        connection.awaiting = Awaiting::Head;
        connection.stage = Stage::Waiting;
        startWaiting(connection);
        arm(connection, head);
        current_ = nullptr;
        return;
    }
    current_ = nullptr;
    finish(connection, served);
}

void ConnectionGuard::finish(Connection& connection, bool graceful) {
    if (connection.closing) {
        // The reply is out; what the client still sends is dropped for a moment, without a worker.
        ::shutdown(connection.fd, SHUT_WR);
        std::lock_guard lock(mutex_);
        releaseWorker(connection);
        if (stopping_) {
            discard(connection);
            return;
        }
        connection.awaiting = Awaiting::Drain;
        connection.idle = false;
        connection.deadline = Clock::now() + kLinger;
        connection.stage = Stage::Waiting;
        startWaiting(connection);
        arm(connection, Step::WantRead);
        return;
    }
    if (graceful) {
        ERR_clear_error();
        SSL_shutdown(connection.ssl);  // the close_notify goes out when the socket takes it at once
    }
    std::lock_guard lock(mutex_);
    releaseWorker(connection);
    discard(connection);
}

void ConnectionGuard::startReply(Connection& connection) {
    connection.replying = true;
    std::lock_guard lock(mutex_);
    connection.deadline = after(limits_.replySeconds);
}

bool ConnectionGuard::bodyEnough(Connection& connection) const {
    const std::size_t received = connection.input.size() - connection.bodyAt;
    if (received >= kBodyAhead) return true;
    if (connection.bodyLength) return received >= *connection.bodyLength;
    return connection.chunks.ended(std::string_view(connection.input).substr(connection.bodyAt));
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
    std::lock_guard lock(mutex_);
    connection->deadline = Clock::time_point::max();
}

ConnectionGuard::Body ConnectionGuard::bodyArrival(std::optional<std::uint64_t> length) {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return Body::Here;
    if (connection->bodyTooSlow) return Body::TooSlow;
    connection->bodyAt = connection->inputStart;
    connection->bodyLength = length;
    connection->chunks = ChunkScan{};
    if (connection->replay || bodyEnough(*connection)) {
        connection->keepRequest = false;
        return Body::Here;
    }
    connection->setAside = true;
    return Body::SetAside;
}

bool ConnectionGuard::setAside() const {
    const Connection* connection = current_;
    return connection && connection->guard == this && connection->setAside;
}

bool ConnectionGuard::bodyTooSlow() const {
    const Connection* connection = current_;
    return connection && connection->guard == this && connection->bodyTooSlow;
}

void ConnectionGuard::working() {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    connection->countingBody = false;
    connection->keepRequest = false;
}

void ConnectionGuard::closeAfterReply() {
    if (Connection* connection = current_; connection && connection->guard == this) connection->closing = true;
}

void ConnectionGuard::limitBody(std::uint64_t bytes) {
    if (Connection* connection = current_; connection && connection->guard == this) connection->bodyLimit = bytes;
}

bool ConnectionGuard::bodyOverLimit() const {
    const Connection* connection = current_;
    return connection && connection->guard == this && connection->bodyOverLimit;
}

}  // namespace backend
