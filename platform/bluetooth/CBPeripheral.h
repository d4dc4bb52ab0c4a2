#pragma once
// CBPeripheral: the central's handle on one remote device. Requests return at once; answers arrive as
// delegate callbacks on the central manager's queue, one at a time, in the order the device gave them.
// `state` is observable under the key path "state" (the handler runs on the thread that changed it).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBService.h"
#include "bluetooth/CBUUID.h"
#include "foundation/KeyValueObservable.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "foundation/Value.h"

class CBCentralManager;
class CBPeripheral;
class CBRemoteDevice;

enum CBPeripheralState : long {
    CBPeripheralStateDisconnected = 0,
    CBPeripheralStateConnecting = 1,
    CBPeripheralStateConnected = 2,
    CBPeripheralStateDisconnecting = 3,
};

enum CBCharacteristicWriteType : long {
    CBCharacteristicWriteWithResponse = 0,
    CBCharacteristicWriteWithoutResponse = 1,
};

// Optional methods have empty defaults.
class CBPeripheralDelegate {
public:
    virtual ~CBPeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>&, const std::optional<NSError>&) {}
    virtual void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<CBPeripheral>&,
                                                                const std::shared_ptr<CBService>&,
                                                                const std::optional<NSError>&) {}
    virtual void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                           const std::shared_ptr<CBCharacteristic>&,
                                                           const std::optional<NSError>&) {}
    virtual void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                          const std::shared_ptr<CBCharacteristic>&,
                                                          const std::optional<NSError>&) {}
    virtual void peripheralDidUpdateNotificationStateForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                                       const std::shared_ptr<CBCharacteristic>&,
                                                                       const std::optional<NSError>&) {}
};

class CBPeripheral : public NSObject, public KeyValueObservable {
public:
    CBPeripheral(std::weak_ptr<CBCentralManager> central, std::shared_ptr<CBRemoteDevice> device);
    ~CBPeripheral() override;

    const NSUUID& identifier() const { return identifier_; }
    std::optional<std::string> name() const;
    CBPeripheralState state() const { return state_.load(); }
    std::shared_ptr<CBPeripheralDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CBPeripheralDelegate> delegate);
    // Empty until services are discovered, and again after a disconnection.
    std::vector<std::shared_ptr<CBService>> services() const;

    // Requests; each is ignored (and logged as a misuse) unless the peripheral is connected.
    void discoverServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs);
    void discoverCharacteristics(const std::optional<std::vector<CBUUID>>& characteristicUUIDs,
                                 const std::shared_ptr<CBService>& service);
    void readValueForCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic);
    void writeValue(const NSData& data, const std::shared_ptr<CBCharacteristic>& characteristic,
                    CBCharacteristicWriteType type);
    void setNotifyValue(bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic);
    // The longest value one write of the type carries: 512 with response; without, what the link's MTU leaves.
    std::size_t maximumWriteValueLengthForType(CBCharacteristicWriteType type) const;

    std::string description() const override;

private:
    friend class CBCentralManager;
    friend class CBSimulatedPeripheral;
    friend class CBBlueZBridge;

    std::shared_ptr<CBPeripheral> self() { return sharedAs<CBPeripheral>(); }
    bool requireConnected(const char* operation) const;
    // Runs on the central's callback queue, after what is queued already.
    void deliver(std::function<void()> block);
    void setState(CBPeripheralState state);
    void invalidateServices();
    std::shared_ptr<CBCharacteristic> notifyingCharacteristic(const std::string& handle) const;
    // From the device, on any thread: a notification of the characteristic with that handle.
    void deviceNotified(const std::string& handle, const NSData& value);
    const std::shared_ptr<CBRemoteDevice>& device() const { return device_; }

    std::weak_ptr<CBCentralManager> central_;
    std::shared_ptr<CBRemoteDevice> device_;
    NSUUID identifier_;
    std::atomic<CBPeripheralState> state_{CBPeripheralStateDisconnected};
    mutable std::mutex mutex_;
    std::weak_ptr<CBPeripheralDelegate> delegate_;
    std::vector<std::shared_ptr<CBService>> services_;
};
