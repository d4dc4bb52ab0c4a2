#pragma once
// What the service tests share: a scripted HTTPS back end the application is pointed at, the store ready on
// the main thread, and running service calls on a worker while the main thread serves the store.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../net/TestServers.h"
#include "api/ServiceManager.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNotificationCenter.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "testing/TestSupport.h"
#include "transport/HTTPClient.h"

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

inline zdtest::Reply json(std::string body, int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return zdtest::Reply(status, "application/vnd.apiZendarox.v2.5+json", std::move(body), std::move(headers));
}

inline std::string servicePath(const std::string& path) { return "/apiZendarox" + path; }

// Counts the notifications of one name while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string_view name) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, nullptr, [this](const NSNotification& n) {
            std::lock_guard lock(mutex_);
            objects_.push_back(n.object);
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

private:
    std::shared_ptr<NSObject> token_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<NSObject>> objects_;
};

inline std::size_t capturedCount(std::string_view text) {
    std::size_t n = 0;
    for (auto& e : Log::captured()) n += e.message.find(text) != std::string::npos;
    return n;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerValueTransformers();
        Reachability::setSimulatedReachable(true);
        server.start();
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
        // The store is opened on the main thread before any worker asks for it.
        mainContext = managedObjectContext(NSThread::mainThread());
        manager = ServiceManager::sharedManager();
    }

    // Replies to <method> /apiZendarox<path>.
    void reply(const std::string& path, zdtest::Reply r, const std::string& method = "POST") {
        server.route(method, servicePath(path), [r](const zdtest::ReceivedRequest&) { return r; });
    }
    std::size_t count(const std::string& path) const { return server.count(servicePath(path)); }
    // Waits until the path was requested n times, serving the main queue meanwhile (the store needs it).
    bool waitForCount(const std::string& path, std::size_t n, double timeoutSeconds = 20) {
        return zdtest::runMainUntil([&] { return count(path) >= n; }, timeoutSeconds);
    }
    std::vector<zdtest::ReceivedRequest> received(const std::string& path) const {
        std::vector<zdtest::ReceivedRequest> out;
        for (auto& r : server.received())
            if (r.path == servicePath(path)) out.push_back(r);
        return out;
    }
    static std::string param(const zdtest::ReceivedRequest& r, const std::string& name) {
        auto it = r.params.find(name);
        return it == r.params.end() ? std::string("<none>") : it->second;
    }

    static void storeToken(const std::string& token) { UserDefaults::sharedDefaults()->setServiceToken(token); }
    static std::shared_ptr<UserDefaults> defaults() { return UserDefaults::sharedDefaults(); }

    zdtest::TestHTTPSServer server;
    std::shared_ptr<ZendarManagedObjectContext> mainContext;
    std::shared_ptr<ServiceManager> manager;
};

}  // namespace apitest
