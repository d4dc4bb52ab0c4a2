/*
 * Picks the one radio this process uses and hands out the same object on each later call. The
 * choice starts from the environment setting, then the BlueZ module, then the bus, and ends at the
 * simulated radio. A forced BlueZ whose module fails to load gets a radio that finds nothing and
 * only reports the unsupported state to each central attached to it.
 */
#include "bluetooth/CBRadio.h"

#include <cstdlib>

#include "bluetooth/CBBlueZBridge.h"
#include "bluetooth/CBBlueZModule.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/Log.h"

namespace {

// BlueZ asked for while its module cannot be loaded: as BlueZ out of reach, every central is told the radio is
// unsupported, with the reason in the log.
class CBUnreachableBlueZ : public CBRadio {
public:
    explicit CBUnreachableBlueZ(std::string reason) : reason_(std::move(reason)) {}
    std::string name() const override { return "bluez"; }
    void attach(const std::shared_ptr<CBCentralManager>& central) override {
        ZDLogError("[CoreBluetooth] BlueZ cannot be reached: {}", reason_);
        bluez::programHost().stateChanged(*central, CBManagerStateUnsupported);
    }
    void detach(const CBCentralManager*) override {}
    void startScan(const std::shared_ptr<CBCentralManager>&, const std::optional<std::vector<CBUUID>>&, bool) override {}
    void stopScan(const CBCentralManager*) override {}
    std::shared_ptr<CBRemoteDevice> deviceWithIdentifier(const NSUUID&) override { return nullptr; }

private:
    std::string reason_;
};

CBRadio* chooseRadio() {
    std::string requested = CBRadio::requestedRadio();
    // Decided before the module is loaded, so a forced simulated run never touches BlueZ.
    if (requested == "simulated") return &CBSimulator::shared();
    std::string reason;
    const CBBlueZModule* bluez = bluez::loadModule(&reason);
    if (requested == "bluez") {
        // A forced BlueZ skips the isAvailable probe below, so its radio is made even when the bus
        // would not answer.
        if (bluez) return bluez->makeRadio(&bluez::programHost());
        return new CBUnreachableBlueZ("its module cannot be loaded: " + reason);
    }
    // The match is exact: "BlueZ" with capitals lands here, is logged and is then handled like an
    // unset variable.
    if (!requested.empty())
        ZDLogError("[CoreBluetooth] ZENDAROX_BLUETOOTH={} is neither bluez nor simulated: looking for BlueZ", requested);
    if (bluez && bluez->isAvailable(CBBlueZBusAddress())) {
        ZDLogInfo("[CoreBluetooth] using BlueZ on the system bus");
        return bluez->makeRadio(&bluez::programHost());
    }
    if (!bluez) ZDLogError("[CoreBluetooth] the BlueZ module cannot be loaded: {}", reason);
    ZDLogInfo("[CoreBluetooth] BlueZ is not on the system bus: using the simulated radio");
    return &CBSimulator::shared();
}

}  // namespace

CBRadio& CBRadio::shared() {
    // Chosen once and never freed: centrals may still call it while the process exits.
    static CBRadio* radio = chooseRadio();
    return *radio;
}

std::string CBRadio::requestedRadio() {
    const char* value = std::getenv("ZENDAROX_BLUETOOTH");
    // getenv gives null when the variable is unset, and a std::string must not be built from null.
    return value ? std::string(value) : std::string();
}
