/*
 * Turns a GLib certificate and its issuers into platform certificates through their DER bytes, and
 * a credential's identity into a GLib certificate through PEM text held in memory. The first feeds
 * the trust challenges, the second answers a server's request for a client certificate. Neither
 * keeps state between calls.
 */
#include "WebKitCredentials.h"

#include <gio/gio.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "net/NSURLAuthenticationChallenge.h"
#include "net/SecCertificate.h"

namespace webkit {

namespace {

// OpenSSL is started, if the program has not started it yet, without its exit handler: that would free its
// state at exit under the engine's threads.
[[maybe_unused]] const bool kOpenSSLKeptForExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Everything the BIO holds, appended to out.
void drain(BIO* bio, std::string& out) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes must be copied out before the BIO
    // is freed.
    long length = BIO_get_mem_data(bio, &data);
    if (length > 0) out.append(data, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<std::shared_ptr<SecCertificate>> certificateChain(GTlsCertificate* certificate) {
    std::vector<std::shared_ptr<SecCertificate>> chain;
    // The issuer is only lent, so it is not unreferenced here; the walk stops at 16 converted
    // certificates.
    for (GTlsCertificate* c = certificate; c && chain.size() < 16; c = g_tls_certificate_get_issuer(c)) {
        GByteArray* der = nullptr;
        g_object_get(c, "certificate", &der, nullptr);
        if (!der) break;
        if (auto converted = SecCertificateCreateWithData(NSData(der->data, der->data + der->len)))
            chain.push_back(std::move(converted));
        g_byte_array_unref(der);
    }
    return chain;
}

GTlsCertificate* tlsCertificateForIdentity(const NSURLCredential& credential) {
    const auto& identity = credential.identity();
    if (!identity || !identity->certificate() || !identity->privateKeyHandle()) return nullptr;
    BIO* bio = BIO_new(BIO_s_secmem());
    if (!bio) return nullptr;
    X509* leaf = identity->certificate()->nativeHandle();
    bool ok = PEM_write_bio_X509(bio, leaf) == 1 &&
              PEM_write_bio_PrivateKey(bio, identity->privateKeyHandle(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The leaf is already written: certificates() of leaf, A, B gives the PEM order leaf, key, A,
    // B.
    for (const auto& c : credential.certificates())
        if (ok && c && X509_cmp(c->nativeHandle(), leaf) != 0) ok = PEM_write_bio_X509(bio, c->nativeHandle()) == 1;
    GTlsCertificate* result = nullptr;
    if (ok) {
        std::string pem;
        drain(bio, pem);
        GError* error = nullptr;
        result = g_tls_certificate_new_from_pem(pem.data(), static_cast<gssize>(pem.size()), &error);
        if (error) g_error_free(error);
        // The string holds the private key unencrypted; a single append filled it, so no outgrown
        // buffer keeps a copy.
        OPENSSL_cleanse(pem.data(), pem.size());
    }
    BIO_free(bio);  // a secure-memory BIO wipes what it held
    // The caller owns this reference; it is null when writing or parsing failed.
    return result;
}

}  // namespace webkit
