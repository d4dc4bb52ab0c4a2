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

// A request head longer than this is not a request of this server's clients: the connection is cut.
constexpr std::size_t kMaxHead = 64 * 1024;
// What one read from the connection takes, ahead of the HTTP layer's small reads.
constexpr std::size_t kReadAhead = 16 * 1024;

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

// Ends a connection whose client may still be sending: the reply goes out before the end of the stream, and
// what the client sends meanwhile is read and dropped for a moment. Closing at once with unread data would
// reset the connection and could destroy the reply before the client has read it.
void lingeringClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr std::size_t kMaxDrained = 64 * 1024 * 1024;
    const auto until = std::chrono::steady_clock::now() + kLinger;
    std::vector<char> buffer(64 * 1024);
    std::size_t drained = 0;
    while (drained < kMaxDrained) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_RD);
}

void logHeadTooLarge(const std::string& address) {
    logLine(LogLevel::Warning, "cut a connection from " + address + " whose request head passed " +
                                   std::to_string(kMaxHead / 1024) + " KiB");
}

// Waits until the socket can be read (POLLIN) or written (POLLOUT), or ends; false after `seconds`.
bool waitFor(int fd, short events, int seconds) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int result = ::poll(&p, 1, seconds * 1000);
        if (result > 0) return true;  // ready, or the stream ended: the next read or write tells
        if (result == 0 || errno != EINTR) return false;
    }
}

}  // namespace

struct ConnectionGuard::Connection {
    ConnectionGuard* guard = nullptr;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;
    bool handshaken = false;
    bool registered = false;  // added to the poller

    // Guarded by the mutex.
    bool waiting = false;  // owned by the reception thread, in waiting_
    std::list<Connection*>::iterator waitingAt;
    Clock::time_point deadline = Clock::time_point::max();
    bool idle = false;                      // kept alive, nothing of the next request yet: its end is no fault
    Clock::time_point headDeadline;         // when idle: by when the next head must have come

    // Used by the thread that owns the connection (reception or its worker).
    std::string input;  // read ahead of the HTTP layer
    std::size_t inputStart = 0;
    std::size_t served = 0;
    bool closing = false;
    // The body of the request being served: what it has read of the connection, and may.
    bool countingBody = false;
    std::uint64_t bodyRead = 0;
    std::uint64_t bodyLimit = std::numeric_limits<std::uint64_t>::max();
    bool bodyOverLimit = false;

    std::size_t buffered() const { return input.size() - inputStart; }
    void consume(std::size_t n) {
        inputStart += n;
        if (inputStart == input.size()) {
            input.clear();
            inputStart = 0;
        }
    }
    bool headComplete() const {
        return std::string_view(input).substr(inputStart).find("\r\n\r\n") != std::string_view::npos;
    }
};

// The HTTP layer's view of a connection being served: TLS reads and writes on the non-blocking socket, each
// waiting at most the limits' I/O time, and the bytes read ahead of it first.
class ConnectionGuard::Stream : public httplib::Stream {
public:
    Stream(Connection& connection, int ioSeconds) : c_(connection), ioSeconds_(ioSeconds) {}

    bool is_readable() const override {
        return c_.buffered() > 0 || SSL_pending(c_.ssl) > 0 || waitFor(c_.fd, POLLIN, ioSeconds_);
    }
    bool is_writable() const override { return waitFor(c_.fd, POLLOUT, ioSeconds_); }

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
        if (size == 0) return 0;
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
            c_.input.resize(kReadAhead);
            const ssize_t n = tlsRead(c_.input.data(), kReadAhead);
            c_.input.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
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
            case SSL_ERROR_WANT_READ: return waitFor(c_.fd, POLLIN, ioSeconds_);
            case SSL_ERROR_WANT_WRITE: return waitFor(c_.fd, POLLOUT, ioSeconds_);
            default: return false;
        }
    }

    Connection& c_;
    int ioSeconds_;
};

thread_local ConnectionGuard::Connection* ConnectionGuard::current_ = nullptr;

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {}

ConnectionGuard::~ConnectionGuard() {
    stop();
    if (poller_ >= 0) ::close(poller_);
    if (wake_ >= 0) ::close(wake_);
}

void ConnectionGuard::attach(SSL_CTX* context, Serve serve) {
    if (reception_.joinable()) throw std::logic_error("the connection guard serves one listener");
    context_ = context;
    serve_ = std::move(serve);
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    if (poller_ < 0 || wake_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &event) != 0)
        throw std::runtime_error(std::string("cannot wait for connections: ") + std::strerror(errno));
    lastExpiry_ = Clock::now();
    reception_ = std::thread([this] { receive(); });
}

void ConnectionGuard::adopt(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && reception_.joinable()) {
            adopted_.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
}

void ConnectionGuard::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Workers blocked on their sockets wake up to a closed stream; waiting connections end on the
        // reception thread.
        for (Connection* connection : connections_)
            if (!connection->waiting) ::shutdown(connection->fd, SHUT_RDWR);
    }
    readyChanged_.notify_all();
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }
    if (reception_.joinable()) reception_.join();
    // No worker is started once the reception thread has ended.
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
}

ConnectionGuard::Clock::time_point ConnectionGuard::after(double seconds) const {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The reception thread: handshakes, request heads and deadlines of every connection that no worker serves.
void ConnectionGuard::receive() {
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(poller_, events, 64, 100);
        for (int i = 0; i < count; ++i) {
            auto* connection = static_cast<Connection*>(events[i].data.ptr);
            if (!connection) {
                std::uint64_t value;
                [[maybe_unused]] auto drained = ::read(wake_, &value, sizeof value);
                continue;
            }
            bool gotBytes = false;
            const Head head = readHead(*connection, gotBytes);
            std::lock_guard lock(mutex_);
            afterRead(*connection, head, gotBytes);
        }
        std::vector<int> adopted;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            adopted.swap(adopted_);
        }
        for (int fd : adopted) admit(fd);
        const auto now = Clock::now();
        if (now - lastExpiry_ >= std::chrono::milliseconds(100)) {
            lastExpiry_ = now;
            std::lock_guard lock(mutex_);
            expire(now);
        }
    }
    std::lock_guard lock(mutex_);
    for (int fd : adopted_) ::close(fd);
    adopted_.clear();
    while (!waiting_.empty()) discard(*waiting_.front());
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
        if (perAddress_[connection->address] >= limits_.perAddress) {
            // The address's connection that has waited longest for a request makes room; when all of them
            // are being served, the new one is refused.
            auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [&](const Connection* other) {
                return other->address == connection->address;
            });
            if (oldest == waiting_.end()) {
                logLine(LogLevel::Warning, "refused a connection from " + connection->address + ": it holds " +
                                               std::to_string(perAddress_[connection->address]) +
                                               " already, all being served");
                SSL_free(connection->ssl);
                ::close(fd);
                return;
            }
            logLine(LogLevel::Warning, "cut the connection from " + connection->address +
                                           " that waited longest for a request: the address opened one more");
            discard(**oldest);
        }
        ++perAddress_[connection->address];
        connection->deadline = after(limits_.headSeconds);
        connections_.insert(connection.get());
        connection->waiting = true;
        connection->waitingAt = waiting_.insert(waiting_.end(), connection.get());
    }
    // The client's hello may be there already.
    Connection& admitted = *connection.release();
    bool gotBytes = false;
    const Head head = readHead(admitted, gotBytes);
    std::lock_guard lock(mutex_);
    afterRead(admitted, head, gotBytes);
}

ConnectionGuard::Head ConnectionGuard::readHead(Connection& connection, bool& gotBytes) {
    gotBytes = false;
    auto unfinished = [&connection](int result) {
        switch (SSL_get_error(connection.ssl, result)) {
            case SSL_ERROR_WANT_READ: return Head::WantRead;
            case SSL_ERROR_WANT_WRITE: return Head::WantWrite;
            default: return Head::Failed;
        }
    };
    if (!connection.handshaken) {
        ERR_clear_error();
        const int result = SSL_do_handshake(connection.ssl);
        if (result != 1) return unfinished(result);
        connection.handshaken = true;
    }
    char buffer[kReadAhead];
    for (;;) {
        if (connection.headComplete()) return Head::Complete;
        if (connection.buffered() >= kMaxHead) return Head::TooLarge;
        ERR_clear_error();
        const int n = SSL_read(connection.ssl, buffer, sizeof buffer);
        if (n <= 0) return unfinished(n);
        connection.input.append(buffer, static_cast<std::size_t>(n));
        gotBytes = true;
    }
}

void ConnectionGuard::afterRead(Connection& connection, Head head, bool gotBytes) {
    if (stopping_) {
        discard(connection);
        return;
    }
    if (gotBytes && connection.idle) {
        connection.idle = false;
        connection.deadline = connection.headDeadline;
    }
    switch (head) {
        case Head::Complete:
            // The head came in time: waiting for a worker is no fault of the client's. The body's deadline
            // runs once a worker has read the head.
            connection.deadline = Clock::time_point::max();
            waiting_.erase(connection.waitingAt);
            connection.waiting = false;
            ready_.push_back(&connection);
            if (ready_.size() > idleWorkers_ && workers_.size() < limits_.workers)
                workers_.emplace_back([this] { work(); });
            else
                readyChanged_.notify_one();
            break;
        case Head::WantRead:
        case Head::WantWrite:
            arm(connection, head);
            break;
        case Head::TooLarge:
            logHeadTooLarge(connection.address);
            discard(connection);
            break;
        case Head::Failed:
            discard(connection);
            break;
    }
}

void ConnectionGuard::arm(Connection& connection, Head head) {
    epoll_event event{};
    event.events = (head == Head::WantWrite ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    event.data.ptr = &connection;
    if (::epoll_ctl(poller_, connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd, &event) != 0) {
        discard(connection);
        return;
    }
    connection.registered = true;
}

// Ends a connection that no thread serves or reads. The socket is closed while the mutex is held, so that
// no deadline cuts another connection that gets the same descriptor.
void ConnectionGuard::discard(Connection& connection) {
    if (connection.waiting) waiting_.erase(connection.waitingAt);
    connections_.erase(&connection);
    auto open = perAddress_.find(connection.address);
    if (open != perAddress_.end() && --open->second == 0) perAddress_.erase(open);
    SSL_free(connection.ssl);
    ::close(connection.fd);
    delete &connection;
}

void ConnectionGuard::expire(Clock::time_point now) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection* connection = *it++;
        if (connection->deadline > now) continue;
        if (!connection->idle)
            logLine(LogLevel::Warning, "closed a connection from " + connection->address + " that was too slow");
        if (connection->waiting) {
            discard(*connection);
        } else {
            // Its worker, blocked on the socket, wakes up to a closed stream and ends the connection.
            ::shutdown(connection->fd, SHUT_RDWR);
            connection->deadline = Clock::time_point::max();
        }
    }
}

void ConnectionGuard::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        readyChanged_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
        --idleWorkers_;
        if (ready_.empty()) return;  // stopping, and every connection with a head was taken
        Connection* connection = ready_.front();
        ready_.pop_front();
        const bool stopping = stopping_;
        lock.unlock();
        if (stopping)
            finish(*connection, false);
        else
            serve(*connection);
        lock.lock();
    }
}

void ConnectionGuard::serve(Connection& connection) {
    current_ = &connection;
    bool served = false;
    for (;;) {
        bool closed = false;
        {
            Stream stream(connection, limits_.ioSeconds);
            served = serve_(stream, connection.ssl, connection.served, closed);
        }
        ++connection.served;
        connection.countingBody = false;
        if (!served || closed || connection.closing) break;

        // Kept alive: the next head is awaited without a worker, unless it is here already.
        {
            std::lock_guard lock(mutex_);
            connection.idle = connection.buffered() == 0;
            connection.headDeadline = after(limits_.keepAliveSeconds + limits_.headSeconds);
            connection.deadline = connection.idle ? after(limits_.keepAliveSeconds) : connection.headDeadline;
        }
        bool gotBytes = false;
        const Head head = readHead(connection, gotBytes);
        std::lock_guard lock(mutex_);
        if (head == Head::TooLarge) logHeadTooLarge(connection.address);
        if (stopping_ || head == Head::Failed || head == Head::TooLarge) break;
        if (gotBytes && connection.idle) {
            connection.idle = false;
            connection.deadline = connection.headDeadline;
        }
        if (head == Head::Complete) {
            connection.deadline = Clock::time_point::max();
            continue;
        }
        // What has come of the next head stays; an empty buffer gives its memory back while the
        // connection waits.
        if (connection.buffered() == 0) std::string().swap(connection.input);
        connection.waiting = true;
        connection.waitingAt = waiting_.insert(waiting_.end(), &connection);
        arm(connection, head);
        current_ = nullptr;
        return;
    }
    current_ = nullptr;
    finish(connection, served);
}

void ConnectionGuard::finish(Connection& connection, bool graceful) {
    if (connection.closing) {
        lingeringClose(connection.fd);
    } else if (graceful) {
        ERR_clear_error();
        SSL_shutdown(connection.ssl);  // the close_notify goes out when the socket takes it at once
    }
    std::lock_guard lock(mutex_);
    discard(connection);
}

void ConnectionGuard::setDeadline(Clock::time_point deadline) {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    std::lock_guard lock(mutex_);
    connection->deadline = deadline;
}

void ConnectionGuard::headReceived() {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    connection->countingBody = true;
    connection->bodyRead = 0;
    connection->bodyLimit = std::numeric_limits<std::uint64_t>::max();
    connection->bodyOverLimit = false;
    setDeadline(after(limits_.bodySeconds));
}

void ConnectionGuard::working() { setDeadline(Clock::time_point::max()); }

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
