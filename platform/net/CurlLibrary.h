#pragma once
// libcurl, opened at the first transfer rather than at the program's start: it and the libraries it pulls in
// (TLS, HTTP/2, compression, name lookup, directory access) are not needed for the first screen. Included only
// by the sources that make transfers.
#include <curl/curl.h>

#include <initializer_list>

#include "net/OpenSSLLibrary.h"

// libcurl's functions.
#define ZD_CURL_FUNCTIONS(X)                                                                                    \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_reset) X(curl_easy_setopt)           \
    X(curl_easy_getinfo) X(curl_easy_perform) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)

namespace net {

// The functions the transfers call, bound by name.
struct CurlLibrary {
#define ZD_CURL_MEMBER(fn) decltype(&::fn) fn = nullptr;
    ZD_CURL_FUNCTIONS(ZD_CURL_MEMBER)
#undef ZD_CURL_MEMBER
    // The OpenSSL that libcurl runs TLS on, for the certificate callbacks.
    const OpenSSLLibrary* ssl = nullptr;
};

// The process's libcurl, opened and started at the first call (on whichever thread makes it; others wait for
// that one); nullptr when it cannot be opened, which is logged once.
const CurlLibrary* curlLibrary();

// For tests: the library names the next open tries (the usual one when empty), forgetting the library opened
// so far. Only while no transfer runs.
void reopenCurlLibraryForTesting(std::initializer_list<const char*> names = {});

}  // namespace net
