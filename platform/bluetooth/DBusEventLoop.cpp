/*
 * Runs a D-Bus connection on a thread of its own, where posted blocks, timers and incoming
 * messages take turns. start creates a State, launches the thread and waits to hear whether the
 * connection opened; post, after and stop change that State under its mutex and wake the thread
 * through an event descriptor. stop lets the loop run what is queued, then teardown runs and the
 * connection closes, both on the loop thread. The mutex_ of DBusEventLoop guards which State is
 * current, the mutex in State its queues and flags.
 */
#include "bluetooth/DBusEventLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/Error.h>
#include <thread>
#include <stdexcept>
#include <utility>

#include "foundation/Log.h"
#include "foundation/ThreadLocale.h"

namespace {
using SteadyClock = std::chrono::steady_clock;

// The loop whose thread this is: its connection stays reachable here until the thread ends, stopping or not.
thread_local DBusEventLoop::State* runningState = nullptr;

// Messages handled in a row before posted blocks get their turn.
constexpr int kMessagesPerTurn = 64;
}  // namespace

// Held by shared_ptr in the owner, the loop thread and the helper of stop, so it outlives a
// DBusEventLoop destroyed from its own thread. stopping makes post and after refuse work; finished
// means the thread is joined and the descriptor closed.
struct DBusEventLoop::State {
    const DBusEventLoop* owner = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    int wakeFd = -1;
    bool stopping = false;
    bool finished = false;
    std::deque<std::function<void()>> posted;
    // Ordered by due time, so begin() is the next timer; several may share one time. The id sits
    // in the value for cancel to find.
    std::multimap<SteadyClock::time_point, std::pair<std::uint64_t, std::function<void()>>> timers;
    // Starts at 1 because after returns 0 when no timer was set.
    std::uint64_t nextTimer = 1;
    std::function<void()> teardown;
    std::function<void(const std::string&)> brokenHandler;
    // Loop thread only.
    std::unique_ptr<sdbus::IConnection> connection;
    bool broken = false;

    void wake() const {
        std::uint64_t one = 1;
        // The descriptor is a counter, so several wakes before the loop reads it merge into one.
        if (wakeFd >= 0) [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Runs a block of the loop; an exception ends the block, never the loop.
    static void guarded(const std::function<void()>& block) {
        try {
            block();
        } catch (const std::exception& e) {
            ZDLogError("[D-Bus] a block of the event loop failed: {}", e.what());
        }
    }

    // Posted blocks, then timers that are due; answers whether the loop should end.
    bool runQueued() {
        // Both lists are filled under the lock and run after it, so a block may call post, after
        // or cancel. Once a timer has moved into due, cancel no longer reaches it.
        std::deque<std::function<void()>> blocks;
        std::vector<std::function<void()>> due;
        bool ending;
        {
            std::lock_guard lock(mutex);
            blocks.swap(posted);
            auto now = SteadyClock::now();
            while (!timers.empty() && timers.begin()->first <= now) {
                due.push_back(std::move(timers.begin()->second.second));
                timers.erase(timers.begin());
            }
            // A stop requested by one of the blocks below is noticed on the next turn.
            ending = stopping;
        }
        for (auto& b : blocks) guarded(b);
        for (auto& b : due) guarded(b);
        if (!ending) return false;
        std::lock_guard lock(mutex);
        // Blocks posted by the blocks just run still go before the end.
        return posted.empty();
    }

    void markBroken(const std::string& reason) {
        // The handler runs at most once per State. The loop itself goes on serving blocks and
        // timers until stop.
        if (broken) return;
        broken = true;
        ZDLogError("[D-Bus] the connection broke: {}", reason);
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(mutex);
            handler = brokenHandler;
        }
        if (handler) guarded([&] { handler(reason); });
    }

    // Handles what the connection has to do; answers whether more may be pending at once.
    bool process() {
        if (broken) return false;
        try {
            // Returning true after 64 messages makes waitForWork poll without sleeping, so a flood
            // of messages cannot starve the posted blocks.
            for (int i = 0; i < kMessagesPerTurn; ++i)
                if (!connection->processPendingRequest()) return false;
            return true;
        } catch (const sdbus::Error& e) {
            markBroken(e.getMessage().empty() ? e.getName() : e.getMessage());
        } catch (const std::exception& e) {
            markBroken(e.what());
        }
        return false;
    }

    void waitForWork(bool more) {
        pollfd fds[2];
        int count = 0;
        fds[count++] = pollfd{wakeFd, POLLIN, 0};
        // The shortest wait wins, and -1 means no limit. With a bus timeout of 500 ms and a timer
        // due in 20.4 ms, the poll lasts at most 21 ms.
        int timeout = more ? 0 : -1;
        // Once broken, the connection is not asked for its descriptor and only the wake descriptor
        // is polled.
        if (!broken) {
            try {
                auto data = connection->getEventLoopPollData();
                fds[count++] = pollfd{data.fd, data.events, 0};
                int busTimeout = data.getPollTimeout();
                if (busTimeout >= 0) timeout = timeout < 0 ? busTimeout : std::min(timeout, busTimeout);
            } catch (const sdbus::Error& e) {
                markBroken(e.getMessage());
            }
        }
        {
            std::lock_guard lock(mutex);
            // Covers work queued since runQueued took its lists, and keeps the loop from sleeping
            // while it is ending.
            if (!posted.empty() || stopping) timeout = 0;
            if (!timers.empty()) {
                // The cast drops the fraction, so 1 is added: 4.7 ms left becomes 5. Waking early
                // would find the timer not yet due and poll again. An overdue timer gives a
                // negative number, raised to 0 below.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timers.begin()->first -
                                                                                  SteadyClock::now()).count() + 1;
                left = std::max<long long>(left, 0);
                timeout = timeout < 0 ? static_cast<int>(left) : std::min<long long>(timeout, left);
            }
        }
        ::poll(fds, static_cast<nfds_t>(count), timeout);
        std::uint64_t drained;
        // Reading resets the counter; left unread, it would make each later poll return at once.
        if (fds[0].revents & POLLIN) [[maybe_unused]] auto n = ::read(wakeFd, &drained, sizeof drained);
    }

    void run() {
        for (;;) {
            if (runQueued()) break;
            bool more = process();
            waitForWork(more);
        }
        std::function<void()> finish;
        {
            std::lock_guard lock(mutex);
            // Moved out so it runs unlocked, while the connection is still open. Timers not yet
            // due are discarded.
            finish = std::move(teardown);
            timers.clear();
        }
        if (finish) guarded(finish);
        try {
            connection.reset();
        } catch (const std::exception& e) {
            ZDLogError("[D-Bus] closing the connection failed: {}", e.what());
        }
    }
};

DBusEventLoop::DBusEventLoop() = default;

DBusEventLoop::~DBusEventLoop() { stop(); }

// Copies the pointer so callers can work on the State without holding mutex_, even if stop
// detaches it meanwhile.
std::shared_ptr<DBusEventLoop::State> DBusEventLoop::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool DBusEventLoop::start(const std::string& threadName, ConnectionFactory factory, std::function<void()> setup,
                          std::string* error, double timeLimitSeconds) {
    // A loop that stopped itself may still be closing: what it owned must be gone before the next one starts.
    std::shared_ptr<State> previous;
    {
        std::lock_guard lock(mutex_);
        // Set when a loop was stopped from its own thread; the exchange leaves the wait to a
        // single starter.
        previous = std::exchange(finishing_, nullptr);
    }
    if (previous) {
        std::unique_lock lock(previous->mutex);
        if (!previous->changed.wait_for(lock, std::chrono::seconds(10), [&] { return previous->finished; }))
            ZDLogError("[D-Bus] the previous event loop did not end in time");
    }
    auto state = std::make_shared<State>();
    state->owner = this;
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        if (error) *error = "no event descriptor";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock that publishes the State, so a concurrent setBrokenHandler either
        // is picked up here or finds state_ and updates it.
        state->brokenHandler = brokenHandler_;
        // This State was never published, so stop would not find it and its descriptor is closed
        // here.
        if (state_) {
            ::close(state->wakeFd);
            if (error) *error = "the loop is running already";
            return false;
        }
        // Published before the thread starts, so setup can already post blocks and set timers.
        state_ = state;
    }
    bool decided = false, ok = false;
    std::string reason;
    // decided, ok and reason live on the stack of start and are captured by reference. The name is
    // cut to 15 characters because Linux refuses a longer one.
    std::thread thread([state, factory = std::move(factory), setup = std::move(setup), &decided, &ok, &reason,
                        name = threadName] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        keepCLocaleOnThisThread();
        // Set before setup runs, so that isLoopThread and connection() work inside it.
        runningState = state.get();
        bool opened = false;
        std::string why;
        try {
            state->connection = factory();
            if (setup) setup();
            opened = true;
        } catch (const sdbus::Error& e) {
            why = e.getName() + ": " + e.getMessage();
        } catch (const std::exception& e) {
            why = e.what();
        }
        {
            std::lock_guard lock(state->mutex);
            // The starter may have given up waiting: then it no longer reads its answers.
            if (!state->stopping) {
                // The waiting side sets stopping under this mutex when it gives up, so these
                // references are written only while start is still waiting for them.
                decided = true;
                ok = opened;
                reason = why;
            }
            if (!opened) state->stopping = true;
        }
        state->changed.notify_all();
        // A thread that opened too late also enters run, which sees stopping and closes the
        // connection. If setup threw, the connection is closed without teardown.
        if (opened) state->run();
        else state->connection.reset();
    });
    {
        std::unique_lock lock(state->mutex);
        // stop takes the thread from the State to join it, so it must be there before anything can
        // fail.
        state->thread = std::move(thread);
        if (!state->changed.wait_for(lock, std::chrono::duration<double>(timeLimitSeconds), [&] { return decided; })) {
            reason = "the connection did not open in time";
            state->stopping = true;
        }
        if (!ok && error) *error = reason;
    }
    // Joins the thread and clears state_, so a later start can succeed. A factory that is still
    // blocking can hold start beyond its time limit.
    if (!ok) stop();
    return ok;
}

// The block never runs inside this call, even on the loop thread. With no loop running or a stop
// under way it is dropped silently.
void DBusEventLoop::post(std::function<void()> block) {
    auto state = current();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->stopping) return;
    state->posted.push_back(std::move(block));
    state->wake();
}

std::uint64_t DBusEventLoop::after(double seconds, std::function<void()> block) {
    auto state = current();
    if (!state) return 0;
    std::lock_guard lock(state->mutex);
    if (state->stopping) return 0;
    auto id = state->nextTimer++;
    // A negative delay counts as zero: the block runs on a coming turn of the loop, not here.
    auto when = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                         std::chrono::duration<double>(std::max(seconds, 0.0)));
    state->timers.emplace(when, std::make_pair(id, std::move(block)));
    state->wake();
    return id;
}

void DBusEventLoop::cancel(std::uint64_t timer) {
    auto state = current();
    if (!state || !timer) return;
    std::lock_guard lock(state->mutex);
    // Timers are sorted by time, so the id needs a linear search. An id that has run or is unknown
    // changes nothing.
    for (auto it = state->timers.begin(); it != state->timers.end(); ++it) {
        if (it->second.first != timer) continue;
        state->timers.erase(it);
        return;
    }
}

void DBusEventLoop::stop(std::function<void()> teardown) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(mutex_);
        // Moving the pointer out gives the shutdown to one caller; any other finds null and
        // returns without waiting.
        state = std::move(state_);
    }
    if (!state) return;
    std::thread thread;
    {
        std::lock_guard lock(state->mutex);
        state->stopping = true;
        // Set in the same locked section as stopping, so a loop that sees the stop also sees its
        // teardown.
        if (teardown) state->teardown = std::move(teardown);
        state->wake();
        thread = std::move(state->thread);
    }
    auto finish = [state](std::thread t) {
        // The join comes before the close because the loop polls and reads this descriptor until
        // it ends.
        if (t.joinable()) t.join();
        // Blocks that never ran are dropped last, with no lock held: they may hold what owns this loop.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(state->mutex);
            ::close(state->wakeFd);
            state->wakeFd = -1;
            dropped.swap(state->posted);
            state->finished = true;
        }
        state->changed.notify_all();
    };
    if (thread.get_id() == std::this_thread::get_id()) {
        // The loop cannot wait for itself: a helper waits, and is gone as soon as the loop is.
        {
            std::lock_guard lock(mutex_);
            finishing_ = state;
        }
        // The helper holds the State but not this object, which may be destroyed as soon as stop
        // returns.
        std::thread(finish, std::move(thread)).detach();
        return;
    }
    finish(std::move(thread));
}

bool DBusEventLoop::isRunning() const {
    auto state = current();
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    return !state->stopping;
}

// Relies on the thread's own pointer, not state_, so it still holds during teardown, after stop
// has cleared state_.
bool DBusEventLoop::isLoopThread() const { return runningState && runningState->owner == this; }

sdbus::IConnection& DBusEventLoop::connection() const {
    // Inside a posted block or a timer, this exception is caught by guarded and logged.
    if (!isLoopThread() || !runningState->connection) throw std::logic_error("the D-Bus connection is used off its thread");
    return *runningState->connection;
}

void DBusEventLoop::setBrokenHandler(std::function<void(const std::string&)> handler) {
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(mutex_);
        // Kept here for later starts and in the State for the running loop. A handler set after
        // the connection broke is not called for that break.
        brokenHandler_ = handler;
        state = state_;
    }
    if (!state) return;
    std::lock_guard lock(state->mutex);
    state->brokenHandler = std::move(handler);
}
