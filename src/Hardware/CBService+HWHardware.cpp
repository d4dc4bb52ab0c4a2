/*
 * Finds a characteristic by scanning the service's list in order and comparing numbers parsed from
 * UUID text; without a match the result is null.
 */
#include "Hardware/CBService+HWHardware.h"

#include "Hardware/NSString+HWHardware.h"

namespace HWHardware {

std::int32_t address(const CBUUID& uuid) { return static_cast<std::int32_t>(hexValue(uuid.UUIDString())); }

std::shared_ptr<CBCharacteristic> characteristicWithAddress(const CBService& service, std::int32_t addr) {
    for (auto& c : service.characteristics())
        if (address(c->UUID()) == addr) return c;
    return nullptr;
}

}  // namespace HWHardware
