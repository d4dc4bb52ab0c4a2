#pragma once
// What the service tests share: a scripted HTTPS back end the application is pointed at and the store ready
// on the main thread.
#include "../net/TestServers.h"
#include "ServiceTestSupport.h"
#include "api/ServiceManager.h"
#include "dispatch/NSThread.h"
#include "foundation/NSBundle.h"
#include "foundation/NSJSONSerialization.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "store/ValueTransformers.h"
#include "store/ZendarManagedObjectContext.h"
#include "transport/HTTPClient.h"

namespace apitest {

inline zdtest::Reply json(std::string body, int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return zdtest::Reply(status, "application/vnd.apiZendarox.v2.5+json", std::move(body), std::move(headers));
}

inline std::string servicePath(const std::string& path) { return "/apiZendarox" + path; }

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
    bool waitForCount(const std::string& path, std::size_t n, double timeoutSeconds = zdtest::kUntilItHolds) {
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
