#pragma once
// SecTrust: the server's certificate chain as presented in a TLS handshake, with the host it must be valid for.
// Evaluation checks the chain up to an anchor, the server purpose and the host name. Setting anchor certificates
// replaces the system's trusted roots for this trust (an empty list trusts nothing); without anchors set, the
// system store decides.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "net/SecCertificate.h"

enum class SecTrustResultType : int {
    Invalid = 0,
    Proceed = 1,
    Confirm = 2,
    Deny = 3,
    Unspecified = 4,
    RecoverableTrustFailure = 5,
    FatalTrustFailure = 6,
    OtherError = 7,
};

class SecTrust : public NSObject {
public:
    // chain: the server's certificate first, then whatever else it sent.
    SecTrust(std::vector<std::shared_ptr<SecCertificate>> chain, std::string host);

    const std::vector<std::shared_ptr<SecCertificate>>& certificates() const { return chain_; }
    const std::string& host() const { return host_; }

    void setAnchorCertificates(std::vector<std::shared_ptr<SecCertificate>> anchors);
    bool hasAnchorCertificates() const;

    // Unspecified when the chain is trusted (no user setting says more), RecoverableTrustFailure when it is not,
    // Invalid when there is nothing to evaluate.
    SecTrustResultType evaluate();
    // Why the last evaluation failed, for logs.
    std::string failureReason() const;

private:
    std::vector<std::shared_ptr<SecCertificate>> chain_;
    std::string host_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<SecCertificate>>> anchors_;
    std::string failure_;
};
