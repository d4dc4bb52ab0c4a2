/*
 * Builds the credentials a delegate can answer with and the objects that describe a challenge to
 * it. Each factory starts from an empty credential and fills in only the fields of its kind, so a
 * reader tells the kinds apart by which field is set.
 */
#include "net/NSURLAuthenticationChallenge.h"

std::shared_ptr<NSURLCredential> NSURLCredential::credentialForTrust(std::shared_ptr<SecTrust> trust) {
    auto c = std::make_shared<NSURLCredential>();
    c->trust_ = std::move(trust);
    // The caller is not asked for a persistence here, unlike in the two other factories.
    c->persistence_ = NSURLCredentialPersistence::ForSession;
    return c;
}

std::shared_ptr<NSURLCredential> NSURLCredential::credentialWithIdentity(
    std::shared_ptr<SecIdentity> identity, std::vector<std::shared_ptr<SecCertificate>> certificates,
    NSURLCredentialPersistence persistence) {
    auto c = std::make_shared<NSURLCredential>();
    // A null identity is stored as it is; the user of the credential has to check for it.
    c->identity_ = std::move(identity);
    c->certificates_ = std::move(certificates);
    c->persistence_ = persistence;
    return c;
}

std::shared_ptr<NSURLCredential> NSURLCredential::credentialWithUser(std::string user, std::string password,
                                                                     NSURLCredentialPersistence persistence) {
    auto c = std::make_shared<NSURLCredential>();
    c->user_ = std::move(user);
    c->password_ = std::move(password);
    c->persistence_ = persistence;
    return c;
}

NSURLProtectionSpace::NSURLProtectionSpace(std::string host, int port, std::string protocol, std::string realm,
                                           std::string authenticationMethod, std::shared_ptr<SecTrust> serverTrust)
    : host_(std::move(host)),
      port_(port),
      protocol_(std::move(protocol)),
      realm_(std::move(realm)),
      method_(std::move(authenticationMethod)),
      trust_(std::move(serverTrust)) {}

// The sender is kept by reference, so it must outlive the challenge, while the space is moved into
// it.
NSURLAuthenticationChallenge::NSURLAuthenticationChallenge(NSURLProtectionSpace space,
                                                           NSURLAuthenticationChallengeSender& sender,
                                                           long previousFailureCount)
    : space_(std::move(space)), sender_(sender), failures_(previousFailureCount) {}
