#pragma once
// PrivateBus: a dbus-daemon of its own, started as a child process on a socket in a given folder, for tests
// that need D-Bus without touching the machine's buses. Knows nothing of GoogleTest, so that benchmarks can
// use it too.
#include <sys/types.h>

#include <string>

namespace zdtest {

struct PrivateBusOptions {
    // The bus policy refuses every method call to org.bluez, as a system bus does for a user it does not let
    // near Bluetooth.
    bool refuseBlueZ = false;
};

class PrivateBus {
public:
    using Options = PrivateBusOptions;

    // Starts the daemon (its log goes to daemon.log in the folder) and waits for its address, which it gives once
    // it listens, however long that takes. Throws std::runtime_error when it ends before.
    explicit PrivateBus(const std::string& folder, Options options = {});
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    const std::string& address() const { return address_; }
    bool running() const { return pid_ > 0; }
    // Stops the daemon (SIGTERM, then SIGKILL when it hangs) and waits for it.
    void stop(double timeoutSeconds = 5);

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace zdtest
