#pragma once
// The Security stand-ins for certificates and client identities: an X.509 certificate made from DER bytes, an
// identity (private key with its certificate), and the import of a PKCS#12 archive protected by a pass phrase.
// OpenSSL stays behind these classes; nativeHandle() hands its objects to the URL loading code.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

struct x509_st;
struct evp_pkey_st;
namespace net {
struct OpenSSLLibrary;
}

using OSStatus = std::int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAuthFailed = -25293;  // wrong pass phrase
inline constexpr OSStatus errSecDecode = -26275;       // not a PKCS#12 archive
inline constexpr OSStatus errSecNotAvailable = -25291; // the crypto library cannot be opened

class SecCertificate : public NSObject {
public:
    // Takes its own reference to the certificate, through the OpenSSL that made it.
    SecCertificate(const net::OpenSSLLibrary& api, x509_st* certificate);
    ~SecCertificate() override;

    NSData derData() const;
    // The SHA-256 digest of the DER form, worked out once: trust evaluations key their results by it.
    const std::string& sha256Digest() const;
    // The subject's common name, or "" when it has none.
    std::string subjectSummary() const;
    std::string description() const override;
    x509_st* nativeHandle() const { return cert_; }

private:
    const net::OpenSSLLibrary& api_;
    x509_st* cert_;
    mutable std::once_flag digestOnce_;
    mutable std::string digest_;
};

// A certificate from DER bytes (the whole input must be one certificate); null for anything else, PEM included.
std::shared_ptr<SecCertificate> SecCertificateCreateWithData(const NSData& der);

class SecIdentity : public NSObject {
public:
    // Takes its own references.
    SecIdentity(const net::OpenSSLLibrary& api, evp_pkey_st* privateKey, std::shared_ptr<SecCertificate> certificate);
    ~SecIdentity() override;

    const std::shared_ptr<SecCertificate>& certificate() const { return certificate_; }
    evp_pkey_st* privateKeyHandle() const { return key_; }

private:
    const net::OpenSSLLibrary& api_;
    evp_pkey_st* key_;
    std::shared_ptr<SecCertificate> certificate_;
};

// One item of an imported archive: the identity and the certificate chain (the identity's certificate first).
struct SecPKCS12ImportItem {
    std::shared_ptr<SecIdentity> identity;
    std::vector<std::shared_ptr<SecCertificate>> certChain;
};

// Imports a PKCS#12 archive with its pass phrase. errSecAuthFailed for a wrong pass phrase, errSecDecode for bytes
// that are not such an archive; on success the items (an archive with a key gives one).
OSStatus SecPKCS12Import(const NSData& archive, const std::string& passphrase, std::vector<SecPKCS12ImportItem>& items);
