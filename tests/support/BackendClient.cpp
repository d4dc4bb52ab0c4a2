/*
 * Sends HTTPS requests to the back end over one libcurl easy handle, which a client keeps for its
 * whole life. The get, post and put calls all end in send, which resets the handle, sets every
 * option anew, performs the transfer and lets two callbacks fill the reply. A failed transfer is
 * reported in the reply's curlCode, while a failed set-up throws from the constructor. As the
 * handle is shared by all calls, a client must not be used by two threads at once. A client that
 * was moved from has no handle and may only be assigned to or destroyed.
 */
#include "support/BackendClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace zdtest {

namespace {

// libcurl hands over the body in pieces of its own choosing, hence the append. Returning any
// number other than the bytes received would make it abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(target);
    std::string line(data, size * count);
    // An interim reply, such as a 100, passes its status line and headers through this same
    // callback before the final one.
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();  // a new status line: only the final reply's headers count
        return size * count;
    }
    auto colon = line.find(':');
    // The blank line that ends the headers has no colon. It is still reported as consumed, or the
    // transfer would fail.
    if (colon == std::string::npos) return size * count;
    std::string name = line.substr(0, colon);
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    // "Content-Type: text/html\r\n" is stored as "content-type" with "text/html". When a name is
    // repeated, the last value wins.
    headers[name] = value;
    return size * count;
}

}  // namespace

// Finds the name in any letter case, because the stored keys are lower case too. A missing header
// and an empty one both give an empty string.
std::string BackendReply::header(const std::string& name) const {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
}

nlohmann::json BackendReply::json() const { return nlohmann::json::parse(body); }

BackendClient::BackendClient(std::string origin, std::string certsDir, Identity identity)
    : origin_(std::move(origin)), certsDir_(std::move(certsDir)), identity_(identity) {
    // libcurl starts OpenSSL with its exit handler when nothing has started it yet, and in a test program this client
    // is often first. That handler tears OpenSSL down at exit, dropping what frees each thread's state when the
    // thread ends: a URL-loading worker of the code under test that ends later in the exit (an idle worker ends on
    // its own) leaves its error state behind, and one still in a TLS exchange reads freed state. So OpenSSL is
    // started here first, as the application starts it: without that handler.
    static const CURLcode initialised = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return curl_global_init(CURL_GLOBAL_DEFAULT);
    }();
    // The static is initialised once per process, even when several threads build clients, and it
    // keeps its result. After a failure every later constructor throws as well.
    if (initialised != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    curl_ = curl_easy_init();
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
}

BackendClient::BackendClient(BackendClient&& other) noexcept
    : origin_(std::move(other.origin_)),
      certsDir_(std::move(other.certsDir_)),
      identity_(other.identity_),
      bearer_(std::move(other.bearer_)),
      acceptEncoding_(std::move(other.acceptEncoding_)),
      freshConnections_(other.freshConnections_),
      curl_(other.curl_) {
    // Leaves exactly one owner, so the handle is cleaned up once.
    other.curl_ = nullptr;
}

BackendClient& BackendClient::operator=(BackendClient&& other) noexcept {
    // Without this check a self-assignment would free the handle and then go on using it.
    if (this == &other) return *this;
    if (curl_) curl_easy_cleanup(curl_);
    origin_ = std::move(other.origin_);
    certsDir_ = std::move(other.certsDir_);
    identity_ = other.identity_;
    bearer_ = std::move(other.bearer_);
    acceptEncoding_ = std::move(other.acceptEncoding_);
    freshConnections_ = other.freshConnections_;
    curl_ = std::exchange(other.curl_, nullptr);
    return *this;
}

BackendClient::~BackendClient() {
    if (curl_) curl_easy_cleanup(curl_);
}

// Works on bytes, not characters: a space becomes "%20" and a two-byte UTF-8 letter such as é
// becomes "%C3%A9".
std::string BackendClient::percentEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // For the byte 0xC3 the high half is 12, giving C, and the low half is 3. The loop
            // variable is unsigned so that neither index can be negative.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Built on the first call and valid until the program exits. The values are stored unencoded;
// formEncode turns "iPhone10,4" into "iPhone10%2C4".
const FormFields& anonymousDeviceForm() {
    static const FormFields form{{"deviceNumber", "iOS Simulator"}, {"packageName", "com.zendarox.wallet"},
                                 {"appBuild", "5.2.520"},           {"deviceModel", "iPhone10,4"},
                                 {"systemName", "IOS"},             {"systemVersion", "16.4"},
                                 {"bluetoothType", "Basic"}};
    return form;
}

// Keeps the order and any repeated names: a="1 2" and an empty b give "a=1%202&b=". Only values
// are encoded, so names must consist of characters that need no encoding.
std::string BackendClient::formEncode(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += "&";
        body += name + "=" + percentEncode(value);
    }
    return body;
}

// The boundary must not occur in the data. The line break before the closing boundary belongs to
// the delimiter, so the receiver gets the data without it. An empty file name or type leaves out
// its part of the header.
std::string BackendClient::multipartBody(const std::string& boundary, const std::string& name,
                                         const std::string& fileName, const std::string& type,
                                         const std::string& data) {
    std::string body = "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"";
    if (!fileName.empty()) body += "; filename=\"" + fileName + "\"";
    if (!type.empty()) body += "\r\nContent-Type: " + type;
    body += "\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    return body;
}

BackendReply BackendClient::get(const std::string& path) { return send("GET", path, "", ""); }

BackendReply BackendClient::postForm(const std::string& path, const FormFields& fields) {
    return send("POST", path, formEncode(fields), "application/x-www-form-urlencoded");
}

BackendReply BackendClient::putForm(const std::string& path, const FormFields& fields) {
    return send("PUT", path, formEncode(fields), "application/x-www-form-urlencoded");
}

BackendReply BackendClient::send(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& contentType, const std::vector<std::string>& extraHeaders) {
    BackendReply reply;
    CURL* c = curl_;
    // Clears the last call's options, including the pointers into its reply, but keeps open
    // connections and TLS sessions for reuse.
    curl_easy_reset(c);
    std::string url = origin_ + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Keeps libcurl from using signals for timeouts, which would be hazardous in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (freshConnections_) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // Only the development CA is trusted: the system store stays out.
    std::string ca = certsDir_ + "/ca.crt";
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    // CAINFO does not displace a certificate directory built into libcurl, so that is cleared
    // separately.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Both stay empty for Identity::None, and no client certificate is then offered.
    std::string certificate, key;
    if (identity_ == Identity::Development) {
        certificate = certsDir_ + "/client.crt";
        key = certsDir_ + "/client.key";
    } else if (identity_ == Identity::Foreign) {
        certificate = certsDir_ + "/other-server.crt";
        key = certsDir_ + "/other-server.key";
    }
    if (!certificate.empty()) {
        curl_easy_setopt(c, CURLOPT_SSLCERT, certificate.c_str());
        curl_easy_setopt(c, CURLOPT_SSLKEY, key.c_str());
    }

    curl_slist* headers = nullptr;
    bool ownAccept = false;
    // Looked up before the list is built, because the default has to be left out, not overridden.
    // The colon is part of the comparison, so "Accept-Encoding:" does not count.
    for (const auto& header : extraHeaders)
        if (header.size() >= 7 && strncasecmp(header.c_str(), "Accept:", 7) == 0) ownAccept = true;
    if (!ownAccept) headers = curl_slist_append(headers, "Accept: application/vnd.apiZendarox.v2.5+json");
    // A name with nothing after the colon removes the header. Otherwise libcurl may announce a
    // larger body with "Expect: 100-continue" and wait for an answer before sending it.
    headers = curl_slist_append(headers, "Expect:");
    if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    if (!bearer_.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer_).c_str());
    for (const auto& header : extraHeaders) headers = curl_slist_append(headers, header.c_str());
    if (!acceptEncoding_.empty()) {
        // The header as the application sends it; curl decodes gzip replies.
        headers = curl_slist_append(headers, ("Accept-Encoding: " + acceptEncoding_).c_str());
        // This option switches decoding on, while the header in the list replaces the one libcurl
        // would write itself.
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // Changes only the method's name; the post fields are what make libcurl send a body, even
        // an empty one.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        // The explicit size lets a body with zero bytes in it, such as a file in a multipart body,
        // go out whole. libcurl does not copy the data, so body must outlive the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);

    reply.curlCode = curl_easy_perform(c);
    // Without a complete transfer the status stays 0, though the body may already hold the part
    // that arrived.
    if (reply.curlCode == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    // The handle only refers to the list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    return reply;
}

}  // namespace zdtest
