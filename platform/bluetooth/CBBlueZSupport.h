#pragma once
// How BlueZ's D-Bus names and values read on the platform's side: UUID texts, characteristic flags, device
// addresses as identifiers, and BlueZ's errors and disconnection reasons as the platform's error codes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/CBUUID.h"
#include "foundation/NSError.h"
#include "foundation/NSUUID.h"

namespace bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kGattServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kGattCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// What a request was, for the errors that mean different things for each.
enum class Operation { Connect, Read, Write, Notify, Other };

// A UUID in BlueZ's 128-bit text, as the platform gives it: in its 16-bit or 32-bit form when it lies on the
// Bluetooth base UUID (so "0000ff01-0000-1000-8000-00805f9b34fb" reads as FF01); nullopt for a bad text.
std::optional<CBUUID> uuidFromText(std::string_view text);
// The 128-bit lower-case text BlueZ uses.
std::string uuidText(const CBUUID& uuid);

// The platform's characteristic properties for BlueZ's flags ("read", "write", "notify", ...).
unsigned propertiesFromFlags(const std::vector<std::string>& flags);

// A stable identifier for a device address "AA:BB:CC:DD:EE:FF": the address makes its first six bytes, so
// the same device keeps its identifier from run to run; nullopt for a malformed address.
std::optional<NSUUID> identifierForAddress(std::string_view address);

// A D-Bus error of a BlueZ call as the platform's error: ATT errors in CBATTErrorDomain, the others in
// CBErrorDomain; the description keeps BlueZ's name and message.
NSError errorFromBlueZ(const std::string& name, const std::string& message, Operation operation);

// The error of a disconnection that the central did not ask for, from the reason BlueZ gave in its
// Disconnected signal (empty when it gave none).
NSError disconnectionError(const std::string& reason);

}  // namespace bluez
