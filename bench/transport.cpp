// 200 sequential small POSTs to the local HTTPS test server (mutual TLS, the development certificates) through
// HTTPClient, next to the same 200 requests made by the curl command-line tool in one process with --next.
// Goal: the client at least as fast as the curl program (real time: curl works in a process of its own).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "BenchGoals.h"
#include "TestServers.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "net/Reachability.h"
#include "transport/HTTPClient.h"
#include "transport/HTTPClientRequest.h"
#include "transport/HTTPClientResponse.h"

namespace {

constexpr int kRequests = 200;
const std::string kPath = "/apiZendarox/events/creation";

// The server and client shared by both benchmarks. The base URL and the simulated reachability are
// set before the client is first asked for, and the server is started before its URL is read.
struct Fixture {
    zdtest::TestHTTPSServer server;
    std::shared_ptr<HTTPClient> client;

    Fixture() {
        // Static because mkdtemp writes the final name into it and the exit handler, which
        // captures nothing, still needs that name to remove the folder.
        static char home[] = "/tmp/zdbench-XXXXXX";
        if (mkdtemp(home)) {
            NSFileManager::defaultManager().setHomeDirectory(home);
            std::atexit([] { NSFileManager::defaultManager().removeItemAtPath(home); });
        }
        Log::setLevel(LogLevel::Error);
        server.route("POST", kPath, [](const zdtest::ReceivedRequest&) {
            return zdtest::Reply(200, "application/vnd.apiZendarox.v2.5+json", "{\"ok\":true}");
        });
        server.start();
        NSBundle::mainBundle()->setInfoDictionaryValue(HTTPClient::kBackendURLInfoKey, Value(server.baseURL()));
        Reachability::setSimulatedReachable(true);
        client = HTTPClient::instance();
    }
    // Counts connections by the distinct client ports among the requests received since the last
    // clear. Requests sent over one kept-open connection share a port, so 200 of them count as 1.
    std::size_t connections() const {
        std::set<int> ports;
        for (auto& r : server.received()) ports.insert(r.remotePort);
        return ports.size();
    }
};

Fixture& fixture() {
    // Built on first use, outside the timed loops, and deliberately left undeleted, so its
    // destructor does not run at exit.
    static Fixture* f = new Fixture;
    return *f;
}

void BM_HTTPClient200Posts(benchmark::State& state) {
    auto& f = fixture();
    // Drops what an earlier run left on the server, so that the connection count covers this run
    // alone. It is not repeated per iteration, so the count adds up over the iterations.
    f.server.clearReceived();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            // A new request object is made for each POST, so building it is part of the measured
            // time. The next one is sent only after the response has been checked.
            auto request = f.client->anonymousRequest("/events/creation");
            request->parameters() = {{"event", "app_open"}, {"n", i}};
            auto response = f.client->sendRequest(request);
            if (response->status() != HTTPClient::Response::Status::Success) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    // The rate divides the total by the elapsed time, here real time: 5 iterations of 200 requests
    // in 0.5 s give 2000 requests/s.
    state.counters["requests/s"] = benchmark::Counter(double(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["connections"] = double(f.connections());
}
BENCHMARK(BM_HTTPClient200Posts)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the configuration once, before timing, and feeds it to a new curl process in each
// iteration. Process start-up and the reading of the configuration are therefore measured, and
// connections cannot outlive an iteration.
void BM_CurlTool200Posts(benchmark::State& state) {
    auto& f = fixture();
    std::string bundle = NSBundle::mainBundle()->bundlePath();
    std::string passphrase = HTTPClient::clientKeyPassphrase();
    // The whole chain as a config on standard input, so the pass phrase stays off the command line.
    std::string config;
    for (int i = 0; i < kRequests; ++i) {
        // Separates the requests, so 200 of them take 199 separators. curl resets most options at
        // this point, which is why the certificates, headers and the rest are repeated in each
        // block.
        if (i) config += "next\n";
        config += "url = \"" + f.server.baseURL() + kPath + "\"\n";
        config += "data = \"event=app_open&n=" + std::to_string(i) + "\"\n";
        config += "cacert = \"" + bundle + "/authority.crt\"\n";
        config += "cert = \"" + bundle + "/client.p12:" + passphrase + "\"\n";
        config += "cert-type = \"P12\"\n";
        config += "header = \"Accept: application/vnd.apiZendarox.v2.5+json\"\n";
        config += "header = \"Accept-Encoding: compress, gzip\"\n";
        // HTTP/1.1 is fixed, proxies from the environment are bypassed, and response bodies are
        // discarded. The fail option makes curl treat an HTTP error status as a failed transfer.
        config += "http1.1\nsilent\nshow-error\nfail\nnoproxy = \"*\"\noutput = \"/dev/null\"\n";
    }
    std::string command = std::string(ZD_CURL_PROGRAM) + " -K -";
    f.server.clearReceived();
    for (auto _ : state) {
        FILE* curl = popen(command.c_str(), "w");
        if (!curl) {
            state.SkipWithError("curl cannot be started");
            return;
        }
        fwrite(config.data(), 1, config.size(), curl);
        // Closing the pipe ends curl's input, which it reads to the end for its configuration, and
        // then waits for it to exit, so the transfers fall inside the timed iteration.
        if (pclose(curl) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.counters["requests/s"] = benchmark::Counter(double(kRequests) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["connections"] = double(f.connections());
}
BENCHMARK(BM_CurlTool200Posts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // UseRealTime appends /real_time to a benchmark's run name, so the goal has to carry the
    // suffix to find its figures. If the filter leaves out the curl run, the goal is reported as
    // having no baseline.
    return benchgoals::runWithGoals(
        argc, argv, {benchgoals::realRatioTo("BM_HTTPClient200Posts/real_time", "BM_CurlTool200Posts/real_time", 1.0)});
}
