// The resend queue of HTTPClient and its persisted form in the platform's defaults store.
#include <algorithm>
#include <utility>

#include "dispatch/NSOperationQueue.h"
#include "dispatch/TimerService.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NSUserDefaults.h"
#include "net/NSURLRequest.h"
#include "net/NSURLResponse.h"
#include "util/LanguageExtensions.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientAttachment.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientResponse.h"

// The send operation of one queued request; at most one per identifier waits to start in each pass of the queue
// (between two times it was held back), and another for a request only behind that request's own running one.
class HTTPClient::Operation : public NSBlockOperation {
public:
    const std::string& identifier() const { return request_->identifier(); }
    const std::shared_ptr<Request>& request() const { return request_; }
    void setRequest(std::shared_ptr<Request> v) { request_ = std::move(v); }
    std::uint64_t pass() const { return pass_; }
    void setPass(std::uint64_t v) { pass_ = v; }

private:
    std::shared_ptr<Request> request_;
    std::uint64_t pass_ = 0;
};

namespace {

constexpr std::string_view kAuthorizationHeader = "Authorization";
// What the queue waits for after a "later" without a Retry-After it can read, and the most it waits.
constexpr double kLaterSeconds = 60;
constexpr double kLongestLater = 24 * 3600;

// The seconds a reply's Retry-After asks for (its delay form; a date reads as none).
double laterSeconds(const NSHTTPURLResponse& reply) {
    const auto value = reply.valueForHTTPHeaderField("Retry-After");
    if (!value || value->empty() || value->size() > 9 ||
        value->find_first_not_of("0123456789") != std::string::npos)
        return kLaterSeconds;
    return std::clamp(std::stod(*value), 1.0, kLongestLater);
}

// What the defaults store can keep: objects travel as the text they would be sent as.
Value storable(const Value& value) {
    if (auto* dict = value.dictionaryPtr()) {
        ValueDictionary out;
        for (auto& [k, v] : *dict) out[k] = storable(v);
        return Value(std::move(out));
    }
    if (auto* array = value.arrayPtr()) {
        ValueArray out;
        for (auto& v : *array) out.push_back(storable(v));
        return Value(std::move(out));
    }
    if (value.isObject()) return Value(HTTPClient::Request::textForm(value));
    return value;
}

const std::string* text(const ValueDictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.stringPtr();
}

std::shared_ptr<HTTPClient::Request> restoredRequest(const ValueDictionary& d) {
    const std::string* identifier = text(d, "identifier");
    const std::string* url = text(d, "url");
    const std::string* method = text(d, "method");
    auto headers = d.find("headers");
    auto parameters = d.find("parameters");
    auto attachments = d.find("attachments");
    if (!identifier || !url || !method || headers == d.end() || !headers->second.isDictionary() ||
        parameters == d.end() || !parameters->second.isDictionary() || attachments == d.end() ||
        !attachments->second.isArray())
        return nullptr;

    auto request = std::make_shared<HTTPClient::Request>();
    request->setIdentifier(*identifier);
    request->setUrl(*url);
    request->setMethod(*method);
    for (auto& [name, value] : *headers->second.dictionaryPtr()) {
        if (!value.isString()) return nullptr;
        request->headers()[name] = *value.stringPtr();
    }
    request->setParameters(*parameters->second.dictionaryPtr());
    for (auto& item : *attachments->second.arrayPtr()) {
        auto* a = item.dictionaryPtr();
        if (!a) return nullptr;
        const std::string *name = text(*a, "name"), *fileName = text(*a, "fileName"), *mimeType = text(*a, "mimeType");
        auto data = a->find("data");
        if (!name || !fileName || !mimeType || data == a->end() || !data->second.isData()) return nullptr;
        auto attachment = std::make_shared<HTTPClient::Attachment>();
        attachment->setName(*name);
        attachment->setFileName(*fileName);
        attachment->setMimeType(*mimeType);
        attachment->setData(*data->second.dataPtr());
        request->attachments().push_back(std::move(attachment));
    }
    if (auto files = d.find("serverCertificateFiles"); files != d.end() && files->second.isArray()) {
        std::vector<std::string> names;
        bool allText = true;
        for (auto& f : *files->second.arrayPtr()) {
            if (!f.isString()) allText = false;
            else names.push_back(*f.stringPtr());
        }
        if (allText) request->setServerCertificateFiles(std::move(names));
    }
    if (auto* file = text(d, "clientPublicKeyFile")) request->setClientPublicKeyFile(*file);
    if (auto* passphrase = text(d, "clientPublicKeyPassphrase")) request->setClientPublicKeyPassphrase(*passphrase);
    // The pass phrase is never stored; it is a setting, filled in again for the request's key file.
    if (request->clientPublicKeyFile() && !request->clientPublicKeyPassphrase())
        request->setClientPublicKeyPassphrase(HTTPClient::clientKeyPassphrase());
    return request;
}

}  // namespace

std::shared_ptr<NSOperationQueue> HTTPClient::operationQueue() {
    std::lock_guard lock(mutex_);
    if (!operationQueue_) {
        operationQueue_ = NSOperationQueue::create("com.zendarox.httpclient.requests");
        operationQueue_->setMaxConcurrentOperationCount(1);
    }
    return operationQueue_;
}

std::shared_ptr<NSOperationQueue> HTTPClient::backgroundQueue() {
    std::lock_guard lock(mutex_);
    if (!backgroundQueue_) {
        backgroundQueue_ = NSOperationQueue::create("com.zendarox.httpclient.background");
        backgroundQueue_->setMaxConcurrentOperationCount(1);
    }
    return backgroundQueue_;
}

void HTTPClient::enqueueRequest(const std::shared_ptr<Request>& request) {
    if (!request) return;
    auto self = sharedAs<HTTPClient>();
    backgroundQueue()->addOperationWithBlock([self, request] {
        std::shared_ptr<Request> next = request;
        {
            std::lock_guard lock(self->mutex_);
            auto& queue = self->requestsQueue_;
            if (std::find(queue.begin(), queue.end(), request) != queue.end()) return;
            queue.push_back(request);
            // With the network out, the older requests wait for its return: the oldest is tried in the new one's
            // stead, and once it gets through the whole queue follows in its order.
            if (self->offline_) next = queue.front();
        }
        self->dequeueRequest(next);
    });
}

void HTTPClient::restoreQueuedRequests() {
    auto self = sharedAs<HTTPClient>();
    backgroundQueue()->addOperationWithBlock([self] {
        // The network may be back. Only what the pace lets go now is scheduled, and one more, which finds the
        // pace spent and has the queue go on once it may.
        std::size_t allowance;
        {
            std::lock_guard lock(self->mutex_);
            self->offline_ = false;
            allowance = self->pace_.allowance(Clock::current().monotonicNow());
        }
        if (allowance == 0) {
            self->armResume();
            return;
        }
        const auto queue = self->queuedRequests();
        for (std::size_t i = 0; i < queue.size() && i <= allowance; ++i) self->dequeueRequest(queue[i]);
    });
}

void HTTPClient::dequeueRequest(const std::shared_ptr<Request>& request) {
    auto queue = operationQueue();
    std::uint64_t pass;
    {
        std::lock_guard lock(mutex_);
        pass = resumeGeneration_;
    }
    for (auto& op : queue->operations()) {
        auto sending = std::dynamic_pointer_cast<Operation>(op);
        if (!sending || sending->identifier() != request->identifier() || sending->pass() != pass) continue;
        // The same request's try already under way may be ending in a failure that keeps it: this try goes after
        // it. Any other (a try yet to start, or a twin's under way) stands for this one.
        if (!(sending->isExecuting() && sending->request() == request)) return;
    }
    auto operation = std::make_shared<Operation>();
    operation->setRequest(request);
    operation->setPass(pass);
    auto self = sharedAs<HTTPClient>();
    operation->addExecutionBlock([self, request, pass] {
        // An earlier try settled it: sent, or dropped.
        if (!self->isQueued(request)) return;
        // Held back, it stays queued and goes when the queue goes on.
        if (!self->takeTurnToSend(pass)) return;
        self->settle(request, self->sendRequest(request));
    });
    queue->addOperation(operation);
}

bool HTTPClient::takeTurnToSend(std::uint64_t pass) {
    {
        std::lock_guard lock(mutex_);
        // Scheduled before the queue was last held back, or while it waits to go on: the queue's next pass sends
        // it, in its order.
        if (pass != resumeGeneration_ || resumeArmed_) return false;
        if (pace_.take(Clock::current().monotonicNow())) return true;
    }
    armResume();
    return false;
}

void HTTPClient::settle(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response) {
    const bool networkFailure = response && response->status() == Response::Status::NetworkFailure;
    // A reply past its limit would pass it again at every try: the request is refused for good.
    if (networkFailure && passedItsSizeLimit(*response)) {
        ZDLogError("A queued request to {} is dropped: its reply passes the size limit, as it would at every try",
                   request->url());
        removeQueued(request);
        return;
    }
    // Only a request that met no network stays for the next try (the exchange has told the client so).
    if (networkFailure) return;
    // The back end takes it later: it stays, and the queue sends nothing until then.
    const auto& reply = response ? response->httpResponse() : nullptr;
    if (reply && (reply->statusCode() == 429 || reply->statusCode() == 503)) {
        const double later = laterSeconds(*reply);
        {
            std::lock_guard lock(mutex_);
            pace_.holdUntil(Clock::current().monotonicNow() + later);
        }
        armResume();
        // Said once the wait is set: whoever reads it may count the time from then.
        ZDLogInfo("The back end answered {} to a queued request: it is sent again in {:.0f} s", reply->statusCode(),
                  later);
        return;
    }
    // Sent, or refused: dropped.
    removeQueued(request);
}

void HTTPClient::armResume() {
    std::uint64_t stale = 0;
    std::uint64_t generation = 0;
    double at = 0;
    {
        std::lock_guard lock(mutex_);
        const double now = Clock::current().monotonicNow();
        at = pace_.resumesAt(now);
        if (resumeArmed_ && resumeAt_ == at) return;
        stale = std::exchange(resumeTimer_, 0);
        resumeArmed_ = true;
        resumeAt_ = at;
        // A new pass: what was scheduled before waits for it.
        generation = ++resumeGeneration_;
        ZDLogInfo("The resend queue waits {:.0f} s before it sends again", at - now);
    }
    if (stale) TimerService::shared().cancel(stale);
    // Set without the mutex: a timer already due is handed out at once, on this thread.
    std::weak_ptr<HTTPClient> weak = sharedAs<HTTPClient>();
    const std::uint64_t timer = TimerService::shared().schedule(at, [weak, generation] {
        if (auto client = weak.lock()) client->resume(generation);
    });
    std::lock_guard lock(mutex_);
    if (resumeArmed_ && resumeGeneration_ == generation) resumeTimer_ = timer;
}

void HTTPClient::resume(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        // Another timer took its place.
        if (generation != resumeGeneration_ || !resumeArmed_) return;
        resumeArmed_ = false;
        resumeTimer_ = 0;
        // After a network failure, the network's return (or the next start) sends the queue again.
        if (offline_) return;
    }
    restoreQueuedRequests();
}

void HTTPClient::waitUntilRestored(std::unique_lock<std::mutex>& lock) const {
    queueRestoredCondition_.wait(lock, [this] { return queueRestored_; });
}

bool HTTPClient::isQueued(const std::shared_ptr<Request>& request) const {
    std::lock_guard lock(mutex_);
    return std::find(requestsQueue_.begin(), requestsQueue_.end(), request) != requestsQueue_.end();
}

void HTTPClient::removeQueued(const std::shared_ptr<Request>& request) {
    std::lock_guard lock(mutex_);
    removeObject(requestsQueue_, request);  // by identity: the shared pointers compare by address
}

std::vector<std::shared_ptr<HTTPClient::Request>> HTTPClient::queuedRequests() const {
    std::unique_lock lock(mutex_);
    waitUntilRestored(lock);
    return requestsQueue_;
}

void HTTPClient::deleteQueuedRequests() {
    std::unique_lock lock(mutex_);
    waitUntilRestored(lock);
    requestsQueue_.clear();
}

void HTTPClient::persistRequestsQueue() {
    ValueArray stored;
    for (auto& request : queuedRequests()) {
        ValueDictionary d;
        d["identifier"] = request->identifier();
        d["url"] = request->url();
        d["method"] = request->method();
        ValueDictionary headers;
        // The bearer is put in again when the request is sent; it is never stored.
        for (auto& [name, value] : request->headers())
            if (!headerFieldNamesEqual(name, kAuthorizationHeader)) headers[name] = value;
        d["headers"] = std::move(headers);
        d["parameters"] = storable(Value(request->parameters()));
        if (auto& files = request->serverCertificateFiles()) {
            ValueArray names;
            for (auto& f : *files) names.emplace_back(f);
            d["serverCertificateFiles"] = std::move(names);
        }
        if (auto& file = request->clientPublicKeyFile()) d["clientPublicKeyFile"] = *file;
        ValueArray attachments;
        for (auto& a : request->attachments()) {
            if (!a) continue;
            attachments.emplace_back(ValueDictionary{
                {"name", a->name()}, {"fileName", a->fileName()}, {"mimeType", a->mimeType()}, {"data", a->data()}});
        }
        d["attachments"] = std::move(attachments);
        stored.emplace_back(std::move(d));
    }
    auto& defaults = NSUserDefaults::standardUserDefaults();
    defaults.setObject(Value(std::move(stored)), kRequestsQueueKey);  // written to the file before it returns
}

void HTTPClient::restoreRequestsQueue() {
    Value stored = NSUserDefaults::standardUserDefaults().objectForKey(kRequestsQueueKey);
    std::vector<std::shared_ptr<Request>> restored;
    if (auto* list = stored.arrayPtr()) {
        bool wellFormed = std::all_of(list->begin(), list->end(), [](const Value& v) { return v.isDictionary(); });
        if (!wellFormed) {
            ZDLogError("The stored requests queue is not a list of requests; starting with an empty queue");
        } else {
            for (auto& item : *list) {
                if (auto request = restoredRequest(*item.dictionaryPtr())) restored.push_back(std::move(request));
                else ZDLogError("A stored request of the requests queue cannot be restored and is dropped");
            }
        }
    } else if (!stored.isNull()) {
        ZDLogError("The stored requests queue is not a list; starting with an empty queue");
    }
    {
        std::lock_guard lock(mutex_);
        requestsQueue_ = std::move(restored);
        queueRestored_ = true;
    }
    queueRestoredCondition_.notify_all();
}
