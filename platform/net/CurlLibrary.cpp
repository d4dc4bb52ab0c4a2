#include "net/CurlLibrary.h"

#include "foundation/LibraryTable.h"

namespace net {

namespace {

bool bind(const SharedLibrary& library, CurlLibrary& table, std::string* error) {
    if (!ZD_BIND_FUNCTIONS(ZD_CURL_FUNCTIONS, library, table, error)) return false;
    // OpenSSL is started first, so that libcurl's start finds it set up to stay until the process is gone.
    table.ssl = openSSLLibrary();
    if (!table.ssl) {
        *error = "OpenSSL does not open";
        return false;
    }
    if (table.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
    *error = library.name() + " does not initialise";
    return false;
}

LibraryTable<CurlLibrary>& table() {
    static auto* t = new LibraryTable<CurlLibrary>("No network: libcurl cannot be opened; every URL load fails",
                                                   {"libcurl.so.4"}, bind);  // never freed: loads may run at exit
    return *t;
}

}  // namespace

const CurlLibrary* curlLibrary() { return table().get(); }

void reopenCurlLibraryForTesting(std::initializer_list<const char*> names) { table().reopenForTesting(names); }

}  // namespace net
