// Writing a 79-byte stripe to the simulated hardware card through BlueZ: the card is served by the fake BlueZ
// of the tests on a private bus daemon, so every request is a D-Bus call from the BlueZ radio's thread to
// another connection and back. The counter gives the D-Bus calls BlueZ received per write; zd_bench_hardware
// measures the same write on the simulated radio.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "FakeBlueZ.h"
#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWSimulatedCard.h"
#include "PrivateBus.h"
#include "bluetooth/CBCentralManager.h"
#include "foundation/Log.h"

namespace {

// Hands the discovered peripheral from the central's callback to the benchmark function, which
// polls for it; the mutex lets the two run on different threads.
class Delegate : public CBCentralManagerDelegate {
public:
    // Nothing to do here, because the benchmark polls central->state() instead.
    void centralManagerDidUpdateState(CBCentralManager&) override {}
    void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p,
                                             const ValueDictionary&, int) override {
        std::lock_guard lock(mutex);
        found = p;
    }
    // Returns a copy of the pointer taken under the lock, null until the first discovery.
    std::shared_ptr<CBPeripheral> discovered() {
        std::lock_guard lock(mutex);
        return found;
    }

private:
    std::mutex mutex;
    std::shared_ptr<CBPeripheral> found;
};

// A temporary folder for the bus daemon's socket, removed whatever happens.
struct Folder {
    std::string path;
    Folder() {
        // A writable array, because mkdtemp replaces the XXXXXX in place; if it fails, path stays
        // empty and the destructor removes nothing.
        char pattern[] = "/tmp/zd-bench-bluez-XXXXXX";
        if (::mkdtemp(pattern)) path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// Checks the condition about every millisecond on the calling thread and gives up after ten
// seconds. A condition that already holds returns true without sleeping.
bool waitUntil(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_WriteStripeThroughBlueZ(benchmark::State& state) {
    Log::Configuration quiet;
    quiet.console = false;
    quiet.systemLog = false;
    quiet.level = LogLevel::Info;
    Log::configure(quiet);

    Folder folder;
    if (folder.path.empty()) return state.SkipWithError("no temporary folder");
    {
        // The inner block destroys the bus before folder, so the directory outlives the daemon
        // that has its socket there.
        zdtest::PrivateBus bus(folder.path);
        ::setenv("ZENDAROX_BLUETOOTH", "bluez", 1);
        ::setenv("ZENDAROX_BLUETOOTH_BUS", bus.address().c_str(), 1);
        zdtest::FakeBlueZ bluez(bus.address());
        auto card = HWSimulatedCard::create();
        const char* address = "C4:4F:33:77:00:01";
        bluez.addDevice(card->peripheral(), address);

        auto delegate = std::make_shared<Delegate>();
        auto central = CBCentralManager::create(delegate, DispatchQueue::concurrent("bluetooth.discovering"));
        if (!waitUntil([&] { return central->state() == CBManagerStatePoweredOn; })) return state.SkipWithError("no power");
        central->scanForPeripheralsWithServices(std::nullopt);
        if (!waitUntil([&] { return delegate->discovered() != nullptr; })) return state.SkipWithError("not found");
        auto peripheral = delegate->discovered();
        central->stopScan();
        central->connectPeripheral(peripheral);
        if (!waitUntil([&] { return peripheral->state() == CBPeripheralStateConnected; }))
            return state.SkipWithError("not connected");
        auto service = HWHardwareService::create<HWCardHardwareService>(peripheral);
        service->start();
        // Being started is not enough: the firmware text must have arrived too before the writes
        // are timed.
        if (!waitUntil([&] { return service->state() == HWServiceStateStarted && !service->firmware().empty(); }))
            return state.SkipWithError("not started");

        // Builds 79 characters: ';', then digits while the size is 1 to 77 (the first is '1', the
        // last '7'), then '?'.
        std::string stripe = ";";
        while (stripe.size() < 78) stripe += static_cast<char>('0' + stripe.size() % 10);
        stripe += "?";
        // Drops the calls made by scanning, connecting and starting, so that the counter covers
        // the write loop alone.
        bluez.clearCalls();
        std::size_t writes = 0;
        for (auto _ : state) {
            if (service->writeCardStripe(stripe) != HWCardWriteResult::Written) {
                state.SkipWithError("write failed");
                break;
            }
            ++writes;
        }
        // Skipped when no write succeeded, which would divide by zero. For example, 30 calls over
        // 10 writes give 3.
        if (writes) state.counters["round trips"] = static_cast<double>(bluez.callCount()) / static_cast<double>(writes);
        // Each pass sends the same stripe, so this compares the card's final content, not every
        // single write.
        if (card->committedStripe() != stripe) state.SkipWithError("stripe not committed");

        // The client side is let go from the service down to the central while the fake still runs
        // to answer it; the fake stops last.
        service->stop();
        service.reset();
        peripheral.reset();
        central.reset();
        bluez.stop();
    }
    Log::configure(Log::Configuration{});
}

}  // namespace

// Wall-clock time counts here, since CPU time of the benchmark's thread would miss the waiting for
// other threads and the bus.
BENCHMARK(BM_WriteStripeThroughBlueZ)->Unit(benchmark::kMicrosecond)->UseRealTime();
