#include "net/SecCertificate.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <mutex>
#include <string>
#include <unordered_map>

SecCertificate::SecCertificate(x509_st* certificate) : cert_(certificate) { X509_up_ref(cert_); }
SecCertificate::~SecCertificate() { X509_free(cert_); }

NSData SecCertificate::derData() const {
    unsigned char* out = nullptr;
    int n = i2d_X509(cert_, &out);
    if (n <= 0) return {};
    NSData data(out, out + n);
    OPENSSL_free(out);
    return data;
}

std::string SecCertificate::subjectSummary() const {
    X509_NAME* name = X509_get_subject_name(cert_);
    char buf[256];
    int n = name ? X509_NAME_get_text_by_NID(name, NID_commonName, buf, sizeof buf) : -1;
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
        std::lock_guard lock(mutex);
        if (auto it = made->find(key); it != made->end()) return it->second;
    }
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) {
        ERR_clear_error();
        return nullptr;
    }
    std::shared_ptr<SecCertificate> result;
    if (p == der.data() + der.size()) result = std::make_shared<SecCertificate>(cert);
    X509_free(cert);
    if (result) {
        std::lock_guard lock(mutex);
        if (made->size() >= 64) made->clear();
        made->emplace(std::move(key), result);
    }
    return result;
}

SecIdentity::SecIdentity(evp_pkey_st* privateKey, std::shared_ptr<SecCertificate> certificate)
    : key_(privateKey), certificate_(std::move(certificate)) {
    EVP_PKEY_up_ref(key_);
}
SecIdentity::~SecIdentity() { EVP_PKEY_free(key_); }

OSStatus SecPKCS12Import(const NSData& archive, const std::string& passphrase,
                         std::vector<SecPKCS12ImportItem>& items) {
    items.clear();
    if (archive.empty()) return errSecDecode;
    const unsigned char* p = archive.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(archive.size()));
    if (!p12) {
        ERR_clear_error();
        return errSecDecode;
    }
    OSStatus status = errSecSuccess;
    if (!PKCS12_verify_mac(p12, passphrase.c_str(), static_cast<int>(passphrase.size()))) {
        status = errSecAuthFailed;
    } else {
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* ca = nullptr;
        if (!PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &ca)) {
            status = errSecDecode;
        } else if (key && cert) {
            SecPKCS12ImportItem item;
            auto leaf = std::make_shared<SecCertificate>(cert);
            item.identity = std::make_shared<SecIdentity>(key, leaf);
            item.certChain.push_back(leaf);
            for (int i = 0; ca && i < sk_X509_num(ca); ++i)
                item.certChain.push_back(std::make_shared<SecCertificate>(sk_X509_value(ca, i)));
            items.push_back(std::move(item));
        }
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(ca, X509_free);
    }
    PKCS12_free(p12);
    ERR_clear_error();
    return status;
}
