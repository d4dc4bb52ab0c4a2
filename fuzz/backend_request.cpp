// The back end's handling of a whole request: the head and the body (form or multipart) of any call, as the
// API listener gets them, answered with a reply and never a crash. "{token}" and "{device}" in the input
// stand for the bearer token and the device of a registered device, so that inputs reach past the bearer
// check.
#include <cstdlib>
#include <filesystem>

#include "Backend.h"
#include "FuzzSupport.h"
#include "Support.h"

#ifndef ZD_BACKEND_SEED_DIR
#error "ZD_BACKEND_SEED_DIR must name the back end's seed folder"
#endif

namespace {

struct Server {
    backend::Backend backend;
    std::string token;
    std::string device;

    explicit Server(backend::Config config) : backend(std::move(config)) {
        backend.startWithoutListening();
        const std::string body =
            "deviceNumber=fuzz&packageName=com.zendarox.wallet&appBuild=1&deviceModel=x&systemName=IOS&"
            "systemVersion=16&bluetoothType=Basic";
        std::string reply = backend.serveRawRequest(
            "POST /apiZendarox/users/anonymousAuthentication HTTP/1.1\r\nHost: x\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
        token = member(reply, "token");
        device = member(reply, "deviceHash");
        if (token.empty() || device.empty()) fuzz::violated("a device can be registered");
    }
    static std::string member(const std::string& reply, const std::string& name) {
        auto at = reply.find("\"" + name + "\":\"");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return reply.substr(at, reply.find('"', at) - at);
    }
};

Server& server() {
    static Server* s = [] {
        backend::setRequestLogging(false);
        backend::Config config;
        config.dataDir = fuzz::prepareSandbox() + "/backend";
        config.seedDir = ZD_BACKEND_SEED_DIR;
        return new Server(config);  // never freed: it ends with the process
    }();
    return *s;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Server& s = server();
    std::string request(reinterpret_cast<const char*>(data), size);
    replaceAll(request, "{token}", s.token);
    replaceAll(request, "{device}", s.device);
    const std::string reply = s.backend.serveRawRequest(request);
    if (!reply.empty() && reply.rfind("HTTP/1.1 ", 0) != 0) fuzz::violated("a reply is an HTTP reply");
    if (reply.find("HTTP/1.1 500") == 0) fuzz::violated("no request makes the server fail");
    return 0;
}
