/*
 * Runs one exchange through the connection's callbacks and hands the result to the blocked caller.
 * sendRequest() stores the request and starts the load; the callbacks gather the reply in
 * httpResponse_ and data_, and the one that ends the load builds response_ with handleResponse()
 * and signals the semaphore. The challenge handlers and the failure log read request_, so it has
 * to be set before the connection starts. The members describe a single exchange, so one sender
 * must not run two at the same time.
 */
#include "transport/HTTPClientSender.h"

#include <map>
#include <mutex>
#include <utility>

#include "foundation/FileIdentity.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "net/NSURLError.h"
#include "net/SecCertificate.h"
#include "net/SecTrust.h"
#include "util/String+Extensions.h"
#include "transport/TransportText.h"

// The semaphore starts at zero, so the wait in sendRequest() passes only after an end callback has
// signalled.
HTTPClient::Sender::Sender() : semaphore_(0), queue_(NSOperationQueue::create("com.zendarox.httpclient.sender")) {}

std::shared_ptr<HTTPClient::Response> HTTPClient::Sender::sendRequest(const std::shared_ptr<Request>& request) {
    request_ = request;
    NSURLRequest platformRequest = request->urlRequest();
    // shared_from_this() needs the sender to be owned by a shared_ptr already; one made on the
    // stack cannot send.
    auto self = std::dynamic_pointer_cast<NSURLConnectionDelegate>(shared_from_this());
    // The last argument holds back the start, so the delegate queue is in place before the first
    // callback can come.
    auto connection = NSURLConnection::connectionWithRequest(platformRequest, self, false);
    if (connection) {
        connection->setDelegateQueue(queue_);
        // This thread only waits for the end: the load runs here as the sender's queue's operation, so the
        // callbacks keep to that queue without a hop to a worker and back.
        connection->startAndWaitUntilFinished();
        // Takes the one signal an end callback gives, which brings the count back to zero.
        // response_ is set before that signal, so it can be read from here on.
        semaphore_.wait();
    } else {
        // No connection can be made without a URL: the caller still gets its answer.
        response_ = handleResponse(nullptr, std::nullopt, NSURLErrorMake(NSURLErrorBadURL, request->url()));
    }
    // A missing response and a response without a status count as failures too.
    if (!response_ || response_->status() != Response::Status::Success) logFailure(platformRequest);
    if (!response_) {
        response_ = std::make_shared<Response>();
        response_->setStatus(Response::Status::Undefined);
    }
    // handleResponse() is static and does not know the request, so it is added here, where the
    // callback, bad-URL and undefined outcomes meet.
    response_->setRequest(request);
    return response_;
}

void HTTPClient::Sender::connectionDidReceiveResponse(NSURLConnection&, const std::shared_ptr<NSURLResponse>& response) {
    // Each new response starts an empty body, so bytes gathered for an earlier one are dropped.
    // Until this has run, data_ is absent and connectionDidReceiveData() ignores what it is given.
    data_ = NSData();
    httpResponse_ = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
}

void HTTPClient::Sender::connectionDidReceiveData(NSURLConnection&, const NSData& data) {
    if (data_) data_->insert(data_->end(), data.begin(), data.end());
}

void HTTPClient::Sender::connectionDidFailWithError(NSURLConnection&, const NSError& error) {
    // The exchange moves the body out and leaves data_ absent. What arrived before the failure
    // still reaches the caller in the response.
    response_ = handleResponse(httpResponse_, std::exchange(data_, std::nullopt), error);
    // The signal comes last, as it may wake sendRequest(), which reads response_ at once.
    semaphore_.signal();
}

void HTTPClient::Sender::connectionDidFinishLoading(NSURLConnection&) {
    response_ = handleResponse(httpResponse_, std::exchange(data_, std::nullopt), std::nullopt);
    semaphore_.signal();
}

// Ranks the outcome: a transport error wins over a status code, then a code other than 200 is a
// service failure, and the rest, a reply that was not HTTP included, is a success. A 404 gives
// ServiceFailure with an error text ending in "(404)". The body is kept and parsed in all of these
// cases, so JSON sent along with an error code still reaches the caller.
std::shared_ptr<HTTPClient::Response> HTTPClient::Sender::handleResponse(std::shared_ptr<NSHTTPURLResponse> httpResponse,
                                                                         std::optional<NSData> data,
                                                                         const std::optional<NSError>& error) {
    auto response = std::make_shared<Response>();
    if (error) {
        response->setError(error);
        response->setStatus(Response::Status::NetworkFailure);
    } else if (httpResponse && httpResponse->statusCode() != 200) {
        long code = httpResponse->statusCode();
        ValueDictionary info;
        if (httpResponse->URL())
            info[std::string(NSURLErrorFailingURLErrorKey)] = httpResponse->URL()->absoluteString();
        response->setStatus(Response::Status::ServiceFailure);
        response->setError(NSError(std::string(NSURLErrorDomain), NSURLErrorBadServerResponse,
                                   NSHTTPURLResponse::localizedStringForStatusCode(code) + " (" +
                                       std::to_string(code) + ")",
                                   std::move(info)));
    } else {
        response->setStatus(Response::Status::Success);
    }
    if (data) {
        // Parsing has to come before the move below, which takes the bytes away. A list at the top
        // level gives no content, but its raw bytes are still kept.
        if (auto parsed = NSJSONSerialization::JSONObjectWithData(*data); parsed && parsed->isDictionary())
            response->setContent(std::move(*parsed->dictionaryPtr()));
        response->setData(std::move(data));  // the body is held once
    }
    response->setHttpResponse(std::move(httpResponse));
    return response;
}

void HTTPClient::Sender::logFailure(const NSURLRequest& sent) const {
    // The body as it went out, with the secret fields masked: the same encoding applied to masked parameters.
    std::optional<NSData> body = sent.HTTPBody();
    if (body && request_) {
        // This copy exists only for its body, so it takes no headers. It does take the
        // attachments, because they decide whether the body is built as multipart, as the sent one
        // was.
        Request masked;
        masked.setUrl(request_->url());
        masked.setMethod(request_->method());
        masked.setParameters(transport::maskedParameters(request_->parameters()));
        masked.setAttachments(request_->attachments());
        body = masked.urlRequest().HTTPBody();
    }
    ValueDictionary headers;
    if (request_)
        for (auto& [name, value] : request_->headers())
            headers[name] = transport::isSecretField(name) && !value.empty() ? std::string(transport::kMasked) : value;
    // Logs the request's own URL, not the one sent: for a GET, urlRequest() adds the parameters to
    // that as a query, where they would stand unmasked.
    ZDLogError("Failed request: url: {}, method: {}, headers: {}, data: {}", request_ ? request_->url() : "",
               request_ ? request_->method() : "", Value(std::move(headers)).description(),
               transport::logBodyText(body));

    auto status = response_ && response_->status() ? *response_->status() : Response::Status::Undefined;
    long code = response_ && response_->httpResponse() ? response_->httpResponse()->statusCode() : 0;
    // A lasting empty value gives the reference below something to bind to when there is no
    // response, without copying a received body.
    static const std::optional<NSData> kNoBody;
    const std::optional<NSData>& received = response_ ? response_->data() : kNoBody;
    const std::optional<NSData> masked = transport::maskedJSONBody(received);
    // No masked form means that the body is absent or does not start as JSON; logBodyText() then
    // gets the body as received and shortens it.
    ZDLogError("Failed response: status: {}, code: {}, data: {}", Response::statusDescription(status), code,
               transport::logBodyText(masked ? masked : received));
}

std::optional<std::string> HTTPClient::Sender::pathForResource(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    std::string folder = NSBundle::mainBundle()->bundlePath();
    auto& fm = NSFileManager::defaultManager();
    if (name->front() == '/') {
        bool directory = false;
        // The existence check comes first because it also fills in the directory flag that the
        // next condition reads.
        if (fm.fileExistsAtPath(*name, &directory) && !directory && NSFileManager::isPathInside(*name, folder))
            return *name;
        return std::nullopt;
    }
    if (!NSFileManager::isSafeFileName(*name)) return std::nullopt;
    return stringByAppendingPathComponent(folder, *name);
}

void HTTPClient::Sender::connectionWillSendRequestForAuthenticationChallenge(NSURLConnection&,
                                                                             NSURLAuthenticationChallenge& challenge) {
    // The load waits for an answer, so each way through here and through the two helpers must end
    // in exactly one: a credential or a cancel. Methods other than these two, a password prompt
    // for instance, are cancelled.
    const std::string& method = challenge.protectionSpace().authenticationMethod();
    if (method == NSURLAuthenticationMethodServerTrust) return answerServerTrust(challenge);
    if (method == NSURLAuthenticationMethodClientCertificate) return answerClientCertificate(challenge);
    ZDLogError("Got unexpected authentication method {}", method);
    challenge.sender().cancelAuthenticationChallenge(challenge);
}

namespace {

// The certificate a file holds, as DER or as PEM text; null for anything else.
std::shared_ptr<SecCertificate> readCertificateFile(const std::string& path) {
    auto bytes = NSFileManager::defaultManager().contentsAtPath(path);
    if (!bytes) return nullptr;
    // DER is tried first, on the raw bytes. Only when that fails is the file taken as text and its
    // Base64 decoded.
    if (auto der = SecCertificateCreateWithData(*bytes)) return der;
    std::string text(bytes->begin(), bytes->end());
    if (!transport::isValidUTF8(text)) return nullptr;
    // Only the two marker lines are removed. The line breaks may stay, since decodeBase64Lenient()
    // passes over characters outside its alphabet.
    replace(text, "-----BEGIN CERTIFICATE-----", "");
    replace(text, "-----END CERTIFICATE-----", "");
    auto decoded = transport::decodeBase64Lenient(text);
    return decoded ? SecCertificateCreateWithData(*decoded) : nullptr;
}

// Every request to the back end puts its server to the same few certificate files: each is read once, and again
// only when it has changed.
std::shared_ptr<SecCertificate> certificateInFile(const std::string& path) {
    struct Read {
        FileIdentity identity;
        std::shared_ptr<SecCertificate> certificate;
    };
    static std::mutex mutex;
    static auto& known = *new std::map<std::string, Read, std::less<>>;  // never freed: requests may run at exit
    // The identity is taken before the read and compared after it, so a file replaced in between
    // is not stored under the wrong identity.
    const auto before = FileIdentity::of(path);
    if (!before) return nullptr;
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(path); it != known.end() && it->second.identity == *before) return it->second.certificate;
    }
    // The file is read without the lock, so a slow read does not hold up other senders. Two
    // threads may read the same file at once; the later store then replaces the earlier.
    auto certificate = readCertificateFile(path);
    // Kept only when the file did not change while it was read.
    if (FileIdentity::of(path) == before) {
        std::lock_guard lock(mutex);
        // Keeps the map from growing without end. Clearing costs only another read, and
        // certificates already handed out live on through their shared pointers.
        if (known.size() >= 16) known.clear();
        // A null certificate is stored as well, so a file that holds none is not parsed again
        // until it changes.
        known[path] = Read{*before, certificate};
    }
    return certificate;
}

}  // namespace

void HTTPClient::Sender::answerServerTrust(NSURLAuthenticationChallenge& challenge) {
    auto trust = challenge.protectionSpace().serverTrust();
    std::vector<std::shared_ptr<SecCertificate>> anchors;
    const auto* files = request_ && request_->serverCertificateFiles() ? &*request_->serverCertificateFiles() : nullptr;
    for (std::size_t i = 0; files && i < files->size(); ++i) {
        auto path = pathForResource((*files)[i]);
        // A name that does not resolve, or a file without a certificate, is passed over and the
        // others still count. The log line below shows how many were left.
        if (!path) continue;
        if (auto cert = certificateInFile(*path)) anchors.push_back(std::move(cert));
    }
    // Counted before the move below empties the list.
    std::size_t count = anchors.size();
    // Starting from Invalid means that a challenge without a trust object is refused.
    SecTrustResultType result = SecTrustResultType::Invalid;
    if (trust) {
        trust->setAnchorCertificates(std::move(anchors));
        result = trust->evaluate();
    }
    // Both results mean that the chain was accepted: Proceed by an explicit trust setting,
    // Unspecified without one. The rest lead to the cancel below.
    if (result == SecTrustResultType::Proceed || result == SecTrustResultType::Unspecified) {
        challenge.sender().useCredential(NSURLCredential::credentialForTrust(trust), challenge);
        return;
    }
    ValueArray names;
    if (files)
        for (auto& f : *files) names.emplace_back(f);
    ZDLogError("Invalid server certificate. Base address: {}. Evaluated with {} certs. Passed files: {}",
               request_ ? request_->url() : "", count, Value(std::move(names)).description());
    challenge.sender().cancelAuthenticationChallenge(challenge);
}

void HTTPClient::Sender::answerClientCertificate(NSURLAuthenticationChallenge& challenge) {
    std::optional<NSData> archive;
    if (request_)
        if (auto path = pathForResource(request_->clientPublicKeyFile()))
            archive = NSFileManager::defaultManager().contentsAtPath(*path);
    // An archive can be present only when request_ is set, so testing it first also guards the
    // request_ access that follows, here and in the import.
    if (!archive || !request_->clientPublicKeyPassphrase()) {
        ZDLogError("Missed clientPublicKeyFile, clientPublicKeyPassphrase");
        challenge.sender().cancelAuthenticationChallenge(challenge);
        return;
    }
    std::vector<SecPKCS12ImportItem> items;
    if (SecPKCS12Import(*archive, *request_->clientPublicKeyPassphrase(), items) != errSecSuccess) {
        ZDLogError("Invalid client p12.");
        challenge.sender().cancelAuthenticationChallenge(challenge);
        return;
    }
    // An import can succeed and still bring no identity, for example when the archive holds only
    // certificates.
    if (items.empty() || !items.front().identity) {
        ZDLogError("Missed client keyitem.");
        challenge.sender().cancelAuthenticationChallenge(challenge);
        return;
    }
    // Only the first item is used; further identities in the archive are ignored.
    auto& item = items.front();
    challenge.sender().useCredential(
        NSURLCredential::credentialWithIdentity(item.identity, item.certChain, NSURLCredentialPersistence::Permanent),
        challenge);
}
