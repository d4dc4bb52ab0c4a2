/*
 * Keeps a mutex-guarded list of observer entries and delivers each posted notification to those
 * whose name and object filters match. Posting copies the matching entries under the lock and
 * calls them after releasing it, so a handler may add, remove or post without deadlock. Weak
 * entries are called only while their observer can be locked; block entries stay until removed. A
 * shared removed flag links removal to deliveries already under way.
 */
#include "foundation/NSNotificationCenter.h"

#include <algorithm>

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
    static auto* c = new NSNotificationCenter;  // never freed: posts from worker threads may outlive exit
    return *c;
}

// Both weak forms of addObserver end here. The observer pointer serves only for comparison in
// removeObserver; life alone decides whether the handler may still run.
void NSNotificationCenter::addObserverEntry(const void* observer, std::weak_ptr<void> life, std::string_view name,
                                            const void* object, Handler handler) {
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->life = std::move(life);
    e->weakObserver = true;
    e->name = std::string(name);
    e->object = object;
    e->handler = std::move(handler);
    // The flag has its own shared ownership, so a block waiting in an executor can read it after
    // the entry has left the list.
    e->removed = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
}

void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer, std::string_view name,
                                       Handler handler, const std::shared_ptr<NSObject>& object) {
    // dynamic_cast to void gives the address of the complete object, whichever base the pointer
    // has; the shared_ptr form of removeObserver does the same, so the two addresses match.
    addObserverEntry(dynamic_cast<const void*>(observer.get()), observer, name, object.get(), std::move(handler));
}

std::shared_ptr<NSObject> NSNotificationCenter::addObserverForName(std::string_view name,
                                                                   const std::shared_ptr<NSObject>& object,
                                                                   std::shared_ptr<NSExecutor> queue, Handler block) {
    auto token = std::make_shared<NSObject>();
    auto e = std::make_shared<Entry>();
    // Only the token's address is kept, so the entry does not keep the token alive, and releasing
    // the token does not end the observation.
    e->observer = token.get();
    e->weakObserver = false;
    e->name = std::string(name);
    e->object = object.get();
    e->handler = std::move(block);
    e->queue = std::move(queue);
    e->removed = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
    return token;
}

void NSNotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const std::shared_ptr<Entry>& e) {
                                      if (e->observer != observer) return false;
                                      // A post that has already copied this entry sees the flag
                                      // and skips it, although erasing cannot reach that copy.
                                      e->removed->store(true);
                                      return true;
                                  }),
                   entries_.end());
}

void NSNotificationCenter::removeObserver(const void* observer, std::string_view name, const void* object) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const std::shared_ptr<Entry>& e) {
                                      if (e->observer != observer) return false;
                                      // An empty name or a null object matches anything: with
                                      // both, this removes every entry of the observer.
                                      if (!name.empty() && e->name != name) return false;
                                      if (object && e->object != object) return false;
                                      e->removed->store(true);
                                      return true;
                                  }),
                   entries_.end());
}

void NSNotificationCenter::postNotification(const NSNotification& n) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        // Drop entries whose observer is gone, so the list does not grow with dead observers.
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const std::shared_ptr<Entry>& e) {
                                          return e->weakObserver && e->life.expired();
                                      }),
                       entries_.end());
        for (auto& e : entries_) {
            if (!e->name.empty() && e->name != n.name) continue;
            // Senders are compared by address, so an entry with an object filter never receives a
            // notification posted without an object.
            if (e->object && e->object != n.object.get()) continue;
            targets.push_back(e);
        }
    }
    for (auto& e : targets) {
        // An earlier handler of this same post may have removed the entry since the list was
        // copied.
        if (e->removed->load()) continue;
        if (e->weakObserver) {
            auto alive = e->life.lock();  // keeps the observer alive for the call
            if (!alive) continue;
            e->handler(n);
        } else if (e->queue) {
            auto handler = e->handler;
            auto removed = e->removed;
            // The block runs later, so it owns copies of the handler, flag and notification, and
            // checks the flag again when it starts.
            e->queue->execute([handler, removed, n] {
                if (!removed->load()) handler(n);
            });
        } else {
            e->handler(n);
        }
    }
}

void NSNotificationCenter::postNotificationName(std::string_view name, const std::shared_ptr<NSObject>& object,
                                                ValueDictionary userInfo) {
    postNotification(NSNotification{std::string(name), object, std::move(userInfo)});
}

// Expired weak entries stay in the list until the next post, so they are left out of the count
// here.
std::size_t NSNotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& e : entries_)
        if (!e->weakObserver || !e->life.expired()) ++n;
    return n;
}
