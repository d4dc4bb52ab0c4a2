/*
 * Passes what the module's radio reports on to the program's centrals, peripherals and log, and
 * loads that module on demand. State changes and discoveries go straight to the central they name;
 * link events find their central through the peripheral, and notifications go to the peripheral
 * itself. The module pointer and the host are shared by the whole process.
 */
#include "bluetooth/CBBlueZBridge.h"

#include <mutex>

#include "bluetooth/CBBlueZModule.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBPeripheral.h"
#include "foundation/SharedLibrary.h"

// Friend of the central and of the peripheral: the radio's reports are their private entry points.
class CBBlueZBridge : public CBBlueZHost {
public:
    bool logEnabled(LogLevel level) override { return Log::enabled(level); }
    void log(LogLevel level, const char* file, const char* function, int line, std::string_view message) override {
        Log::write(level, file, function, line, message);
    }
    void stateChanged(CBCentralManager& central, CBManagerState state) override { central.radioStateChanged(state); }
    void deviceDiscovered(CBCentralManager& central, const std::shared_ptr<CBRemoteDevice>& device,
                          ValueDictionary advertisementData, int RSSI,
                          const std::vector<CBUUID>& advertisedServices) override {
        central.deviceDiscovered(device, std::move(advertisementData), RSSI, advertisedServices);
    }
    void linkOpened(const std::shared_ptr<CBPeripheral>& peripheral) override {
        // The peripheral holds its central weakly: once the central is gone the report is dropped.
        // Otherwise lock() keeps the central alive for the length of the call.
        if (auto central = peripheral->central_.lock()) central->linkOpened(peripheral);
    }
    void linkFailed(const std::shared_ptr<CBPeripheral>& peripheral, const NSError& error) override {
        if (auto central = peripheral->central_.lock()) central->linkFailed(peripheral, error);
    }
    void linkDropped(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<NSError>& error) override {
        if (auto central = peripheral->central_.lock()) central->linkDropped(peripheral, error);
    }
    void notified(const std::shared_ptr<CBPeripheral>& peripheral, const std::string& handle,
                  const NSData& value) override {
        peripheral->deviceNotified(handle, value);
    }
};

namespace bluez {

const CBBlueZModule* loadModule(std::string* reason) {
    static std::mutex mutex;
    static const CBBlueZModule* module = nullptr;  // its radio lives to the end: the module stays open
    std::lock_guard lock(mutex);
    // A failed load leaves the pointer null, so the next call tries again; once it is set, *reason
    // is left untouched.
    if (!module)
        module = SharedLibrary::openModuleEntry<CBBlueZModule>(kCBBlueZModuleFile, kCBBlueZModuleEntry,
                                                               kCBBlueZModuleVersion, reason);
    return module;
}

CBBlueZHost& programHost() {
    // Never deleted, so a radio that still reports while static objects are being destroyed finds
    // a live host.
    static auto* host = new CBBlueZBridge;
    return *host;
}

}  // namespace bluez
