#pragma once
// The back end's request handling in this process, without sockets: whole requests in, raw replies out, on the
// calling thread, so that a test or a benchmark can measure what reading a request costs by CPU time. One
// anonymous device is registered at the start; its token goes with the calls that ask for it.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <string_view>

#include "Backend.h"
#include "Support.h"

namespace zdtest {

class InProcessBackend {
public:
    // writes: what a sender without an account may store (a device's quota; an address's is many devices').
    InProcessBackend(const std::string& dataDir, const std::string& seedDir,
                     const backend::WriteQuota::Limits& writes = {})
        : backend_(config(dataDir, seedDir, writes)) {
        backend::setRequestLogging(false);
        backend_.startWithoutListening();
        const std::string reply =
            serve(request("POST", "/apiZendarox/users/anonymousAuthentication", "application/x-www-form-urlencoded",
                          "deviceNumber=x&packageName=com.zendarox.wallet&appBuild=1&deviceModel=x&systemName=IOS&"
                          "systemVersion=16&bluetoothType=BLE",
                          false));
        const auto registered = nlohmann::json::parse(bodyOf(reply), nullptr, false);
        if (registered.is_object()) {
            token_ = registered.value("token", "");
            deviceHash_ = registered.value("deviceHash", "");
        }
    }

    // Whether the device was registered.
    bool ready() const { return !token_.empty(); }
    const std::string& deviceHash() const { return deviceHash_; }

    std::string serve(std::string_view request) { return backend_.serveRawRequest(request); }
    // How many calls wait this moment for the data.
    int callsWaitingForData() const { return backend_.callsWaitingForData(); }

    // A request with a body; with the device's bearer token when `bearer`.
    std::string request(const std::string& method, const std::string& path, const std::string& contentType,
                        const std::string& body, bool bearer = true) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               (bearer ? "Authorization: Bearer " + token_ + "\r\n" : std::string()) +
               "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }

    // The status of a raw reply, 0 when it is none.
    static int statusOf(std::string_view reply) {
        if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
        return std::atoi(std::string(reply.substr(9, 3)).c_str());
    }
    // The body of a raw reply (not compressed: the requests ask for no encoding).
    static std::string bodyOf(std::string_view reply) {
        const auto end = reply.find("\r\n\r\n");
        return end == std::string_view::npos ? std::string() : std::string(reply.substr(end + 4));
    }
    // The "error" of a raw reply's JSON body, "" when there is none.
    static std::string errorOf(std::string_view reply) {
        const auto body = nlohmann::json::parse(bodyOf(reply), nullptr, false);
        return body.is_object() ? body.value("error", "") : "";
    }

private:
    static backend::Config config(const std::string& dataDir, const std::string& seedDir,
                                  const backend::WriteQuota::Limits& writes) {
        backend::Config config;
        config.dataDir = dataDir;
        config.seedDir = seedDir;
        config.anonymousWrites = writes;
        return config;
    }

    backend::Backend backend_;
    std::string token_;
    std::string deviceHash_;
};

}  // namespace zdtest
