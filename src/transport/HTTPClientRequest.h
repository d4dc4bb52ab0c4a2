#pragma once
// HTTPClient::Request: one call to the back end, shared by reference between its caller, the resend queue and
// the exchange. urlRequest() turns it into the platform request: a multipart body when it carries attachments,
// a form-encoded body for POST and PUT, the URL (with a query of the parameters) for GET.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "transport/HTTPClient.h"

class NSURLRequest;

class HTTPClient::Request : public NSObject {
public:
    using Headers = std::map<std::string, std::string>;

    // A fresh identifier (an upper-case UUID), method "POST", everything else empty or absent.
    Request();

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string v) { identifier_ = std::move(v); }
    const std::string& url() const { return url_; }
    void setUrl(std::string v) { url_ = std::move(v); }
    const std::string& method() const { return method_; }
    void setMethod(std::string v) { method_ = std::move(v); }
    const Headers& headers() const { return headers_; }
    Headers& headers() { return headers_; }
    void setHeaders(Headers v) { headers_ = std::move(v); }
    const ValueDictionary& parameters() const { return parameters_; }
    ValueDictionary& parameters() { return parameters_; }
    void setParameters(ValueDictionary v) { parameters_ = std::move(v); }
    // Flags for the client's delegate; never sent and never persisted.
    const ValueDictionary& userInfo() const { return userInfo_; }
    ValueDictionary& userInfo() { return userInfo_; }
    void setUserInfo(ValueDictionary v) { userInfo_ = std::move(v); }
    const std::vector<std::shared_ptr<Attachment>>& attachments() const { return attachments_; }
    std::vector<std::shared_ptr<Attachment>>& attachments() { return attachments_; }
    void setAttachments(std::vector<std::shared_ptr<Attachment>> v) { attachments_ = std::move(v); }

    // The transport's own fields: the bundle files the server's chain must end in, the client identity's file
    // and its pass phrase.
    const std::optional<std::vector<std::string>>& serverCertificateFiles() const { return serverCertificateFiles_; }
    void setServerCertificateFiles(std::optional<std::vector<std::string>> v) { serverCertificateFiles_ = std::move(v); }
    const std::optional<std::string>& clientPublicKeyFile() const { return clientPublicKeyFile_; }
    void setClientPublicKeyFile(std::optional<std::string> v) { clientPublicKeyFile_ = std::move(v); }
    const std::optional<std::string>& clientPublicKeyPassphrase() const { return clientPublicKeyPassphrase_; }
    void setClientPublicKeyPassphrase(std::optional<std::string> v) { clientPublicKeyPassphrase_ = std::move(v); }

    // The form encoding: key=value pairs joined by "&" in the map's order, keys as they are, values in their text
    // form with everything but ASCII letters, digits, "-", ".", "_" and "~" percent-encoded (upper-case hex).
    static std::string joinUrlQuery(const ValueDictionary& parameters);
    // The reverse, for debugging: drops the first "?", splits at "&" and "=", decodes nothing.
    static ValueDictionary splitUrlQuery(std::string_view query);
    // The text a parameter value travels as: texts as they are, integers in decimal, fractions as %.16g, booleans
    // as "1" or "0", anything else as its description.
    static std::string textForm(const Value& value);

    NSURLRequest urlRequest() const;
    // A curl command line for the request (debugging).
    std::string curlString() const;

    // Requests compare by identifier; containers that need the same object compare pointers.
    bool operator==(const Request& other) const { return identifier_ == other.identifier_; }

    static constexpr std::string_view kMultipartBoundary = "Asrf456BGe4h";

private:
    std::string identifier_;
    std::string url_;
    std::string method_ = "POST";
    Headers headers_;
    ValueDictionary parameters_;
    ValueDictionary userInfo_;
    std::vector<std::shared_ptr<Attachment>> attachments_;
    std::optional<std::vector<std::string>> serverCertificateFiles_;
    std::optional<std::string> clientPublicKeyFile_;
    std::optional<std::string> clientPublicKeyPassphrase_;
};
