#pragma once
// NSURLConnection: one URL load (http, https or file) over libcurl, reporting to a delegate: the response, the
// body in pieces, then either the end of loading or an error of NSURLErrorDomain. The load follows redirects
// (the delegate sees the final response), decodes gzip, deflate, br and zstd bodies, speaks HTTP/1.1 and fails
// with a time-out when connecting or a stalled transfer lasts longer than the request's time-out interval. A
// body that passes the request's maximumContentLength, decoded, ends the load with
// NSURLErrorDataLengthExceedsMaximum as soon as its Content-Length or its bytes show it.
//
// TLS: every server chain is put to the delegate as a server-trust challenge (also when a kept-alive connection or
// a resumed session is used again); a server asking for a client certificate raises a client-certificate
// challenge; a 401 reply naming an HTTP authentication scheme raises a challenge of that method. Cancelling a
// challenge fails the load with NSURLErrorUserCancelledAuthentication. Default handling evaluates the server
// against the system's roots and sends no client certificate.
//
// Callbacks run on the delegate queue when one is set (the load itself runs there as one of its operations),
// otherwise on a worker of the URL loading system. Connections and TLS sessions are kept and reused between
// loads. When the process ends its work (WorkerThreads::endWork), a load still running stops at its next step
// and fails with NSURLErrorCancelled, and one started then fails at once.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "dispatch/NSOperationQueue.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "net/NSURLAuthenticationChallenge.h"
#include "net/NSURLRequest.h"
#include "net/NSURLResponse.h"

class NSURLConnection;

class NSURLConnectionDelegate {
public:
    virtual ~NSURLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(NSURLConnection&, const std::shared_ptr<NSURLResponse>&) {}
    virtual void connectionDidReceiveData(NSURLConnection&, const NSData&) {}
    virtual void connectionDidFailWithError(NSURLConnection&, const NSError&) {}
    virtual void connectionDidFinishLoading(NSURLConnection&) {}
    // Not overriding this leaves every challenge to the default handling.
    virtual void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection&,
                                                                     NSURLAuthenticationChallenge& challenge) {
        challenge.sender().performDefaultHandlingForAuthenticationChallenge(challenge);
    }
    virtual bool connectionShouldUseCredentialStorage(NSURLConnection&) { return true; }
};

class NSURLConnection : public NSObject {
public:
    // Null when the request has no URL. The connection holds its delegate until the load has ended.
    static std::shared_ptr<NSURLConnection> connectionWithRequest(const NSURLRequest& request,
                                                                  std::shared_ptr<NSURLConnectionDelegate> delegate,
                                                                  bool startImmediately = true);

    // Before start: the queue on which the load runs and calls the delegate.
    void setDelegateQueue(std::shared_ptr<NSOperationQueue> queue);
    void start();
    // Starts the load as start() does and returns once it has ended, for a caller that would only wait for
    // the delegate's last callback. The load stays an operation of the delegate queue, but one that queue can
    // start at once runs on the calling thread (NSOperationQueue::addOperations): no hop to a worker and back.
    void startAndWaitUntilFinished();
    // Stops the load; the delegate hears nothing more.
    void cancel();
    const NSURLRequest& originalRequest() const { return request_; }

    // Loads the request on a worker and waits for it; nullopt (and the error) on failure. Server trust and client
    // certificates get the default handling.
    static std::optional<NSData> sendSynchronousRequest(const NSURLRequest& request,
                                                        std::shared_ptr<NSURLResponse>* response = nullptr,
                                                        NSError* error = nullptr);
    // The same, with the TLS and authentication challenges put to the handler (on the calling thread); the
    // handler must answer each one through its sender.
    using ChallengeHandler = std::function<void(NSURLAuthenticationChallenge& challenge)>;
    static std::optional<NSData> sendSynchronousRequest(const NSURLRequest& request,
                                                        std::shared_ptr<NSURLResponse>* response, NSError* error,
                                                        ChallengeHandler challengeHandler);

    NSURLConnection(const NSURLRequest& request, std::shared_ptr<NSURLConnectionDelegate> delegate);

private:
    void run();

    NSURLRequest request_;
    std::shared_ptr<NSURLConnectionDelegate> delegate_;
    std::shared_ptr<NSOperationQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
};
