/*
 * Sends requests to the back end and restarts queued ones when the network returns. start queues
 * the decoding of the stored requests before asking for them to be sent, then sets up a
 * reachability monitor as one trigger for resuming. The other trigger is sendRequest itself, whose
 * outcome goes to noteNetwork. Fields shared between threads are read and written under mutex_,
 * while the delegate, the monitor and the handler are copied out and called after it is released.
 */
#include "transport/HTTPClient.h"

#include "dispatch/DispatchQueue.h"
#include "dispatch/NSOperationQueue.h"
#include "dispatch/TimerService.h"
#include "foundation/Log.h"
#include "net/NSURLError.h"
#include "net/Reachability.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientResponse.h"
#include "transport/HTTPClientSender.h"

void HTTPClientDelegate::httpClientWillSendRequest(HTTPClient&, const std::shared_ptr<HTTPClient::Request>&) {}

std::shared_ptr<HTTPClient::Response> HTTPClientDelegate::httpClientWillReceiveResponse(
    HTTPClient&, const std::shared_ptr<HTTPClient::Response>&) {
    // Null means that the response is kept as received.
    return nullptr;
}

HTTPClient::HTTPClient() = default;
HTTPClient::~HTTPClient() {
    if (resumeTimer_) TimerService::shared().cancel(resumeTimer_);
}

std::shared_ptr<HTTPClient> HTTPClient::instance() {
    static DispatchOnceToken once;
    static auto& shared = *new std::shared_ptr<HTTPClient>;  // never freed: other threads may use it during exit
    dispatchOnce(once, [] { shared = create(); });
    return shared;
}

std::shared_ptr<HTTPClient> HTTPClient::create() {
    auto client = std::make_shared<HTTPClient>();
    // start cannot move into the constructor: it calls sharedAs, which needs a shared_ptr that
    // already owns the client.
    client->start();
    return client;
}

void HTTPClient::start() {
    // Decoding a long stored queue takes a while: it is done on the background queue, before the operation that
    // sends what it holds, and the caller (the launch, on the main thread) goes on meanwhile.
    {
        std::lock_guard lock(mutex_);
        queueRestored_ = false;
    }
    auto self = sharedAs<HTTPClient>();
    // The strong capture keeps the client alive until the operation has run.
    backgroundQueue()->addOperationWithBlock([self] { self->restoreRequestsQueue(); });
    restoreQueuedRequests();

    auto monitor = Reachability::reachabilityForInternetConnection();
    if (!monitor) {
        ZDLogError("Unable to add reachability");
        return;
    }
    // The client will own the monitor through reachability_, so a strong capture in the monitor's
    // block would keep both alive for good.
    std::weak_ptr<HTTPClient> weak = self;
    monitor->setReachableBlock([weak](Reachability&) {
        if (auto client = weak.lock()) client->restoreQueuedRequests();
    });
    if (!monitor->startNotifier()) {
        ZDLogError("Unable to add reachability");
        return;
    }
    std::lock_guard lock(mutex_);
    // Stored only once the notifier runs; until then, or after a failure above,
    // internetConnectionReachable answers false.
    reachability_ = std::move(monitor);
}

std::shared_ptr<HTTPClient::Response> HTTPClient::sendRequest(const std::shared_ptr<Request>& request) {
    if (auto d = delegate()) d->httpClientWillSendRequest(*this, request);
    auto response = std::make_shared<Sender>()->sendRequest(request);
    // Judged on the sender's own response, before the delegate can put another in its place.
    noteNetwork(*response);
    if (auto d = delegate())
        if (auto replaced = d->httpClientWillReceiveResponse(*this, response)) return replaced;
    return response;
}

bool HTTPClient::passedItsSizeLimit(const Response& response) {
    return response.error() && response.error()->code == NSURLErrorDataLengthExceedsMaximum;
}

void HTTPClient::noteNetwork(const Response& response) {
    // A reply past its size limit came over the network all the same.
    const bool failed = response.status() == Response::Status::NetworkFailure && !passedItsSizeLimit(response);
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        // True only for the first success after a failure: failure, failure, success, success
        // resumes the queue once, at the third reply.
        const bool returned = offline_ && !failed;
        offline_ = failed;
        if (!returned) return;
        handler = networkReturnHandler_;
    }
    ZDLogInfo("The back end answers again: what waited for the network goes now");
    restoreQueuedRequests();
    // Called without the lock, because a handler that calls setNetworkReturnHandler or
    // internetConnectionReachable takes mutex_ itself.
    if (handler) handler();
}

void HTTPClient::setNetworkReturnHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    networkReturnHandler_ = std::move(handler);
}

bool HTTPClient::internetConnectionReachable() const {
    std::shared_ptr<Reachability> monitor;
    {
        std::lock_guard lock(mutex_);
        monitor = reachability_;
    }
    return monitor && monitor->isReachable();
}

std::shared_ptr<HTTPClientDelegate> HTTPClient::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void HTTPClient::setDelegate(std::shared_ptr<HTTPClientDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // The client shares ownership, so the delegate lives at least until it is replaced or the
    // client goes.
    delegate_ = std::move(delegate);
}
