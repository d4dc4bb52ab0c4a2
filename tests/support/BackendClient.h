#pragma once
// An HTTPS client for the local back end (libcurl), speaking like the application: the versioned media type,
// form-encoded bodies, the bearer header, gzip, the development CA as the only anchor and the development
// client certificate. Knows nothing of GoogleTest, so that benchmarks can use it too.
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace zdtest {

struct BackendReply {
    int curlCode = 0;  // 0 when an HTTP reply arrived
    long status = 0;
    std::string body;  // decoded when the reply was gzip
    std::map<std::string, std::string> headers;  // names in lower case

    std::string header(const std::string& name) const;
    // The body as JSON (throws when it is not).
    nlohmann::json json() const;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form of an anonymous device's sign-up (/users/anonymousAuthentication), as the application sends it.
const FormFields& anonymousDeviceForm();

class BackendClient {
public:
    enum class Identity {
        Development,  // client.crt from the development CA
        None,         // no client certificate
        Foreign,      // a certificate of another CA
    };

    BackendClient(std::string origin, std::string certsDir, Identity identity = Identity::Development);
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;
    BackendClient(BackendClient&& other) noexcept;
    BackendClient& operator=(BackendClient&& other) noexcept;
    ~BackendClient();

    // The bearer sent with every call; empty sends none.
    void setBearer(std::string token) { bearer_ = std::move(token); }
    // The Accept-Encoding header; empty sends none (and the reply is not decoded).
    void setAcceptEncoding(std::string value) { acceptEncoding_ = std::move(value); }
    // Each call on a new connection (the TLS session of the last one is offered for resumption).
    void setFreshConnections(bool on) { freshConnections_ = on; }

    // path is below the origin, e.g. "/apiZendarox/cities/actualList" or "/admin/stats".
    BackendReply get(const std::string& path);
    BackendReply postForm(const std::string& path, const FormFields& fields);
    BackendReply putForm(const std::string& path, const FormFields& fields);
    // extraHeaders are "Name: value" lines; an "Accept:" among them replaces the default one.
    BackendReply send(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& contentType, const std::vector<std::string>& extraHeaders = {});

    // Shortcuts for the API prefix.
    BackendReply apiGet(const std::string& path) { return get("/apiZendarox" + path); }
    BackendReply apiPost(const std::string& path, const FormFields& fields) {
        return postForm("/apiZendarox" + path, fields);
    }

    // The form encoding the application writes: every byte but letters, digits and "-._~" percent-encoded.
    static std::string formEncode(const FormFields& fields);
    static std::string percentEncode(const std::string& text);
    // A multipart body with one file part, laid out as the application writes it.
    static std::string multipartBody(const std::string& boundary, const std::string& name,
                                     const std::string& fileName, const std::string& type, const std::string& data);

private:
    std::string origin_;
    std::string certsDir_;
    Identity identity_;
    std::string bearer_;
    std::string acceptEncoding_ = "compress, gzip";
    bool freshConnections_ = false;
    CURL* curl_ = nullptr;
};

}  // namespace zdtest
