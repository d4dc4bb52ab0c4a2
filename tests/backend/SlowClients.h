#pragma once
// Slow clients that keep at it on a thread of their own while a test goes on: a body comes at 1.25 KiB a
// second, a little faster than the slowest pace the server takes after a body's first seconds (1 KiB a second
// on average), so that the server holds it as long as its deadline allows; a reader takes 2000 bytes of its
// replies every eighth of a second (16 KB a second). A connection is theirs from when it is added until
// they stop; then the test tells which of them the server still holds.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawConnection.h"

namespace zdtest {

class SlowClients {
public:
    SlowClients() : thread_([this] { run(); }) {}
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;
    ~SlowClients() { stop(); }

    // A connection whose request (its head and the start of its body) is out: the rest of its body comes
    // slowly. Its declared length must be more than comes while the test goes on.
    void addBody(RawConnection& connection) { add(connection, false); }
    // A connection whose requests are out: their replies are taken slowly.
    void addReader(RawConnection& connection) { add(connection, true); }

    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Once stopped: whether the server still holds the connection, neither ended nor answered (a body), or
    // neither ended nor through `replyBytes` bytes of replies (a reader). (A connection the server cuts while
    // its client has not taken all is reset: its end is seen without reading what was left.)
    bool stillHeld(std::size_t index, std::size_t replyBytes = 0) {
        Client& client = clients_.at(index);
        client.received += client.connection->readAvailable(1).size();
        if (client.connection->closedByServer()) return false;
        return client.reading ? client.received < replyBytes : client.received == 0;
    }
    std::size_t size() const { return clients_.size(); }

private:
    struct Client {
        RawConnection* connection;
        bool reading;
        std::size_t received = 0;
    };

    void add(RawConnection& connection, bool reading) {
        std::lock_guard lock(mutex_);
        clients_.push_back({&connection, reading});
    }

    void run() {
        const std::string piece(320, 'p');
        for (int tick = 0; !done_; ++tick) {
            {
                std::lock_guard lock(mutex_);
                for (Client& client : clients_) {
                    if (client.reading)
                        client.received += client.connection->readAvailable(2000).size();
                    else if (tick % 2 == 0)
                        client.connection->send(piece);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
        }
    }

    std::mutex mutex_;
    std::vector<Client> clients_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace zdtest
