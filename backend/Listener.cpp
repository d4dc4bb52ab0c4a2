#include "Listener.h"

#include <sys/socket.h>

namespace backend {

namespace {

// Runs the HTTP layer's step for an accepted socket at once, on the accepting thread: handing the socket to
// the guard takes no time, and the guard has the workers.
class HandOver : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> job) override { job(); }
    void shutdown() override {}
};

}  // namespace

Listener::Listener(const std::string& certificate, const std::string& key, const char* clientCa,
                   ConnectionGuard& guard)
    : httplib::SSLServer(certificate.c_str(), key.c_str(), clientCa), guard_(guard) {
    new_task_queue = [] { return new HandOver; };
    // What the replies' Keep-Alive header announces.
    set_keep_alive_timeout(guard.limits().keepAliveSeconds);
    if (!is_valid()) return;
    guard_.attach(ssl_context(), [this](httplib::Stream& stream, SSL* ssl, std::size_t served, bool& closed) {
        const bool last = served + 1 >= keep_alive_max_count_;
        const bool ok = process_request(stream, last, closed, [ssl](httplib::Request& request) { request.ssl = ssl; });
        if (last) closed = true;
        return ok;
    });
}

int Listener::bind(const std::string& host, int port) {
    if (port == 0)
        port = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        port = -1;
    // The HTTP layer's backlog of 5 drops connections that arrive together, which then wait a second or more
    // for the client to try again.
    if (port > 0 && ::listen(svr_sock_, SOMAXCONN) != 0) port = -1;
    return port;
}

bool Listener::process_and_close_socket(socket_t sock) {
    guard_.adopt(sock);
    return true;
}

}  // namespace backend
