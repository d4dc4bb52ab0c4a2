#include "Listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Multipart.h"
#include "Support.h"

namespace backend {

namespace {

int spareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

std::string descriptorLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return "unknown";
    return std::to_string(files.rlim_cur);
}

std::string everyDescriptorInUse() {
    return "every descriptor the server may have (" + descriptorLimit() + ") is in use";
}

}  // namespace

Listener::Listener(const std::string& certificate, const std::string& key, const char* clientCa,
                   ConnectionGuard& guard)
    : httplib::SSLServer(certificate.c_str(), key.c_str(), clientCa), guard_(guard), guards_{&guard} {
    // What the replies' Keep-Alive header announces.
    set_keep_alive_timeout(guard.limits().keepAliveSeconds);
    if (!is_valid()) return;
    guard_.attach(ssl_context(), [this](httplib::Stream& stream, SSL* ssl, std::size_t served, bool& closed) {
        const bool last = served + 1 >= keep_alive_max_count_;
        const bool ok = process_request(stream, last, closed, [ssl](httplib::Request& request) {
            request.ssl = ssl;
            setMultipartTypeAside(request);
        });
        if (last) closed = true;
        return ok;
    });
}

Listener::~Listener() {
    halt();
    if (svr_sock_ != INVALID_SOCKET) ::close(svr_sock_.exchange(INVALID_SOCKET));
    if (spare_ >= 0) ::close(spare_);
}

int Listener::bind(const std::string& host, int port) {
    // The socket is made here rather than by the HTTP layer, which lets the port be shared (SO_REUSEPORT): a
    // second server on a port in use would then start and take a share of its connections.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string where = host + ":" + std::to_string(port);
    if (const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); error != 0)
        throw std::runtime_error("cannot listen on " + where + ": " + ::gai_strerror(error));
    int fd = -1;
    int failure = 0;
    for (const addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd < 0) {
            failure = errno;
            continue;
        }
        // A restarted server may take its port while connections of the last one linger (TIME_WAIT); on
        // Linux this lets no second listener share it.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The HTTP layer's backlog of 5 would drop connections that arrive together, which then wait a second
        // or more for the client to try again. Accepting never blocks: a connection that is gone by then leaves
        // the loop free to notice halt().
        if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            failure = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        const std::string reason = failure == EADDRINUSE ? "the address is in use (is another server running?)"
                                                         : std::strerror(failure);
        throw std::runtime_error("cannot listen on " + where + ": " + reason);
    }
    int bound = 0;
    socketAddress(fd, false, &bound);
    svr_sock_ = fd;
    return bound;
}

void Listener::run() {
    spare_ = spareDescriptor();
    running_ = true;
    while (!halted_) {
        pollfd p{svr_sock_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 1000);
        log_.flush();
        // Every connection that has come, a burst's included, before waiting again.
        bool cut = false;  // for the connection being accepted
        while (ready > 0 && !halted_) {
            const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                cut = false;
                guard_.adopt(fd);
            } else if (errno == EMFILE || errno == ENFILE) {
                // Accepting asks for a descriptor before it looks for a connection: room is made only for one
                // that has come. The descriptor a cut frees can be taken by another thread first: one cut for each.
                if (!connectionWaiting()) break;
                if (!cut && cutForRoom()) {
                    cut = true;
                    continue;
                }
                cut = false;
                closeForWantOfDescriptors();
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR && errno != ECONNABORTED) {
                // Out of memory for sockets and the like: give it a moment.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
        }
    }
    log_.flushAll();
    running_ = false;
}

bool Listener::connectionWaiting() const {
    pollfd p{svr_sock_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

bool Listener::cutForRoom() {
    ConnectionGuard* oldest = nullptr;
    auto since = ConnectionGuard::Clock::time_point::max();
    for (ConnectionGuard* guard : guards_)
        if (const auto opened = guard->oldestInHandshake(); opened < since) {
            since = opened;
            oldest = guard;
        }
    const auto address = oldest ? oldest->cutOldestInHandshake() : std::nullopt;
    if (!address) return false;
    // Clients from many addresses at once: one line for all of them.
    const std::string why = everyDescriptorInUse();
    log_.warnOfKind("cut connections still in their handshake: " + why,
                    "cut the connection from " + *address + " that was still in its handshake: " + why);
    return true;
}

void Listener::closeForWantOfDescriptors() {
    if (spare_ >= 0) ::close(spare_);
    const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const std::string address = socketAddress(fd, true);
        ::close(fd);
        const std::string why = everyDescriptorInUse();
        log_.warnOfKind("closed connections at once: " + why, "closed a connection from " + address + " at once: " + why);
    }
    spare_ = spareDescriptor();
    // Another thread took the descriptor meanwhile: let connections end before trying again.
    if (fd < 0 || spare_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Listener::halt() {
    halted_ = true;
    // Wakes the poll at once.
    if (svr_sock_ != INVALID_SOCKET) ::shutdown(svr_sock_, SHUT_RDWR);
}

}  // namespace backend
