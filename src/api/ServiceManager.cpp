// The core of ServiceManager: the shared instance, the error values, the reachability monitor, the bearer
// text and the anonymous token.
#include "api/ServiceManager.h"

#include <cassert>

#include "api/ServiceSupport.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"
#include "net/Reachability.h"
#include "store/UserDefaults.h"
#include "transport/HTTPClientRequest.h"
#include "util/UIDevice+Model.h"

// The first caller builds the instance and any others arriving meanwhile wait for it. Setup is a
// step of its own after construction, because setupReachability needs a shared pointer to the
// manager, which does not exist yet inside the constructor.
std::shared_ptr<ServiceManager> ServiceManager::sharedManager() {
    static DispatchOnceToken once;
    static auto& shared = *new std::shared_ptr<ServiceManager>;  // never freed: other threads may use it during exit
    dispatchOnce(once, [] {
        shared = std::make_shared<ServiceManager>(HTTPClient::instance());
        // Signed requests take their bearer from here.
        shared->httpClient_->setBearerSource(shared);
        shared->setupReachability();
    });
    return shared;
}

// Stores the client and nothing else: the bearer source and the network monitor are connected by
// sharedManager.
ServiceManager::ServiceManager(std::shared_ptr<HTTPClient> client) : httpClient_(std::move(client)) {}

NSError ServiceManager::serviceError(long code, std::string message, ValueDictionary userInfo) {
    return NSError(std::string(ServiceErrorDomain), code, std::move(message), std::move(userInfo));
}

// Bridges the throwing methods to the ones returning bool. On success the error is left untouched,
// and a null pointer is accepted for callers who do not need it. Exceptions other than
// NSErrorException pass through.
bool serviceCallReturningError(const std::function<void()>& operation, NSError* error) {
    try {
        operation();
        return true;
    } catch (const NSErrorException& e) {
        if (error) *error = e.error();
        return false;
    }
}

void ServiceManager::setupReachability() {
    // A back end that answers again on an unchanged network is the network's return as much as reachability.
    std::weak_ptr<ServiceManager> weak = sharedAs<ServiceManager>();
    // The manager owns the client and the client keeps this handler, so a strong pointer here
    // would make the two hold each other.
    httpClient_->setNetworkReturnHandler([weak] {
        if (auto self = weak.lock())
            NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidChangeReachabilityNotification, self);
    });
    auto monitor = Reachability::reachabilityForInternetConnection();
    // On failure reachability_ stays empty and networkReachable answers false, but the handler
    // installed above still announces a returning back end.
    if (!monitor || !monitor->startNotifier()) {
        ZDLogError("Unable to add reachability");
        return;
    }
    // The monitor and the manager live for the process; the block holds the manager.
    auto self = sharedAs<ServiceManager>();
    monitor->setReachableBlock([self](Reachability&) {
        NSNotificationCenter::defaultCenter().postNotificationName(ServiceManagerDidChangeReachabilityNotification, self);
    });
    // The monitor is published after it has started, so networkReachable sees either none or a
    // running one.
    std::lock_guard lock(mutex_);
    reachability_ = std::move(monitor);
}

// Copies the pointer under the lock and asks the monitor outside it, so mutex_ is not held during
// that call. False also covers the time before a monitor is set.
bool ServiceManager::networkReachable() const {
    std::shared_ptr<Reachability> monitor;
    {
        std::lock_guard lock(mutex_);
        monitor = reachability_;
    }
    return monitor && monitor->isReachable();
}

// A token "abc" gives "Bearer abc"; a missing or empty one gives an empty string, which callers
// test to learn whether a token exists.
std::string ServiceManager::serviceBearer() {
    auto token = UserDefaults::sharedDefaults()->serviceToken();
    if (token && !token->empty()) return "Bearer " + *token;
    return {};
}

// ---- anonymous token

void ServiceManager::requestAnonymousToken() {
    assert(!NSThread::isMainThread() && "Should be invoked in secondary thread");
    // Held through the whole exchange. A second thread waits here, then finds the token stored by
    // the first and returns at the next line, so simultaneous callers cause one request.
    std::lock_guard lock(tokenLock_);
    if (!serviceBearer().empty()) return;

    ZDLogInfo("Requesting anonymous token for device '{}'", httpClient_->deviceNumber());
    auto defaults = UserDefaults::sharedDefaults();
    auto request = httpClient_->anonymousRequest("/users/anonymousAuthentication");
    // Tells httpClientWillReceiveResponse not to answer a 401 on this request with another token
    // request.
    request->userInfo()["requestType"] = "Auth";
    auto& fields = request->parameters();
    fields["deviceNumber"] = httpClient_->deviceNumber();
    fields["packageName"] = httpClient_->packageName();
    fields["appBuild"] = httpClient_->buildVesrion();
    fields["deviceModel"] = deviceModel();
    fields["systemName"] = httpClient_->systemName();
    fields["systemVersion"] = httpClient_->systemVersion();
    fields["bluetoothType"] = httpClient_->bluetoothType();
    // Install details are optional and left out when not stored.
    if (auto installType = defaults->installType()) fields["installType"] = *installType;
    if (auto installAttributes = defaults->installAttributes()) fields["installAttributes"] = *installAttributes;

    auto response = httpClient_->sendRequest(request);
    if (!service::hasUsableContent(response)) {
        ZDLogError("Failed to get anonymous token: {}", service::errorText(response));
        throw NSErrorException(serviceError(ServiceTokenFailure, "Failed to get anonymous token"));
    }
    // A reply without its token is a failure that stores nothing; one without the device identifier keeps the
    // identifier stored before.
    auto token = service::text(*response->content(), "token");
    if (!token || token->empty()) {
        ZDLogError("Failed to get anonymous token: the reply holds no token");
        throw NSErrorException(serviceError(ServiceTokenFailure, "Failed to get anonymous token"));
    }
    // Stored ahead of the token, so a thread that already sees the new token also finds the device
    // identifier that came with it.
    if (auto deviceHash = service::text(*response->content(), "deviceHash"); deviceHash && !deviceHash->empty())
        defaults->setDeviceIdentifier(deviceHash);
    // From here on serviceBearer is not empty, and further calls return early until the token is
    // cleared.
    defaults->setServiceToken(token);
    defaults->setAnonymousAuthDate(NSDate::now());
    ZDLogInfo("Got anonymous token: {}", service::masked(token));
}

// For callers that want a result instead of an exception; a bearer already stored counts as
// success.
bool ServiceManager::requestAnonymousTokenAndReturnError(NSError* error) {
    return serviceCallReturningError([this] { requestAnonymousToken(); }, error);
}
