#include "ConnectionGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <vector>

#include "Support.h"

namespace backend {

namespace {

// The address a socket's peer connects from ("127.0.0.1"), or "" when unknown.
std::string peerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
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

}  // namespace

struct ConnectionGuard::Connection {
    ConnectionGuard* guard = nullptr;
    int fd = -1;
    std::string address;
    Clock::time_point deadline = Clock::time_point::max();
    bool closing = false;
};

thread_local ConnectionGuard::Connection* ConnectionGuard::current_ = nullptr;

// A worker per connection being served, up to a limit, started when needed and kept for later connections:
// a fixed pool would let a few idle connections hold every worker.
class ConnectionGuard::Workers : public httplib::TaskQueue {
public:
    explicit Workers(std::size_t limit) : limit_(limit) {}
    ~Workers() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_ && threads_.size() < limit_)
            threads_.emplace_back([this] { run(); });
        else
            ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // stopping, and every accepted connection was served
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {
    watchdog_ = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
}

int ConnectionGuard::connectionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &ConnectionGuard::freeConnection);
    return index;
}

int ConnectionGuard::guardIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void ConnectionGuard::install(httplib::SSLServer& server) {
    SSL_CTX* context = server.ssl_context();
    SSL_CTX_set_ex_data(context, guardIndex(), this);
    SSL_CTX_set_info_callback(context, &ConnectionGuard::infoCallback);
    connectionIndex();
    const std::size_t workers = limits_.workers;
    server.new_task_queue = [workers] { return new Workers(workers); };
    server.set_keep_alive_timeout(limits_.keepAliveSeconds);
}

void ConnectionGuard::infoCallback(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START) || SSL_get_ex_data(ssl, connectionIndex())) return;
    auto* guard = static_cast<ConnectionGuard*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), guardIndex()));
    if (guard) guard->begin(const_cast<SSL*>(ssl));
}

void ConnectionGuard::freeConnection(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    auto* connection = static_cast<Connection*>(pointer);
    if (connection) connection->guard->end(connection);
}

void ConnectionGuard::begin(SSL* ssl) {
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    auto connection = std::make_unique<Connection>();
    connection->guard = this;
    connection->fd = fd;
    connection->address = peerAddress(fd);
    {
        std::lock_guard lock(mutex_);
        std::size_t& open = perAddress_[connection->address];
        if (open >= limits_.perAddress) {
            // Cut before the handshake: the worker is free again at once.
            ::shutdown(fd, SHUT_RDWR);
            logLine(LogLevel::Warning, "refused a connection from " + connection->address + ": it holds " +
                                           std::to_string(open) + " already");
            return;
        }
        ++open;
        connection->deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.headSeconds));
        connections_.insert(connection.get());
    }
    current_ = connection.get();
    SSL_set_ex_data(ssl, connectionIndex(), connection.release());
}

void ConnectionGuard::end(Connection* connection) {
    {
        std::lock_guard lock(mutex_);
        connections_.erase(connection);
        auto open = perAddress_.find(connection->address);
        if (open != perAddress_.end() && --open->second == 0) perAddress_.erase(open);
    }
    if (current_ == connection) current_ = nullptr;
    delete connection;
}

void ConnectionGuard::setDeadline(Clock::time_point deadline) {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    std::lock_guard lock(mutex_);
    connection->deadline = deadline;
}

void ConnectionGuard::headReceived() {
    setDeadline(Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.bodySeconds)));
}

void ConnectionGuard::working() { setDeadline(Clock::time_point::max()); }

void ConnectionGuard::closeAfterReply() {
    if (Connection* connection = current_; connection && connection->guard == this) connection->closing = true;
}

void ConnectionGuard::replied() {
    Connection* connection = current_;
    if (!connection || connection->guard != this) return;
    if (connection->closing) {
        setDeadline(Clock::time_point::max());
        lingeringClose(connection->fd);
        return;
    }
    setDeadline(Clock::now() + std::chrono::seconds(limits_.keepAliveSeconds) +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits_.headSeconds)));
}

void ConnectionGuard::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        for (Connection* connection : connections_) {
            if (connection->deadline > now) continue;
            // The worker blocked on this socket wakes up to a closed stream and ends the connection; the
            // socket is still open, as its SSL object (and so this entry) goes before the socket is closed.
            ::shutdown(connection->fd, SHUT_RDWR);
            connection->deadline = Clock::time_point::max();
            logLine(LogLevel::Warning, "closed a connection from " + connection->address + " that was too slow");
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

}  // namespace backend
