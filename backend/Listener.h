#pragma once
// An HTTPS listener whose connections a ConnectionGuard keeps: the guard does the TLS handshakes and waits for
// the request heads; this server's HTTP layer (its routes and handlers) serves the requests on the guard's
// workers.
#include <httplib.h>

#include <string>

#include "ConnectionGuard.h"

namespace backend {

class Listener : public httplib::SSLServer {
public:
    // clientCa: the file of the CA whose client certificates are required; null to ask for none.
    Listener(const std::string& certificate, const std::string& key, const char* clientCa, ConnectionGuard& guard);

    // Binds the listening socket (port 0: a free port) with room for a burst of connections; answers the port,
    // or -1.
    int bind(const std::string& host, int port);

private:
    // The HTTP layer's step for every accepted socket: here it only hands the socket to the guard.
    bool process_and_close_socket(socket_t sock) override;

    ConnectionGuard& guard_;
};

}  // namespace backend
