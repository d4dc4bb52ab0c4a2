#include "RawConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace zdtest {

namespace {

int remainingMilliseconds(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::chrono::steady_clock::time_point after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The client context of the development identity in a certificates folder, made once and shared by the
// connections of the process (each holds a reference): making one loads the library's algorithms and the
// files again, which costs a client more than its handshake. Null when the files do not load.
SSL_CTX* clientContext(const std::string& certsDir) {
    static std::mutex mutex;
    // Kept for the whole process, beyond its static objects' end, when the leak check at exit looks.
    static auto& contexts = *new std::map<std::string, SSL_CTX*>;
    std::lock_guard lock(mutex);
    SSL_CTX*& context = contexts[certsDir];
    if (!context) {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (!made || SSL_CTX_load_verify_locations(made, (certsDir + "/ca.crt").c_str(), nullptr) != 1 ||
            SSL_CTX_use_certificate_file(made, (certsDir + "/client.crt").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(made, (certsDir + "/client.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(made);
            return nullptr;
        }
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        context = made;
    }
    SSL_CTX_up_ref(context);
    return context;
}

}  // namespace

RawConnection::RawConnection(int port, const std::string& from, int receiveBuffer) {
    // A write to a connection the server has cut must fail, not end the test: TLS writes cannot ask for
    // MSG_NOSIGNAL.
    static const bool ignoringSigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignoringSigpipe;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Before connecting: the window offered to the server follows the buffer.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (ssl_) SSL_free(ssl_);
    if (context_) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::startTls(const std::string& certsDir) {
    if (fd_ < 0) return false;
    context_ = clientContext(certsDir);
    if (!context_) return false;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    return SSL_connect(ssl_) == 1;
}

bool RawConnection::handshakeTakenByServer(double seconds) {
    // Nothing else comes before the client sends a request.
    pollfd p{fd_, POLLIN, 0};
    return ssl_ && ::poll(&p, 1, remainingMilliseconds(after(seconds))) > 0;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        int n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                     : static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::readable(double seconds) {
    const auto until = after(seconds);
    for (;;) {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, remainingMilliseconds(until)) <= 0) return false;
        if (!ssl_) return true;
        // Bytes on the socket may be TLS records that carry no data (the server's session tickets): peek
        // without blocking to tell.
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        char byte;
        const int n = SSL_peek(ssl_, &byte, 1);
        const int reason = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
        ::fcntl(fd_, F_SETFL, flags);
        if (reason != SSL_ERROR_WANT_READ) return true;  // data, or the end of the stream
        if (remainingMilliseconds(until) == 0) return false;
    }
}

std::string RawConnection::readUntilClosed(double seconds) {
    std::string out;
    char buffer[16 * 1024];
    while (!closed_ && readable(seconds)) {
        int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
        if (n <= 0) {
            ended(n);
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string RawConnection::readUntilFound(std::string_view text, double seconds) {
    const auto until = after(seconds);
    std::string out;
    char buffer[16 * 1024];
    while (!closed_ && out.find(text) == std::string::npos && readable(remainingMilliseconds(until) / 1000.0)) {
        int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
        if (n <= 0) {
            ended(n);
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string RawConnection::readAvailable(std::size_t most) {
    std::string out;
    char buffer[16 * 1024];
    while (!closed_ && out.size() < most && readable(0)) {
        const int wanted = static_cast<int>(std::min(sizeof buffer, most - out.size()));
        int n = ssl_ ? SSL_read(ssl_, buffer, wanted) : static_cast<int>(::recv(fd_, buffer, wanted, 0));
        if (n <= 0) {
            ended(n);
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void RawConnection::ended(int result) {
    closed_ = true;
    closeNotify_ = ssl_ && SSL_get_error(ssl_, result) == SSL_ERROR_ZERO_RETURN;
}

bool RawConnection::closedWithin(double seconds) {
    const auto until = after(seconds);
    char buffer[16 * 1024];
    while (!closed_) {
        pollfd p{fd_, POLLIN, 0};
        if (!(ssl_ && SSL_pending(ssl_) > 0) && ::poll(&p, 1, remainingMilliseconds(until)) <= 0) break;
        // Read below TLS: a server that cuts the connection may do so in the middle of a record.
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) closed_ = true;
    }
    return closed_;
}

int RawConnection::statusOf(const std::string& reply) {
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return 0;
    return std::atoi(reply.substr(9, 3).c_str());
}

}  // namespace zdtest
