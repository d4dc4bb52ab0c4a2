#pragma once
// HTTPClient::Sender: one blocking exchange. It builds the platform request, runs the connection with itself as
// the delegate on its own queue, answers the TLS challenges (the server's chain must end in one of the request's
// certificate files; the client identity comes from the request's PKCS#12 file), waits for the end and turns the
// reply into a Response. Failed exchanges are logged with their secrets masked.
#include <memory>
#include <optional>
#include <string>

#include "dispatch/DispatchSemaphore.h"
#include "foundation/NSObject.h"
#include "net/NSURLConnection.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientResponse.h"

class HTTPClient::Sender : public NSObject, public NSURLConnectionDelegate {
public:
    Sender();

    // Blocks until the exchange has ended; always returns a response.
    std::shared_ptr<Response> sendRequest(const std::shared_ptr<Request>& request);

    void connectionDidReceiveResponse(NSURLConnection&, const std::shared_ptr<NSURLResponse>& response) override;
    void connectionDidReceiveData(NSURLConnection&, const NSData& data) override;
    void connectionDidFailWithError(NSURLConnection&, const NSError& error) override;
    void connectionDidFinishLoading(NSURLConnection&) override;
    void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection&,
                                                             NSURLAuthenticationChallenge& challenge) override;
    bool connectionShouldUseCredentialStorage(NSURLConnection&) override { return true; }

    // A certificate or key file name resolved in the application bundle: a bare name gives the bundle's path for
    // it (whether or not the file exists); an absolute path is kept only when it names an existing file inside
    // the bundle. Names that climb out of the bundle, relative paths and absent names give nothing.
    static std::optional<std::string> pathForResource(const std::optional<std::string>& name);

private:
    static std::shared_ptr<Response> handleResponse(std::shared_ptr<NSHTTPURLResponse> httpResponse,
                                                    std::optional<NSData> data,
                                                    const std::optional<NSError>& error);
    void answerServerTrust(NSURLAuthenticationChallenge& challenge);
    void answerClientCertificate(NSURLAuthenticationChallenge& challenge);
    void logFailure(const NSURLRequest& sent) const;

    DispatchSemaphore semaphore_;
    std::shared_ptr<NSOperationQueue> queue_;
    std::shared_ptr<NSHTTPURLResponse> httpResponse_;
    std::optional<NSData> data_;
    std::shared_ptr<Response> response_;
    std::shared_ptr<Request> request_;
};
