#pragma once
// NSNotificationCenter: synchronous delivery on the posting thread; observers are held weakly and a
// destroyed observer is never called; an object filter limits delivery to one sender. Block observers
// (addObserverForName) are kept until removed and may deliver through an executor (an operation queue).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

struct NSNotification {
    std::string name;
    std::shared_ptr<NSObject> object;
    ValueDictionary userInfo;
};

// Something that runs blocks: an operation queue, a dispatch queue.
class NSExecutor {
public:
    virtual ~NSExecutor() = default;
    virtual void execute(std::function<void()> block) = 0;
};

class NSNotificationCenter {
public:
    using Handler = std::function<void(const NSNotification&)>;

    static NSNotificationCenter& defaultCenter();

    // Calls observer->*method for notifications of `name` (all names when empty), from `object` only when
    // it is given. The observer is held weakly.
    template <class T>
    void addObserver(const std::shared_ptr<T>& observer, std::string_view name,
                     void (T::*method)(const NSNotification&), const std::shared_ptr<NSObject>& object = nullptr) {
        std::weak_ptr<T> weak = observer;
        addObserverEntry(dynamic_cast<const void*>(observer.get()), observer, name, object.get(), [weak, method](const NSNotification& n) {
            if (auto strong = weak.lock()) (strong.get()->*method)(n);
        });
    }
    // A handler bound to an observer's life: it is called only while the observer lives, and removed with
    // removeObserver(observer). The handler must not own the observer.
    void addObserver(const std::shared_ptr<NSObject>& observer, std::string_view name, Handler handler,
                     const std::shared_ptr<NSObject>& object = nullptr);

    // A block observer; the returned token is what removeObserver takes. Without an executor the block runs
    // on the posting thread.
    std::shared_ptr<NSObject> addObserverForName(std::string_view name, const std::shared_ptr<NSObject>& object,
                                                 std::shared_ptr<NSExecutor> queue, Handler block);

    void removeObserver(const void* observer);
    void removeObserver(const void* observer, std::string_view name, const void* object = nullptr);
    template <class T>
    void removeObserver(const std::shared_ptr<T>& observer) { removeObserver(dynamic_cast<const void*>(observer.get())); }

    void postNotification(const NSNotification& notification);
    void postNotificationName(std::string_view name, const std::shared_ptr<NSObject>& object = nullptr,
                              ValueDictionary userInfo = {});

    std::size_t observerCount() const;

private:
    struct Entry {
        const void* observer;
        std::weak_ptr<void> life;  // empty for block observers held by their token
        bool weakObserver;
        std::string name;
        const void* object;
        Handler handler;
        std::shared_ptr<NSExecutor> queue;
        std::shared_ptr<std::atomic<bool>> removed;
    };
    void addObserverEntry(const void* observer, std::weak_ptr<void> life, std::string_view name, const void* object,
                          Handler handler);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};
