#pragma once
// The back end the transport tests talk to: the HTTPS test server under the service's path prefix, with the
// Info dictionary pointing the client at it, and a fresh client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../net/TestServers.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "net/Reachability.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientAttachment.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientResponse.h"
#include "transport/HTTPClientSender.h"

namespace zdtest {

inline std::string servicePath(const std::string& path) { return "/apiZendarox" + path; }

inline void pointBundleAt(const TestHTTPSServer& server) {
    NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
}

struct Backend {
    TestHTTPSServer server;
    std::shared_ptr<HTTPClient> client;

    Backend() : Backend(TestHTTPSServer::Options{}) {}
    explicit Backend(TestHTTPSServer::Options options) : server(std::move(options)) {
        Reachability::setSimulatedReachable(true);
        server.start();
        pointBundleAt(server);
        client = HTTPClient::create();
    }
    // Replies to POST <prefix><path> with the given reply.
    void reply(const std::string& path, Reply r, const std::string& method = "POST") {
        server.route(method, servicePath(path), [r](const ReceivedRequest&) { return r; });
    }
    std::size_t count(const std::string& path) const { return server.count(servicePath(path)); }
};

// One exchange through a new sender, as the client makes it.
inline std::shared_ptr<HTTPClient::Response> exchange(const std::shared_ptr<HTTPClient::Request>& request) {
    return std::make_shared<HTTPClient::Sender>()->sendRequest(request);
}

inline std::string bodyText(const std::shared_ptr<HTTPClient::Response>& r) {
    return r && r->data() ? std::string(r->data()->begin(), r->data()->end()) : std::string();
}

inline std::size_t capturedCount(std::string_view text) {
    std::size_t n = 0;
    for (auto& e : Log::captured()) n += e.message.find(text) != std::string::npos;
    return n;
}

inline std::string capturedLine(std::string_view prefix) {
    for (auto& e : Log::captured())
        if (e.message.rfind(prefix, 0) == 0) return e.message;
    return {};
}

}  // namespace zdtest
