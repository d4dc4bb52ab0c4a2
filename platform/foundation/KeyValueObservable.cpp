/*
 * Keeps a list of handlers by observer and key path and calls the matching ones, in order of
 * registration, when the owning object reports a change. One mutex guards the list and is released
 * before the handlers run, so they may add or remove observers.
 */
#include "foundation/KeyValueObservable.h"

#include <algorithm>

#include "foundation/NSObject.h"

void KeyValueObservable::addObserver(const std::shared_ptr<NSObject>& observer, std::string_view keyPath,
                                     Handler handler) {
    if (!observer || !handler) return;
    std::lock_guard lock(mutex_);
    // Duplicates are not merged: registering the same pair twice makes two calls per change.
    entries_.push_back(Entry{observer.get(), observer, std::string(keyPath),
                             std::make_shared<Handler>(std::move(handler))});
}

void KeyValueObservable::removeObserver(const void* observer, std::string_view keyPath) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
        // The pointer is only compared, not dereferenced, so it may belong to an observer that is
        // being destroyed.
        return e.observer == observer && (keyPath.empty() || e.keyPath == keyPath);
    });
}

std::size_t KeyValueObservable::observationCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void KeyValueObservable::didChangeValueForKey(std::string_view keyPath) {
    std::vector<std::pair<std::shared_ptr<NSObject>, std::shared_ptr<Handler>>> due;
    {
        std::lock_guard lock(mutex_);
        // Dead observers of all key paths are dropped here, so until the next change
        // observationCount() may still include them.
        std::erase_if(entries_, [](const Entry& e) { return e.life.expired(); });
        for (auto& e : entries_) {
            if (e.keyPath != keyPath) continue;
            // The strong reference keeps the observer alive through its call. A handler removed
            // after this point still runs this once.
            if (auto strong = e.life.lock()) due.emplace_back(std::move(strong), e.handler);
        }
    }
    for (auto& [observer, handler] : due) (*handler)(keyPath);
}
