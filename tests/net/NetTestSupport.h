/*
 * Gives the network tests one way to run a load and look at its outcome. requestFor() builds a
 * request, load() runs it on a queue of its own, and RecordingDelegate stores the callbacks'
 * results until its semaphore is signalled by the finish or the failure. The pinned answers to TLS
 * challenges read their certificates and client identity from the build's certificate directory.
 */
#pragma once
// A connection delegate that records what a load reports, answers challenges with the development CA as the only
// anchor and the development client identity (unless a test answers otherwise), and lets a test wait for the end.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/DispatchSemaphore.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/NSURLConnection.h"
#include "net/NSURLError.h"
#include "TestServers.h"

namespace zdtest {

// The DER bytes of a certificate file of the build (which writes PEM); empty when there is none.
inline NSData certificateFileDER(const std::string& name) {
    auto pem = NSFileManager::defaultManager().contentsAtPath(certsDirectory() + "/" + name);
    if (!pem) return {};
    std::string text(pem->begin(), pem->end());
    auto b = text.find("-----BEGIN CERTIFICATE-----"), e = text.find("-----END CERTIFICATE-----");
    if (b == std::string::npos || e == std::string::npos) return {};
    // The opening marker is 27 characters long. What lies between the markers is base64, and just
    // the first certificate of the file is read.
    std::string body = text.substr(b + 27, e - b - 27);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    NSData der;
    unsigned value = 0;
    int bits = 0;
    // Each character adds 6 bits, and a byte is taken off the top once 8 are there. For "TWFu", T
    // (19) and W (22) give 1238 in 12 bits; shifted right by 4 that is 77, 'M', and 4 bits stay
    // for the next byte. Old high bits left in value do no harm, as the mask drops them.
    for (char c : body) {
        auto p = alphabet.find(c);
        // Line breaks and the '=' padding are not in the alphabet and are skipped; the fewer than
        // 8 bits left at the end are dropped.
        if (p == std::string::npos) continue;
        value = (value << 6) | static_cast<unsigned>(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            der.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
        }
    }
    return der;
}

inline std::shared_ptr<SecCertificate> certificateFile(const std::string& name) {
    NSData der = certificateFileDER(name);
    return der.empty() ? nullptr : SecCertificateCreateWithData(der);
}

inline std::string clientPassphrase() {
    return NSBundle::mainBundle()->objectForInfoDictionaryKey("ZDClientKeyPassphrase").asString().value_or("");
}

// The fields are written on the delegate queue without a lock, so read them after done has been
// waited for. Use a new delegate for each load: error, finished and the recorded lists are not
// reset.
class RecordingDelegate : public NSURLConnectionDelegate {
public:
    using ChallengeHandler = std::function<void(NSURLAuthenticationChallenge&)>;

    std::vector<std::string> anchors = {"ca.crt"};
    std::string passphrase = clientPassphrase();
    ChallengeHandler onChallenge;  // replaces the answers above when set

    std::vector<std::string> challengeMethods;
    std::vector<long> statuses;  // one per response received
    std::shared_ptr<NSURLResponse> response;
    NSData data;
    std::optional<NSError> error;
    bool finished = false;
    DispatchSemaphore done;

    void connectionDidReceiveResponse(NSURLConnection&, const std::shared_ptr<NSURLResponse>& r) override {
        response = r;
        // A new response starts a new body, so data from an earlier one must not stay in front of
        // it.
        data.clear();
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(r);
        statuses.push_back(http ? http->statusCode() : 0);
    }
    void connectionDidReceiveData(NSURLConnection&, const NSData& d) override { data.insert(data.end(), d.begin(), d.end()); }
    void connectionDidFailWithError(NSURLConnection&, const NSError& e) override {
        // Stored before the signal, since the waiting test reads it as soon as it wakes.
        error = e;
        done.signal();
    }
    void connectionDidFinishLoading(NSURLConnection&) override {
        finished = true;
        done.signal();
    }
    void connectionWillSendRequestForAuthenticationChallenge(NSURLConnection&, NSURLAuthenticationChallenge& c) override {
        // Recorded ahead of the answer, so challenges handled by onChallenge are listed as well.
        challengeMethods.push_back(c.protectionSpace().authenticationMethod());
        if (onChallenge) return onChallenge(c);
        answerAsPinned(c);
    }

    // The usual answers: the anchors above, the development identity, cancel anything else.
    void answerAsPinned(NSURLAuthenticationChallenge& c) {
        auto& method = c.protectionSpace().authenticationMethod();
        if (method == NSURLAuthenticationMethodServerTrust) {
            std::vector<std::shared_ptr<SecCertificate>> list;
            // A certificate that cannot be read is left out; if none remains, the list is empty.
            for (auto& a : anchors)
                if (auto cert = certificateFile(a)) list.push_back(cert);
            auto trust = c.protectionSpace().serverTrust();
            trust->setAnchorCertificates(list);
            auto r = trust->evaluate();
            // Unspecified is the usual success, a valid chain with no explicit user decision;
            // Proceed is one the user has approved.
            if (r == SecTrustResultType::Unspecified || r == SecTrustResultType::Proceed)
                c.sender().useCredential(NSURLCredential::credentialForTrust(trust), c);
            else c.sender().cancelAuthenticationChallenge(c);
        } else if (method == NSURLAuthenticationMethodClientCertificate) {
            auto p12 = NSFileManager::defaultManager().contentsAtPath(certsDirectory() + "/client.p12");
            std::vector<SecPKCS12ImportItem> items;
            // The order matters: the file must exist before it is dereferenced, and the import
            // must have succeeded before items[0] is used. Any failure cancels the challenge, so
            // the load fails instead of going on without an identity.
            if (!p12 || SecPKCS12Import(*p12, passphrase, items) != errSecSuccess || items.empty())
                return c.sender().cancelAuthenticationChallenge(c);
            c.sender().useCredential(NSURLCredential::credentialWithIdentity(items[0].identity, items[0].certChain,
                                                                             NSURLCredentialPersistence::Permanent),
                                     c);
        } else {
            c.sender().cancelAuthenticationChallenge(c);
        }
    }

    std::string body() const { return std::string(data.begin(), data.end()); }
    long status() const {
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
        // Also 0 when no response has come, since the cast of a null pointer is null.
        return http ? http->statusCode() : 0;
    }
};

// Runs one load on its own delegate queue and waits for its end (false when it did not end in time).
inline bool load(const NSURLRequest& request, const std::shared_ptr<RecordingDelegate>& delegate,
                 double timeoutSeconds = 30) {
    // Made unstarted, so that the delegate queue is set before the first callback.
    auto connection = NSURLConnection::connectionWithRequest(request, delegate, false);
    if (!connection) return false;
    connection->setDelegateQueue(NSOperationQueue::create("test.delegate"));
    connection->start();
    // True means that the load ended, whether well or badly; callers must still look at finished
    // or error.
    return delegate->done.wait(timeoutSeconds);
}

inline NSURLRequest requestFor(const std::string& url, const std::string& method = "GET") {
    NSURLRequest r(NSURL::URLWithString(url));
    r.setHTTPMethod(method);
    return r;
}

}  // namespace zdtest
