/*
 * Decides whether a certificate chain is trusted for a host, and remembers the answer for 30
 * seconds in a process-wide cache. evaluate makes a key from the host, the chain and the anchors
 * and looks it up; on a miss it builds an OpenSSL store and context, verifies the chain and stores
 * the outcome. Anchors count only if set before evaluate is called. Each trust's mutex guards its
 * anchors and failure text, and the cache's own lock is taken while that one is held.
 */
#include "net/SecTrust.h"

#include <arpa/inet.h>

#include <chrono>
#include <map>

#include "net/OpenSSLLibrary.h"

namespace {

bool isIPAddress(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The same chain, anchors and host give the same answer for a while: every reuse of a kept-alive connection puts
// its chain to evaluation again, and a chain check costs far more than this look-up.
class EvaluationCache {
public:
    static EvaluationCache& shared() {
        static auto* cache = new EvaluationCache;
        return *cache;
    }
    static std::string keyFor(const std::vector<std::shared_ptr<SecCertificate>>& chain,
                              const std::optional<std::vector<std::shared_ptr<SecCertificate>>>& anchors,
                              const std::string& host) {
        // For host h, a chain with digests D1 and D2 and no anchors, the key is
        // "h|D1.D2.|system|".
        std::string key = host + '|';
        auto add = [&key](const std::shared_ptr<SecCertificate>& c) {
            if (c) key += c->sha256Digest();
            key += '.';
        };
        for (auto& c : chain) add(c);
        // Unset anchors and an empty list must give different keys: the first means the system's
        // roots, the second trusts nothing.
        key += anchors ? "|anchors|" : "|system|";
        if (anchors)
            for (auto& a : *anchors) add(a);
        return key;
    }
    bool find(const std::string& key, SecTrustResultType* result, std::string* failure) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        // An expired entry counts as a miss and leaves both outputs untouched. It stays in the map
        // until store overwrites it or empties the map.
        if (it == entries_.end() || std::chrono::steady_clock::now() > it->second.until) return false;
        *result = it->second.result;
        *failure = it->second.failure;
        return true;
    }
    void store(std::string key, SecTrustResultType result, std::string failure) {
        std::lock_guard lock(mutex_);
        // Emptying the whole map keeps it to 64 entries; the cost is that later look-ups miss
        // once.
        if (entries_.size() >= 64) entries_.clear();
        // Assignment replaces an expired entry under the same key, and the steady clock keeps its
        // lifetime independent of changes to the system time.
        entries_[std::move(key)] = {result, std::move(failure), std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    }

private:
    struct Entry {
        SecTrustResultType result;
        std::string failure;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace

SecTrust::SecTrust(std::vector<std::shared_ptr<SecCertificate>> chain, std::string host)
    : chain_(std::move(chain)), host_(std::move(host)) {}

void SecTrust::setAnchorCertificates(std::vector<std::shared_ptr<SecCertificate>> anchors) {
    std::lock_guard lock(mutex_);
    anchors_ = std::move(anchors);
}

bool SecTrust::hasAnchorCertificates() const {
    std::lock_guard lock(mutex_);
    return anchors_.has_value();
}

std::string SecTrust::failureReason() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

SecTrustResultType SecTrust::evaluate() {
    // Held for the whole evaluation, so the anchors in the key are the same ones the chain is
    // verified against.
    std::lock_guard lock(mutex_);
    failure_.clear();
    if (chain_.empty() || !chain_.front()) {
        failure_ = "no certificate to evaluate";
        return SecTrustResultType::Invalid;
    }
    const net::OpenSSLLibrary* library = net::openSSLLibrary();
    if (!library) {
        failure_ = "no crypto library to evaluate the certificates with";
        return SecTrustResultType::Invalid;
    }
    const net::OpenSSLLibrary& api = *library;
    std::string key = EvaluationCache::keyFor(chain_, anchors_, host_);
    SecTrustResultType remembered;
    // A hit also fills failure_, so failureReason reads as it would after a full check.
    if (EvaluationCache::shared().find(key, &remembered, &failure_)) return remembered;
    X509_STORE* store = api.X509_STORE_new();
    X509_STORE_CTX* ctx = api.X509_STORE_CTX_new();
    auto* untrusted = reinterpret_cast<STACK_OF(X509)*>(api.OPENSSL_sk_new_null());
    SecTrustResultType result = SecTrustResultType::Invalid;
    // If one of the three could not be allocated, the result stays Invalid; the release calls
    // below accept null.
    if (store && ctx && untrusted) {
        if (anchors_) {
            for (auto& a : *anchors_)
                if (a) api.X509_STORE_add_cert(store, a->nativeHandle());
        } else {
            api.X509_STORE_set_default_paths(store);
        }
        // Starts at 1 because the first certificate is the one being verified. The rest only help
        // to build a path and are not trusted for having been sent.
        for (std::size_t i = 1; i < chain_.size(); ++i)
            if (chain_[i]) api.OPENSSL_sk_push(reinterpret_cast<OPENSSL_STACK*>(untrusted), chain_[i]->nativeHandle());
        if (api.X509_STORE_CTX_init(ctx, store, chain_.front()->nativeHandle(), untrusted) == 1) {
            X509_VERIFY_PARAM* param = api.X509_STORE_CTX_get0_param(ctx);
            // A server certificate given as its own anchor is trusted as it stands.
            api.X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
            api.X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
            // An address is matched against the certificate's IP entries and a name against its
            // DNS names, so each needs its own call. The length 0 means the name ends at its zero
            // byte.
            bool hostSet = !host_.empty() && (isIPAddress(host_)
                                                  ? api.X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) == 1
                                                  : api.X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0) == 1);
            // Without a host set, OpenSSL would verify the chain alone and accept it for whatever
            // host, so verification is not run.
            if (!hostSet) {
                failure_ = "no host to check the certificate against";
                result = SecTrustResultType::RecoverableTrustFailure;
            } else if (api.X509_verify_cert(ctx) == 1) {
                result = SecTrustResultType::Unspecified;
            } else {
                failure_ = api.X509_verify_cert_error_string(api.X509_STORE_CTX_get_error(ctx));
                result = SecTrustResultType::RecoverableTrustFailure;
            }
        }
    }
    // Frees the stack but not its certificates: pushing took no references, and chain_ still owns
    // them.
    api.OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(untrusted));
    api.X509_STORE_CTX_free(ctx);
    api.X509_STORE_free(store);
    api.ERR_clear_error();
    // Failures are remembered too, so a rejected chain gives the same answer and reason until its
    // entry expires or is dropped.
    EvaluationCache::shared().store(std::move(key), result, failure_);
    return result;
}
