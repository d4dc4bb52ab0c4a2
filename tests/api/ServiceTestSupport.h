#pragma once
// What every test of the service shares: running service calls on a worker while the main thread serves the
// store, the error a call throws, recorded notifications and counted log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Log.h"
#include "foundation/NSError.h"
#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"

namespace apitest {

// Runs the block on a new thread while the main thread serves the main queue; an exception thrown by the
// block is thrown again here.
inline void onWorker(const std::function<void()>& block, double timeoutSeconds = 60) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    EXPECT_TRUE(zdtest::runMainUntil([&] { return done.load(); }, timeoutSeconds));
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

// The error a service call throws on a worker; code 0 when it throws none.
inline NSError errorOf(const std::function<void()>& call) {
    NSError error;
    onWorker([&] {
        try {
            call();
        } catch (const NSErrorException& e) {
            error = e.error();
        }
    });
    return error;
}

// Counts the notifications of one name while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string_view name) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, nullptr, [this](const NSNotification& n) {
            std::lock_guard lock(mutex_);
            objects_.push_back(n.object);
            userInfos_.push_back(n.userInfo);
        });
    }
    ~NotificationRecorder() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }
    std::vector<std::shared_ptr<NSObject>> objects() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    std::vector<ValueDictionary> userInfos() const {
        std::lock_guard lock(mutex_);
        return userInfos_;
    }

private:
    std::shared_ptr<NSObject> token_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<NSObject>> objects_;
    std::vector<ValueDictionary> userInfos_;
};

inline std::size_t capturedCount(std::string_view text) {
    std::size_t n = 0;
    for (auto& e : Log::captured()) n += e.message.find(text) != std::string::npos;
    return n;
}

}  // namespace apitest
