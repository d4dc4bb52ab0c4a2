#include "bluetooth/CBRadio.h"

#include <cstdlib>

#include "bluetooth/CBBlueZRadio.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/Log.h"

namespace {

CBRadio* chooseRadio() {
    std::string requested = CBRadio::requestedRadio();
    if (requested == "simulated") return &CBSimulator::shared();
    if (requested == "bluez") return new CBBlueZRadio();
    if (!requested.empty())
        ZDLogError("[CoreBluetooth] ZENDAROX_BLUETOOTH={} is neither bluez nor simulated: looking for BlueZ", requested);
    if (CBBlueZRadio::isAvailable(CBBlueZRadio::busAddress())) {
        ZDLogInfo("[CoreBluetooth] using BlueZ on the system bus");
        return new CBBlueZRadio();
    }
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
    return value ? std::string(value) : std::string();
}
