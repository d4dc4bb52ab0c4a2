#pragma once
// KeyValueObservable: a small observable-property mechanism with explicit registration, standing in for
// key-value observation. Observers are held weakly; a handler runs on the thread that made the change,
// after the change, with no lock of the observed object held.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class NSObject;

class KeyValueObservable {
public:
    using Handler = std::function<void(std::string_view keyPath)>;

    KeyValueObservable() = default;
    KeyValueObservable(const KeyValueObservable&) = delete;
    KeyValueObservable& operator=(const KeyValueObservable&) = delete;
    virtual ~KeyValueObservable() = default;

    // The handler runs for every change of keyPath while the observer lives. It must not own the observer.
    void addObserver(const std::shared_ptr<NSObject>& observer, std::string_view keyPath, Handler handler);
    // Removes the observer's registrations for keyPath, or all of them when keyPath is empty.
    void removeObserver(const void* observer, std::string_view keyPath = {});
    std::size_t observationCount() const;

protected:
    // Tells the observers of keyPath; called by the object after it changed the property.
    void didChangeValueForKey(std::string_view keyPath);

private:
    struct Entry {
        const void* observer;
        std::weak_ptr<NSObject> life;
        std::string keyPath;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};
