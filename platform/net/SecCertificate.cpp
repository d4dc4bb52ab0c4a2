/*
 * Wraps OpenSSL certificates and private keys in shared objects, and makes them from DER bytes or
 * a PKCS#12 archive. A wrapper adds its own OpenSSL reference when constructed and drops it when
 * destroyed, so the decoding functions still release the references they got from OpenSSL. The
 * OpenSSL calls go through the function table opened on first use.
 */
#include "net/SecCertificate.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "net/OpenSSLLibrary.h"

using net::OpenSSLLibrary;

SecCertificate::SecCertificate(const OpenSSLLibrary& api, x509_st* certificate) : api_(api), cert_(certificate) {
    api_.X509_up_ref(cert_);
}
SecCertificate::~SecCertificate() { api_.X509_free(cert_); }

const std::string& SecCertificate::sha256Digest() const {
    // Threads that ask at the same time wait for one computation. If it fails, the digest stays
    // empty and is not tried again.
    std::call_once(digestOnce_, [this] {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (api_.X509_digest(cert_, api_.EVP_sha256(), md, &n) == 1) digest_.assign(reinterpret_cast<char*>(md), n);
    });
    return digest_;
}

NSData SecCertificate::derData() const {
    // A null output pointer makes i2d_X509 allocate the buffer, which then has to go back through
    // OpenSSL's own free.
    unsigned char* out = nullptr;
    int n = api_.i2d_X509(cert_, &out);
    if (n <= 0) return {};
    NSData data(out, out + n);
    api_.CRYPTO_free(out, OPENSSL_FILE, OPENSSL_LINE);
    return data;
}

std::string SecCertificate::subjectSummary() const {
    X509_NAME* name = api_.X509_get_subject_name(cert_);
    char buf[256];
    // The result is the length copied, or negative when there is no common name. A name over 255
    // bytes is cut to leave room for the closing zero.
    int n = name ? api_.X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf) : -1;
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string SecCertificate::description() const { return "<SecCertificate " + subjectSummary() + ">"; }

std::shared_ptr<SecCertificate> SecCertificateCreateWithData(const NSData& der) {
    if (der.empty()) return nullptr;
    // Certificates are immutable and OpenSSL 3 takes a long time to decode one (its public key goes through the
    // provider decoders), so the same bytes give back the certificate made before.
    static std::mutex mutex;
    static auto* made = new std::unordered_map<std::string, std::shared_ptr<SecCertificate>>;
    std::string key(der.begin(), der.end());
    {
        // The lock is not held while decoding, so a slow decode does not hold up look-ups of other
        // certificates.
        std::lock_guard lock(mutex);
        if (auto it = made->find(key); it != made->end()) return it->second;
    }
    const OpenSSLLibrary* api = net::openSSLLibrary();
    if (!api) return nullptr;
    const unsigned char* p = der.data();
    X509* cert = api->d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) {
        // Errors stay queued per thread, and a later OpenSSL call on this thread could otherwise
        // appear to have raised them.
        api->ERR_clear_error();
        return nullptr;
    }
    std::shared_ptr<SecCertificate> result;
    // The decoder moves p past what it read. If it used 900 of 904 bytes, p stops short of the end
    // and the result is null.
    if (p == der.data() + der.size()) result = std::make_shared<SecCertificate>(*api, cert);
    api->X509_free(cert);
    if (result) {
        std::lock_guard lock(mutex);
        // Bounds the memory used. Certificates dropped here live on wherever a caller still holds
        // them.
        if (made->size() >= 64) made->clear();
        // If another thread stored the same bytes meanwhile, its entry stays and this caller keeps
        // its own equal certificate.
        made->emplace(std::move(key), result);
    }
    return result;
}

SecIdentity::SecIdentity(const OpenSSLLibrary& api, evp_pkey_st* privateKey, std::shared_ptr<SecCertificate> certificate)
    : api_(api), key_(privateKey), certificate_(std::move(certificate)) {
    api_.EVP_PKEY_up_ref(key_);
}
SecIdentity::~SecIdentity() { api_.EVP_PKEY_free(key_); }

OSStatus SecPKCS12Import(const NSData& archive, const std::string& passphrase,
                         std::vector<SecPKCS12ImportItem>& items) {
    items.clear();
    if (archive.empty()) return errSecDecode;
    const OpenSSLLibrary* api = net::openSSLLibrary();
    if (!api) return errSecNotAvailable;
    const unsigned char* p = archive.data();
    PKCS12* p12 = api->d2i_PKCS12(nullptr, &p, static_cast<long>(archive.size()));
    if (!p12) {
        api->ERR_clear_error();
        return errSecDecode;
    }
    OSStatus status = errSecSuccess;
    // Checked before parsing, so that a wrong pass phrase gets its own status instead of
    // errSecDecode.
    if (!api->PKCS12_verify_mac(p12, passphrase.c_str(), static_cast<int>(passphrase.size()))) {
        status = errSecAuthFailed;
    } else {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        if (!api->PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &ca)) {
            status = errSecDecode;
        } else if (key && cert) {
            // An archive lacking a key or its certificate still succeeds, with no items.
            SecPKCS12ImportItem item;
            auto leaf = std::make_shared<SecCertificate>(*api, cert);
            item.identity = std::make_shared<SecIdentity>(*api, key, leaf);
            item.certChain.push_back(leaf);
            for (int i = 0; i < api->count(ca); ++i)
                item.certChain.push_back(std::make_shared<SecCertificate>(*api, api->at(ca, i)));
            items.push_back(std::move(item));
        }
        // Parsing handed these references to this function and the wrappers took their own.
        // Whatever was not found is null, which these calls accept.
        api->EVP_PKEY_free(key);
        api->X509_free(cert);
        for (int i = 0; i < api->count(ca); ++i) api->X509_free(api->at(ca, i));
        api->OPENSSL_sk_free(reinterpret_cast<OPENSSL_STACK*>(ca));
    }
    api->PKCS12_free(p12);
    api->ERR_clear_error();
    return status;
}
