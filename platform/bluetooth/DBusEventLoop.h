#pragma once
// DBusEventLoop: one thread that owns one D-Bus connection (sdbus-c++) and does all of its work. sd-bus
// connections are not thread-safe, so the calls, the signal handlers and the exported objects of the
// connection live on this thread; other threads hand work over with post() and after(). The thread and the
// connection end with stop(): nothing is left running behind it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace sdbus {
class IConnection;
}

class DBusEventLoop {
public:
    using ConnectionFactory = std::function<std::unique_ptr<sdbus::IConnection>()>;

    DBusEventLoop();
    DBusEventLoop(const DBusEventLoop&) = delete;
    DBusEventLoop& operator=(const DBusEventLoop&) = delete;
    ~DBusEventLoop();

    // Starts the thread, which opens the connection with the factory and then runs setup (installing matches,
    // exporting objects). Answers false, with the reason and no thread left, when either throws or takes
    // longer than the time limit.
    bool start(const std::string& threadName, ConnectionFactory factory, std::function<void()> setup,
               std::string* error = nullptr, double timeLimitSeconds = 10);
    // Runs the block on the loop thread after the blocks posted before it; dropped when the loop is not running.
    void post(std::function<void()> block);
    // Runs the block on the loop thread once the delay (in seconds, on the steady clock) has passed. The
    // answer cancels it; 0 when the loop is not running.
    std::uint64_t after(double seconds, std::function<void()> block);
    void cancel(std::uint64_t timer);
    // Runs the blocks already posted, then teardown (to release what was made on the connection), closes the
    // connection and ends the thread, waiting for it. Called on the loop thread itself, it returns at once and
    // the thread ends after the current block (a helper thread waits for it).
    void stop(std::function<void()> teardown = {});

    bool isRunning() const;
    bool isLoopThread() const;
    // The connection; on the loop thread only (until the thread ends, even while it stops), else it throws.
    sdbus::IConnection& connection() const;
    // Called once per start, on the loop thread, when the connection breaks (the bus went away); the loop then
    // only runs posted blocks until it is stopped. Set it before start.
    void setBrokenHandler(std::function<void(const std::string& reason)> handler);

    struct State;

private:
    std::shared_ptr<State> current() const;

    mutable std::mutex mutex_;
    std::shared_ptr<State> state_;  // of the running loop; a new one for each start
    std::function<void(const std::string&)> brokenHandler_;
    std::shared_ptr<State> finishing_;  // a loop that stopped itself and may still be closing
};
