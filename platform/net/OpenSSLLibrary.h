#pragma once
// OpenSSL (libssl and the libcrypto under it), opened at the first certificate, identity, trust evaluation or
// transfer rather than at the program's start: the first screen needs none of them. Included only by the
// sources that handle certificates and TLS connections.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <initializer_list>

#define ZD_OPENSSL_FUNCTIONS(X)                                                                                     \
    X(OPENSSL_init_crypto) X(ERR_clear_error) X(CRYPTO_free) X(OPENSSL_sk_num) X(OPENSSL_sk_value)                  \
    X(OPENSSL_sk_new_null) X(OPENSSL_sk_push) X(OPENSSL_sk_free) X(X509_up_ref) X(X509_free) X(X509_cmp)            \
    X(i2d_X509) X(d2i_X509) X(X509_get_subject_name) X(X509_NAME_get_text_by_NID) X(X509_digest) X(EVP_sha256)     \
    X(EVP_PKEY_up_ref) X(EVP_PKEY_free) X(d2i_PKCS12) X(PKCS12_verify_mac) X(PKCS12_parse) X(PKCS12_free)          \
    X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_add_cert) X(X509_STORE_set_default_paths)                     \
    X(X509_STORE_CTX_new) X(X509_STORE_CTX_free) X(X509_STORE_CTX_init) X(X509_STORE_CTX_get0_param)                \
    X(X509_STORE_CTX_set_purpose) X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_set_error)                          \
    X(X509_STORE_CTX_get_ex_data) X(X509_STORE_CTX_get0_cert) X(X509_STORE_CTX_get0_untrusted)                      \
    X(X509_VERIFY_PARAM_set_flags) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set1_host)                 \
    X(X509_verify_cert) X(X509_verify_cert_error_string)                                                           \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_use_certificate) X(SSL_use_PrivateKey) X(SSL_check_private_key)     \
    X(SSL_ctrl) X(SSL_CTX_set_cert_verify_callback) X(SSL_CTX_set_cert_cb) X(SSL_get0_peer_certificate)             \
    X(SSL_get_peer_cert_chain)

namespace net {

// The functions the certificate and connection code calls, bound by name.
struct OpenSSLLibrary {
#define ZD_OPENSSL_MEMBER(fn) decltype(&::fn) fn = nullptr;
    ZD_OPENSSL_FUNCTIONS(ZD_OPENSSL_MEMBER)
#undef ZD_OPENSSL_MEMBER

    // A stack of certificates, read through the untyped stack functions its typed macros stand for.
    int count(const STACK_OF(X509) * stack) const {
        return stack ? OPENSSL_sk_num(reinterpret_cast<const OPENSSL_STACK*>(stack)) : 0;
    }
    X509* at(const STACK_OF(X509) * stack, int i) const {
        return static_cast<X509*>(OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(stack), i));
    }
};

// The process's OpenSSL, opened and started at the first call (other threads wait for it); nullptr when it
// cannot be opened, which is logged once.
const OpenSSLLibrary* openSSLLibrary();

// For tests: the library names the next open tries (the usual one when empty), forgetting the library opened
// so far. Only while no certificate is handled.
void reopenOpenSSLLibraryForTesting(std::initializer_list<const char*> names = {});

}  // namespace net
