// Writing a 79-byte stripe to the simulated hardware card: the four card-data pieces, the verification flag,
// the cookie read and the commit, each a blocking round trip through the service's operation queue and the
// central's callback queue, with the simulated link answering at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWSimulatedCard.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/Log.h"

namespace {

class Delegate : public CBCentralManagerDelegate {
public:
    void centralManagerDidUpdateState(CBCentralManager&) override {}
};

bool waitUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_WriteStripeWithVerificationAndCommit(benchmark::State& state) {
    // The simulated radio, even on a machine where BlueZ answers (zd_bench_bluez measures that path).
    ::setenv("ZENDAROX_BLUETOOTH", "simulated", 0);
    Log::Configuration quiet;
    quiet.console = false;
    quiet.systemLog = false;
    quiet.level = LogLevel::Info;
    Log::configure(quiet);

    auto card = HWSimulatedCard::create();
    card->putOnAir();
    auto delegate = std::make_shared<Delegate>();
    auto central = CBCentralManager::create(delegate, DispatchQueue::concurrent("bluetooth.discovering"));
    if (!waitUntil([&] { return central->state() == CBManagerStatePoweredOn; })) return state.SkipWithError("no power");
    auto peripheral = central->retrievePeripheralsWithIdentifiers({card->peripheral()->identifier()}).at(0);
    central->connectPeripheral(peripheral);
    if (!waitUntil([&] { return peripheral->state() == CBPeripheralStateConnected; }))
        return state.SkipWithError("not connected");
    auto service = HWHardwareService::create<HWCardHardwareService>(peripheral);
    service->start();
    if (!waitUntil([&] { return service->state() == HWServiceStateStarted && !service->firmware().empty(); }))
        return state.SkipWithError("not started");

    std::string stripe = ";";
    while (stripe.size() < 78) stripe += static_cast<char>('0' + stripe.size() % 10);
    stripe += "?";
    for (auto _ : state) {
        if (service->writeCardStripe(stripe) != HWCardWriteResult::Written) {
            state.SkipWithError("write failed");
            break;
        }
        card->peripheral()->clearRequests();
    }
    state.counters["round trips"] = 7;
    if (card->committedStripe() != stripe) state.SkipWithError("stripe not committed");
    Log::configure(Log::Configuration{});
}

}  // namespace

BENCHMARK(BM_WriteStripeWithVerificationAndCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
