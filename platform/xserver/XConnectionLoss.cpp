/*
 * Keeps one process-wide list that ties a display to a handler and its context, and looks the
 * display up there when its connection breaks. Registering, forgetting and lookup take the same
 * mutex, so they may come from different threads.
 */
#include "xserver/XConnectionLoss.h"

#include <mutex>
#include <vector>

#include "foundation/Log.h"

namespace xserver {

namespace {

struct Holder {
    _XDisplay* display;
    ConnectionLost handler;
    void* context;
};

struct Holders {
    std::mutex mutex;
    std::vector<Holder> list;
};

Holders& holders() {
    static auto* h = new Holders;  // never freed: a connection may break while the process exits
    return *h;
}

}  // namespace

void watchConnection(_XDisplay* display, ConnectionLost handler, void* context) {
    auto& h = holders();
    std::lock_guard lock(h.mutex);
    // Replacing the entry in place keeps at most one per display, so the lookup has a single
    // match.
    for (auto& holder : h.list)
        if (holder.display == display) {
            holder = {display, handler, context};
            return;
        }
    h.list.push_back({display, handler, context});
}

void forgetConnection(_XDisplay* display) {
    auto& h = holders();
    std::lock_guard lock(h.mutex);
    std::erase_if(h.list, [display](const Holder& holder) { return holder.display == display; });
}

int onConnectionLost(_XDisplay* display) {
    // A copy, since the list may change once the lock is released; it stays null when no entry
    // matches.
    Holder found{};
    {
        auto& h = holders();
        std::lock_guard lock(h.mutex);
        for (const auto& holder : h.list)
            if (holder.display == display) found = holder;
    }
    // Called outside the lock: the handler may not return.
    if (found.handler) found.handler(display, found.context);
    else ZDLogError("A connection to the X server broke");
    return 0;
}

}  // namespace xserver
