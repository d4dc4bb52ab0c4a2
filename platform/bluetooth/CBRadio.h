#pragma once
// CBRadio: what carries the centrals of this process to devices, and CBRemoteDevice: one device as the radio
// knows it. There are two radios: the simulated air (CBSimulator) and BlueZ on the system D-Bus. One is
// chosen at the first use, for the whole life of the process: ZENDAROX_BLUETOOTH=bluez or =simulated forces
// it; otherwise BlueZ when org.bluez answers on the system bus, else the simulated air (with one log line).
//
// The central manager and its peripherals keep the platform's behaviour (states, callback order and queue);
// a radio only finds devices, opens and closes links and carries GATT requests. Radios report back through
// the central's and the peripheral's private entry points, from any thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBUUID.h"
#include "foundation/NSError.h"
#include "foundation/NSUUID.h"
#include "foundation/Value.h"

class CBCentralManager;
class CBPeripheral;
enum CBManagerState : long;
enum CBCharacteristicWriteType : long;

// A GATT service or characteristic as a device offers it. The handle names it to the device's radio (the
// UUID text on the simulated air, the object path on BlueZ); it stays the same while the link lasts.
struct CBGATTServiceDefinition {
    CBUUID uuid;
    bool primary = true;
    std::string handle;
};
struct CBGATTCharacteristicDefinition {
    CBUUID uuid;
    unsigned properties = 0;
    std::string handle;
};

class CBRemoteDevice {
public:
    using ServicesHandler = std::function<void(std::vector<CBGATTServiceDefinition>, std::optional<NSError>)>;
    using CharacteristicsHandler =
        std::function<void(std::vector<CBGATTCharacteristicDefinition>, std::optional<NSError>)>;
    using ValueHandler = std::function<void(NSData, std::optional<NSError>)>;
    using CompletionHandler = std::function<void(std::optional<NSError>)>;

    virtual ~CBRemoteDevice() = default;
    virtual const NSUUID& identifier() const = 0;
    virtual std::optional<std::string> name() const = 0;
    // The services the device is known to offer (for the connected peripherals asked by service).
    virtual std::vector<CBUUID> offeredServiceUUIDs() const = 0;

    // Opens a link for the peripheral: the radio answers with the central's linkOpened or linkFailed, now or
    // later (a simulated device out of range answers once it comes back).
    virtual void openLink(const std::shared_ptr<CBPeripheral>& link) = 0;
    // Closes the peripheral's link without an answer (the central reports the disconnection itself).
    virtual void closeLink(const CBPeripheral* link) = 0;

    // GATT requests of a connected peripheral. Each handler is called at most once, on any thread; a request
    // the device never answers leaves it uncalled (the caller's own time limit ends the wait).
    virtual void discoverServices(const std::shared_ptr<CBPeripheral>& link, ServicesHandler done) = 0;
    virtual void discoverCharacteristics(const std::shared_ptr<CBPeripheral>& link, const std::string& serviceHandle,
                                         CharacteristicsHandler done) = 0;
    virtual void readValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, ValueHandler done) = 0;
    virtual void writeValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, const NSData& value,
                            CBCharacteristicWriteType type, CompletionHandler done) = 0;
    virtual void setNotifyValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, bool enabled,
                                CompletionHandler done) = 0;
    // The longest value one write of that type carries.
    virtual std::size_t maximumWriteValueLength(CBCharacteristicWriteType type) const = 0;
};

class CBRadio {
public:
    // The radio of this process, chosen at the first call.
    static CBRadio& shared();
    // The radio the settings ask for: "bluez", "simulated", or empty to look for BlueZ on the system bus.
    static std::string requestedRadio();

    virtual ~CBRadio() = default;
    virtual std::string name() const = 0;

    // A new central: the radio reports its state to it (through radioStateChanged) once the state is known.
    virtual void attach(const std::shared_ptr<CBCentralManager>& central) = 0;
    // A central going away (from its destructor).
    virtual void detach(const CBCentralManager* central) = 0;

    // Scanning for one central; the radio reports devices through the central's deviceDiscovered, which
    // applies the service filter and the duplicates option itself.
    virtual void startScan(const std::shared_ptr<CBCentralManager>& central,
                           const std::optional<std::vector<CBUUID>>& serviceUUIDs, bool allowDuplicates) = 0;
    virtual void stopScan(const CBCentralManager* central) = 0;

    // A device the radio knows by the identifier, or null.
    virtual std::shared_ptr<CBRemoteDevice> deviceWithIdentifier(const NSUUID& identifier) = 0;
};
