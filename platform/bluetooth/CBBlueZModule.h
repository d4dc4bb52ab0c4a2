#pragma once
// The radio over BlueZ lives in a module of its own in the bundle's lib/ folder (zendarox-bluez.so, with
// sdbus-c++ and libsystemd behind it), loaded when the process's radio is first chosen, so that a program that
// never uses Bluetooth does not map them. This is all the program and the module know of each other: the
// module offers one entry; the program passes in a host, through which the module's radio reports to centrals
// and peripherals and writes its log lines. The module keeps no state of the program's.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/CBRadio.h"
#include "foundation/Log.h"

// What the radio tells the program. Called from any thread; the program outlives every radio.
class CBBlueZHost {
public:
    virtual ~CBBlueZHost() = default;
    virtual bool logEnabled(LogLevel level) = 0;
    virtual void log(LogLevel level, const char* file, const char* function, int line, std::string_view message) = 0;

    virtual void stateChanged(CBCentralManager& central, CBManagerState state) = 0;
    virtual void deviceDiscovered(CBCentralManager& central, const std::shared_ptr<CBRemoteDevice>& device,
                                  ValueDictionary advertisementData, int RSSI,
                                  const std::vector<CBUUID>& advertisedServices) = 0;
    // To the peripheral's central, when it still has one.
    virtual void linkOpened(const std::shared_ptr<CBPeripheral>& peripheral) = 0;
    virtual void linkFailed(const std::shared_ptr<CBPeripheral>& peripheral, const NSError& error) = 0;
    virtual void linkDropped(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<NSError>& error) = 0;
    virtual void notified(const std::shared_ptr<CBPeripheral>& peripheral, const std::string& handle,
                          const NSData& value) = 0;
};

struct CBBlueZModule {
    int version;
    // Whether org.bluez owns its name on the bus at that address (empty: the system bus); asks with a time
    // limit of a second.
    bool (*isAvailable)(const std::string& busAddress);
    // A new radio over BlueZ, reporting through the host; never freed while centrals may use it.
    CBRadio* (*makeRadio)(CBBlueZHost* host);
};

inline constexpr int kCBBlueZModuleVersion = 1;
inline constexpr const char* kCBBlueZModuleFile = "zendarox-bluez.so";
inline constexpr const char* kCBBlueZModuleEntry = "zd_bluez_module";

// ZENDAROX_BLUETOOTH_BUS (a D-Bus address, which tests set), else empty for the system bus.
inline std::string CBBlueZBusAddress() {
    const char* value = std::getenv("ZENDAROX_BLUETOOTH_BUS");
    return value ? std::string(value) : std::string();
}
