#pragma once
// The device protocol's 16-bit ids are always compared through a UUID's address, never through UUID
// equality, so a service or characteristic matches whether its UUID is reported in the 16-bit form or in
// the full form of the Bluetooth base UUID (0000XXXX-0000-1000-8000-00805F9B34FB).
#include <cstdint>
#include <memory>

#include "bluetooth/CBService.h"
#include "bluetooth/CBUUID.h"

namespace HWHardware {

// hexValue of the UUID's text: the 16-bit id of a short UUID, the first eight digits of a full one.
std::int32_t address(const CBUUID& uuid);
// The first of the service's characteristics whose UUID has that address; none before discovery.
std::shared_ptr<CBCharacteristic> characteristicWithAddress(const CBService& service, std::int32_t address);

}  // namespace HWHardware
