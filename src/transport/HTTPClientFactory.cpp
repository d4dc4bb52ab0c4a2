// The request factory of HTTPClient and the values by which the client identifies itself to the back end.
#include <sys/utsname.h>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSURL.h"
#include "bluetooth/CBCentralManager.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "util/LanguageExtensions.h"

std::string HTTPClient::clientKeyPassphrase() { return infoText(kClientKeyPassphraseInfoKey); }

std::string HTTPClient::baseUrl() const {
    std::string root = infoText(kBackendURLInfoKey);
    auto url = NSURL::URLWithString(root);
    // Only https reaches the back end: the pinning and the client certificate depend on it.
    if (!url || url->scheme() != "https" || url->host().empty() || url->query() || url->fragment()) {
        if (!root.empty()) ZDLogError("The back end's address {} is not an https address; using {}", root, kDefaultBackendURL);
        root = std::string(kDefaultBackendURL);
    }
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + std::string(kServicePathPrefix);
}

std::shared_ptr<HTTPClient::Request> HTTPClient::makeRequest(std::string_view path) const {
    auto request = std::make_shared<Request>();
    request->setUrl(baseUrl() + std::string(path));
    request->setServerCertificateFiles(
        std::vector<std::string>{std::string(kAuthorityCertificateFile), std::string(kServerCertificateFile)});
    request->setClientPublicKeyFile(std::string(kClientKeyFile));
    request->setClientPublicKeyPassphrase(clientKeyPassphrase());
    request->headers()["Accept"] = std::string(kAcceptMediaType);
    request->headers()["Accept-Encoding"] = std::string(kAcceptEncoding);
    request->headers()["Content-Type"] = std::string(kFormContentType);
    return request;
}

std::shared_ptr<HTTPClient::Request> HTTPClient::authorizedRequest(std::string_view path) const {
    auto request = makeRequest(path);
    std::shared_ptr<HTTPClientBearerSource> source;
    {
        std::lock_guard lock(mutex_);
        source = bearerSource_.lock();
    }
    request->headers()["Authorization"] = source ? source->serviceBearer() : std::string();
    return request;
}

std::shared_ptr<HTTPClient::Request> HTTPClient::anonymousRequest(std::string_view path) const {
    return makeRequest(path);
}

void HTTPClient::setBearerSource(std::weak_ptr<HTTPClientBearerSource> source) {
    std::lock_guard lock(mutex_);
    bearerSource_ = std::move(source);
}

std::string HTTPClient::deviceNumber() const { return "iOS Simulator"; }

std::string HTTPClient::buildVesrion() const {
    return infoText("CFBundleShortVersionString") + "." + infoText("CFBundleVersion");
}

std::string HTTPClient::packageName() const { return infoText("Package Name"); }

std::string HTTPClient::systemName() const { return "IOS"; }

std::string HTTPClient::systemVersion() const {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::string HTTPClient::bluetoothTypeForState(int state) {
    // Unknown (0) and unsupported (2) mean no Bluetooth LE to speak of.
    return state == 0 || state == 2 ? "Basic" : "BLE";
}

// What a new central manager (no delegate, no power alert) reads at once: its state at creation, as the radio's
// state reaches a central only later, through its queue. Making one per request would answer the same while
// choosing and starting the radio (BlueZ's module, its thread and its bus connection) for nothing.
std::string HTTPClient::bluetoothType() const { return bluetoothTypeForState(CBCentralManager::kStateAtCreation); }

std::string HTTPClient::smsProvider() const { return infoText("SMS Provider"); }
