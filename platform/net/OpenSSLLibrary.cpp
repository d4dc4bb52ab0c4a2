#include "net/OpenSSLLibrary.h"

#include "foundation/LibraryTable.h"

namespace net {

namespace {

// libcrypto's functions are found through libssl, which depends on it.
bool bind(const SharedLibrary& library, OpenSSLLibrary& table, std::string* error) {
    if (!ZD_BIND_FUNCTIONS(ZD_OPENSSL_FUNCTIONS, library, table, error)) return false;
    // OpenSSL tears itself down in an exit handler by default, while queue threads may still be finishing a TLS
    // exchange: they then read freed state. Starting it here, before libcurl or anything else does, without that
    // handler leaves it standing until the process is gone.
    if (table.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1) return true;
    *error = library.name() + " does not initialise";
    return false;
}

LibraryTable<OpenSSLLibrary>& openSSLTable() {
    static auto* t = new LibraryTable<OpenSSLLibrary>(
        "No certificates and no secure connections: OpenSSL cannot be opened", {"libssl.so.3"},
        bind);  // never freed: certificates may be released at exit
    return *t;
}

}  // namespace

const OpenSSLLibrary* openSSLLibrary() { return openSSLTable().get(); }

void reopenOpenSSLLibraryForTesting(std::initializer_list<const char*> names) { openSSLTable().reopenForTesting(names); }

}  // namespace net
