#pragma once
// An HTTPS listener whose connections a ConnectionGuard keeps: the guard does the TLS handshakes and waits for
// the requests and for their clients; this server's HTTP layer (its routes and handlers) serves the requests
// on the guard's workers.
#include <httplib.h>

#include <atomic>
#include <string>
#include <vector>

#include "ConnectionGuard.h"
#include "ThrottledLog.h"

namespace backend {

class Listener : public httplib::SSLServer {
public:
    // clientCa: the file of the CA whose client certificates are required; null to ask for none.
    Listener(const std::string& certificate, const std::string& key, const char* clientCa, ConnectionGuard& guard);
    ~Listener() override;

    // Binds the listening socket (port 0: a free port) with room for a burst of connections, a port no other
    // socket listens on; answers the port. Throws std::runtime_error saying why it cannot (the address in use).
    int bind(const std::string& host, int port);
    // Accepts connections and hands them to the guard until halt(); runs on a thread of its own.
    void run();
    // Ends run(), from any thread.
    void halt();
    bool running() const { return running_; }
    // Another guard of the server's connections, which share its descriptors: when they run out, the oldest
    // connection still in its handshake of any of them makes room for a new one.
    void shareDescriptorsWith(ConnectionGuard& other) { guards_.push_back(&other); }

private:
    // Whether a connection waits to be accepted.
    bool connectionWaiting() const;
    // A connection came while every descriptor the process may have is in use: the oldest connection still in
    // its handshake is cut to make room for it. Answers false when none is.
    bool cutForRoom();
    // The same with no connection to cut: the new one is accepted on the spare descriptor kept for this and
    // closed at once, so that its client learns at once instead of waiting.
    void closeForWantOfDescriptors();

    ConnectionGuard& guard_;
    std::vector<ConnectionGuard*> guards_;  // whose connections may make room, guard_'s first
    ThrottledLog log_;
    int spare_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> halted_{false};
};

}  // namespace backend
