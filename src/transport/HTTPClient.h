#pragma once
// HTTPClient: the one object through which the application talks HTTP to its back end. It sends requests
// synchronously (each through a new Sender), lets its delegate sign a request before it leaves and replace the
// response after it arrives, follows the network's reachability, keeps a persisted queue of requests to resend,
// and makes the requests of the back end (base address, media type, compression, form type, bearer, the
// certificate files for pinning and the client identity).
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "transport/ResendPace.h"

class NSOperationQueue;
class Reachability;
class HTTPClientDelegate;
class HTTPClientBearerSource;

class HTTPClient : public NSObject {
public:
    class Request;
    class Response;
    class Attachment;
    class Sender;
    class Operation;

    // The shared client, created on first use.
    static std::shared_ptr<HTTPClient> instance();
    // A client of its own, started as the shared one is (restores and schedules the persisted queue, starts its
    // reachability monitor). The application uses instance(); tests use this to see a fresh start.
    // The persisted queue is read on the client's background queue, ahead of any request queued later; whoever
    // asks for the queue (queuedRequests, deleteQueuedRequests, persistRequestsQueue) meanwhile waits for it.
    static std::shared_ptr<HTTPClient> create();
    ~HTTPClient() override;

    // One synchronous exchange with the delegate's hooks. Blocks the calling thread; never throws.
    std::shared_ptr<Response> sendRequest(const std::shared_ptr<Request>& request);
    bool internetConnectionReachable() const;

    std::shared_ptr<HTTPClientDelegate> delegate() const;
    // Held strongly.
    void setDelegate(std::shared_ptr<HTTPClientDelegate> delegate);
    // Called, on the thread of the exchange, when an exchange gets an answer after one met no network: the
    // network is back though reachability did not change. The queue is sent again by itself.
    void setNetworkReturnHandler(std::function<void()> handler);

    // The resend queue: requests sent in the background one at a time, in their order, at the pace of ResendPace;
    // a request that meets a network failure stays queued until the network comes back or the next start; one
    // the back end answers 429 or 503 stays queued, and the queue sends nothing before the time its Retry-After
    // names (60 s without one); a request whose reply passes its size limit is dropped and logged as refused (it
    // would pass it every time); any other outcome removes it. Held back, the queue goes on by itself once it
    // may. While the network is out a request queued later never goes before the older ones: the oldest is
    // tried in its stead. The network comes back when reachability says so, or when any exchange of this client
    // gets an answer after one met no network.
    void enqueueRequest(const std::shared_ptr<Request>& request);
    void restoreQueuedRequests();
    void deleteQueuedRequests();
    void persistRequestsQueue();
    // What the queue holds now.
    std::vector<std::shared_ptr<Request>> queuedRequests() const;
    static constexpr std::string_view kRequestsQueueKey = "requestsQueue";

    // The request factory.
    std::shared_ptr<Request> authorizedRequest(std::string_view path) const;
    std::shared_ptr<Request> anonymousRequest(std::string_view path) const;
    // Where authorizedRequest takes the bearer text from (the service layer); held weakly. Without one, or when
    // it has gone, the header is present and empty, as for a device without a token.
    void setBearerSource(std::weak_ptr<HTTPClientBearerSource> source);

    // The client's identity values.
    std::string baseUrl() const;
    std::string deviceNumber() const;
    std::string buildVesrion() const;
    std::string packageName() const;
    std::string systemName() const;
    std::string systemVersion() const;
    std::string bluetoothType() const;
    std::string smsProvider() const;
    // The answer for a Bluetooth central's state (the platform's raw values: 0 unknown ... 5 powered on).
    static std::string bluetoothTypeForState(int centralManagerState);

    static constexpr std::string_view kAcceptMediaType = "application/vnd.apiZendarox.v2.5+json";
    static constexpr std::string_view kAcceptEncoding = "compress, gzip";
    static constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
    static constexpr std::string_view kServicePathPrefix = "/apiZendarox";
    static constexpr std::string_view kAuthorityCertificateFile = "authority.crt";
    static constexpr std::string_view kServerCertificateFile = "server.crt";
    static constexpr std::string_view kClientKeyFile = "client.p12";
    // Info dictionary keys of the settings behind the factory.
    static constexpr std::string_view kBackendURLInfoKey = "ZDBackendURL";
    static constexpr std::string_view kClientKeyPassphraseInfoKey = "ZDClientKeyPassphrase";
    static constexpr std::string_view kDefaultBackendURL = "https://127.0.0.1:8443";
    // The client key pass phrase (a setting of the Info dictionary; "" when it is missing).
    static std::string clientKeyPassphrase();

    HTTPClient();

private:
    void start();
    // Notes whether the exchange reached the back end; after one that met no network, that is its return.
    void noteNetwork(const Response& response);
    // A failed exchange whose reply was cut at its size limit: it reached the back end, and would pass it again.
    static bool passedItsSizeLimit(const Response& response);
    std::shared_ptr<Request> makeRequest(std::string_view path) const;
    void restoreRequestsQueue();
    void waitUntilRestored(std::unique_lock<std::mutex>& lock) const;
    void dequeueRequest(const std::shared_ptr<Request>& request);
    bool isQueued(const std::shared_ptr<Request>& request) const;
    void removeQueued(const std::shared_ptr<Request>& request);
    // Whether the pace lets a queued request scheduled in that pass of the queue go now (counted if so); when
    // not, the queue is to go on later.
    bool takeTurnToSend(std::uint64_t pass);
    // What a queued request's reply means for it and for the queue.
    void settle(const std::shared_ptr<Request>& request, const std::shared_ptr<Response>& response);
    // Sets the timer that goes on with the queue once the pace lets it (one at a time).
    void armResume();
    void resume(std::uint64_t generation);
    std::shared_ptr<NSOperationQueue> operationQueue();
    std::shared_ptr<NSOperationQueue> backgroundQueue();

    mutable std::mutex mutex_;
    std::shared_ptr<HTTPClientDelegate> delegate_;
    std::weak_ptr<HTTPClientBearerSource> bearerSource_;
    std::shared_ptr<Reachability> reachability_;
    std::vector<std::shared_ptr<Request>> requestsQueue_;
    bool queueRestored_ = true;  // false from start() until the persisted queue is in requestsQueue_
    mutable std::condition_variable queueRestoredCondition_;
    ResendPace pace_;
    // The network failed the last exchange (a queued request or another call): a resume waits for the network
    // to come back instead, and a request queued meanwhile waits behind the older ones.
    bool offline_ = false;
    std::function<void()> networkReturnHandler_;
    // The timer that goes on with the queue, when one is set: its time, and the generation of the queue's pass it
    // starts (each time the queue is held back starts one, and what was scheduled before waits for it).
    bool resumeArmed_ = false;
    double resumeAt_ = 0;
    std::uint64_t resumeTimer_ = 0;
    std::uint64_t resumeGeneration_ = 0;
    std::shared_ptr<NSOperationQueue> operationQueue_;
    std::shared_ptr<NSOperationQueue> backgroundQueue_;
};

// The hooks of every exchange. Both are optional: the defaults change nothing.
class HTTPClientDelegate {
public:
    virtual ~HTTPClientDelegate() = default;
    // Before the request leaves; what it changes in the request goes on the wire.
    virtual void httpClientWillSendRequest(HTTPClient& client, const std::shared_ptr<HTTPClient::Request>& request);
    // After the exchange; a response returned here replaces the exchange's, null keeps it.
    virtual std::shared_ptr<HTTPClient::Response> httpClientWillReceiveResponse(
        HTTPClient& client, const std::shared_ptr<HTTPClient::Response>& response);
};

// The bearer text of signed requests ("Bearer <token>", or "" without a token).
class HTTPClientBearerSource {
public:
    virtual ~HTTPClientBearerSource() = default;
    virtual std::string serviceBearer() = 0;
};
