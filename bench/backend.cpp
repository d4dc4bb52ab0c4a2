// The local back end under load: "/cards/creation" with 20 cards, as the application's synchronisation sends
// it, from 4 concurrent clients over loopback, each on its own kept-alive TLS connection. Reports requests
// per second (items_per_second) and the server's peak resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/BackendClient.h"
#include "support/BackendProcess.h"

namespace {

using nlohmann::json;
using zdtest::BackendClient;

// One server for the whole run, stopped and its data folder removed at exit.
zdtest::ScratchBackend& server() {
    static zdtest::ScratchBackend instance(ZD_BACKEND_BINARY, ZD_DEV_CERTS_DIR, "zd-bench-backend");
    return instance;
}

// Started on the main thread: the benchmark's worker threads come and go, and the server ends with the
// thread that started it.
zdtest::ScratchBackend& startedBeforeMain = server();

std::string origin() { return server().origin(); }

// The twenty cards of a well-filled wallet, written as the application writes them (pretty-printed JSON).
std::string twentyCards(const std::string& prefix) {
    static const char* brands[] = {"green-basket", "swallow-pharmacy", "sportline", "zerno-coffee", "technoport"};
    json cards = json::array();
    for (int i = 0; i < 20; ++i) {
        cards.push_back({{"hash", prefix + std::to_string(1000 + i) + "a9c0d1e2b4c5d6e7f8091a2b3"},
                         {"cardName", "Карта лояльности " + std::to_string(i + 1)},
                         {"cardComment", i % 3 == 0 ? "семейная" : ""},
                         {"cardNotes", ""},
                         {"barcodeType", "EAN13"},
                         {"barcodeChanged", false},
                         {"backSidePhoto", ""},
                         {"faceSidePhoto", i % 4 == 0 ? "https://127.0.0.1:1/uploads/0123456789abcdef.jpg" : ""},
                         {"barcodeNumber", "20000000" + std::to_string(10000 + i)},
                         {"stripeNumber", ""},
                         {"printedNumber", "6012 3456 " + std::to_string(7000 + i)},
                         {"brandHash", brands[i % 5]},
                         {"updatedAgo", 3600.0 * i + 0.25},
                         {"card_structure_version", 1.0}});
    }
    return cards.dump(2);
}

void BM_CardCreation20Cards(benchmark::State& state) {
    BackendClient client(origin(), ZD_DEV_CERTS_DIR);
    auto registered = client.apiPost("/users/anonymousAuthentication", zdtest::anonymousDeviceForm());
    if (registered.status != 200) {
        state.SkipWithError(("anonymous authentication failed: curl " + std::to_string(registered.curlCode) +
                             ", HTTP " + std::to_string(registered.status) + " " + registered.body)
                                .c_str());
        return;
    }
    json device = registered.json();
    client.setBearer(device["token"]);
    const std::string body = BackendClient::formEncode(
        {{"deviceHash", device["deviceHash"]},
         {"cards", twentyCards("t" + std::to_string(state.thread_index()) + "-")}});

    for (auto _ : state) {
        auto reply = client.send("POST", "/apiZendarox/cards/creation", body, "application/x-www-form-urlencoded");
        if (reply.status != 200) {
            state.SkipWithError(("card creation failed: curl " + std::to_string(reply.curlCode) + ", HTTP " +
                                 std::to_string(reply.status) + " " + reply.body)
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    if (state.thread_index() == 0)
        state.counters["server_peak_MiB"] = static_cast<double>(server().process().peakMemoryKiB()) / 1024.0;
}
BENCHMARK(BM_CardCreation20Cards)->Threads(4)->UseRealTime()->MinTime(3.0);

}  // namespace
