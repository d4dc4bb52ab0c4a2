/*
 * Carries a question from a URL load to its delegate and the answer back. The load wraps a
 * protection space and a sender in a challenge; the delegate reads the space, builds a credential
 * if it has one and calls a method of the sender. With the recorder as sender, that call only
 * stores the answer, and the load reads it once the delegate has returned.
 */
#pragma once
// Authentication challenges of a URL load: the protection space (host, port, method and, for server trust, the
// server's SecTrust), credentials (a trust, an identity with certificates, or a user and password) and the sender
// that the delegate answers. The delegate answers while it handles the challenge; a challenge left unanswered
// counts as cancelled.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "net/SecCertificate.h"
#include "net/SecTrust.h"

// The possible texts of authenticationMethod(). Each constant holds its own name, so code can
// compare against the constant and a log shows something readable.
inline constexpr std::string_view NSURLAuthenticationMethodDefault = "NSURLAuthenticationMethodDefault";
inline constexpr std::string_view NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr std::string_view NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";
inline constexpr std::string_view NSURLAuthenticationMethodNTLM = "NSURLAuthenticationMethodNTLM";
inline constexpr std::string_view NSURLAuthenticationMethodNegotiate = "NSURLAuthenticationMethodNegotiate";
inline constexpr std::string_view NSURLAuthenticationMethodClientCertificate =
    "NSURLAuthenticationMethodClientCertificate";
inline constexpr std::string_view NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// How long a credential may be kept. The classes here only carry the value; they store no
// credential anywhere.
enum class NSURLCredentialPersistence : int { None = 0, ForSession = 1, Permanent = 2, Synchronizable = 3 };

// One class for three kinds of answer. The fields of the other kinds stay null or empty: a
// credential made from a user and password has a null trust() and a null identity().
class NSURLCredential : public NSObject {
public:
    static std::shared_ptr<NSURLCredential> credentialForTrust(std::shared_ptr<SecTrust> trust);
    static std::shared_ptr<NSURLCredential> credentialWithIdentity(
        std::shared_ptr<SecIdentity> identity, std::vector<std::shared_ptr<SecCertificate>> certificates,
        NSURLCredentialPersistence persistence);
    static std::shared_ptr<NSURLCredential> credentialWithUser(std::string user, std::string password,
                                                               NSURLCredentialPersistence persistence);

    // The same SecTrust object that the challenge offered, not an equal one: the connection
    // compares the pointers before it accepts the server.
    const std::shared_ptr<SecTrust>& trust() const { return trust_; }
    const std::shared_ptr<SecIdentity>& identity() const { return identity_; }
    // Further certificates to send along with the identity. Entries may be null or repeat the
    // identity's own certificate; the connection skips both.
    const std::vector<std::shared_ptr<SecCertificate>>& certificates() const { return certificates_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    NSURLCredentialPersistence persistence() const { return persistence_; }

private:
    std::shared_ptr<SecTrust> trust_;
    std::shared_ptr<SecIdentity> identity_;
    std::vector<std::shared_ptr<SecCertificate>> certificates_;
    std::string user_, password_;
    NSURLCredentialPersistence persistence_ = NSURLCredentialPersistence::None;
};

// A plain value that can be copied freely; the copies share one SecTrust, so a credential made
// from any copy's trust still matches.
class NSURLProtectionSpace {
public:
    NSURLProtectionSpace(std::string host, int port, std::string protocol, std::string realm,
                         std::string authenticationMethod, std::shared_ptr<SecTrust> serverTrust = nullptr);
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::string& protocol() const { return protocol_; }
    const std::string& realm() const { return realm_; }
    const std::string& authenticationMethod() const { return method_; }
    // Only for NSURLAuthenticationMethodServerTrust.
    const std::shared_ptr<SecTrust>& serverTrust() const { return trust_; }

private:
    std::string host_;
    int port_;
    std::string protocol_, realm_, method_;
    std::shared_ptr<SecTrust> trust_;
};

class NSURLAuthenticationChallenge;

// Takes the delegate's answer. Each method is one possible answer and gets the challenge it
// belongs to, so one sender could serve several.
class NSURLAuthenticationChallengeSender {
public:
    virtual ~NSURLAuthenticationChallengeSender() = default;
    virtual void useCredential(std::shared_ptr<NSURLCredential> credential, NSURLAuthenticationChallenge& challenge) = 0;
    // For a client certificate the handshake goes on without one; for server trust the connection
    // handles this like default handling and evaluates the trust itself.
    virtual void continueWithoutCredentialForAuthenticationChallenge(NSURLAuthenticationChallenge& challenge) = 0;
    virtual void cancelAuthenticationChallenge(NSURLAuthenticationChallenge& challenge) = 0;
    virtual void performDefaultHandlingForAuthenticationChallenge(NSURLAuthenticationChallenge& challenge) = 0;
};

// Lives only as long as the question: the loads create it on the stack around the delegate call,
// so a delegate must not keep a reference to it.
class NSURLAuthenticationChallenge {
public:
    NSURLAuthenticationChallenge(NSURLProtectionSpace space, NSURLAuthenticationChallengeSender& sender,
                                 long previousFailureCount = 0);
    const NSURLProtectionSpace& protectionSpace() const { return space_; }
    NSURLAuthenticationChallengeSender& sender() const { return sender_; }
    long previousFailureCount() const { return failures_; }

private:
    NSURLProtectionSpace space_;
    // Not owned; it has to outlive the challenge.
    NSURLAuthenticationChallengeSender& sender_;
    long failures_;
};

// A sender that keeps the answer to one challenge, for loaders that ask a handler synchronously and act on
// its answer afterwards; the first answer counts.
class NSURLAuthenticationChallengeRecorder : public NSURLAuthenticationChallengeSender {
public:
    // None means that no method was called yet, which is also what a loader finds when the
    // delegate did not answer.
    enum class Disposition { None, UseCredential, ContinueWithoutCredential, Cancel, DefaultHandling };

    void useCredential(std::shared_ptr<NSURLCredential> credential, NSURLAuthenticationChallenge&) override {
        // Checked before either field is written, so a late second answer cannot swap the
        // credential of the first.
        if (disposition != Disposition::None) return;
        disposition = Disposition::UseCredential;
        this->credential = std::move(credential);
    }
    void continueWithoutCredentialForAuthenticationChallenge(NSURLAuthenticationChallenge&) override {
        if (disposition == Disposition::None) disposition = Disposition::ContinueWithoutCredential;
    }
    void cancelAuthenticationChallenge(NSURLAuthenticationChallenge&) override {
        if (disposition == Disposition::None) disposition = Disposition::Cancel;
    }
    void performDefaultHandlingForAuthenticationChallenge(NSURLAuthenticationChallenge&) override {
        if (disposition == Disposition::None) disposition = Disposition::DefaultHandling;
    }

    // Read by the loader after the delegate returns. There is no lock, so the answer has to come
    // on the thread that asks.
    Disposition disposition = Disposition::None;
    // Set only with UseCredential, and may be null even then, so loaders test it before use.
    std::shared_ptr<NSURLCredential> credential;
};
