#pragma once
// CBService and CBCharacteristic: the central's view of a peripheral's GATT services. Objects are compared
// by identity; their contents are filled by discovery and by value callbacks.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBUUID.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class CBPeripheral;
class CBService;

enum CBCharacteristicProperties : unsigned {
    CBCharacteristicPropertyBroadcast = 0x01,
    CBCharacteristicPropertyRead = 0x02,
    CBCharacteristicPropertyWriteWithoutResponse = 0x04,
    CBCharacteristicPropertyWrite = 0x08,
    CBCharacteristicPropertyNotify = 0x10,
    CBCharacteristicPropertyIndicate = 0x20,
};

class CBCharacteristic : public NSObject {
public:
    // The handle names the characteristic to its device's radio; the UUID text when none is given.
    CBCharacteristic(CBUUID uuid, unsigned properties, std::weak_ptr<CBService> service, std::string handle = {});

    const CBUUID& UUID() const { return uuid_; }
    unsigned properties() const { return properties_; }
    std::shared_ptr<CBService> service() const { return service_.lock(); }
    // The latest value read or notified; none before the first.
    std::optional<NSData> value() const;
    bool isNotifying() const;
    std::string description() const override;

private:
    friend class CBPeripheral;
    const std::string& handle() const { return handle_; }
    void setValue(NSData value);
    void setNotifying(bool notifying);

    CBUUID uuid_;
    unsigned properties_;
    std::string handle_;
    std::weak_ptr<CBService> service_;
    mutable std::mutex mutex_;
    std::optional<NSData> value_;
    bool notifying_ = false;
};

class CBService : public NSObject {
public:
    // The handle names the service to its device's radio; the UUID text when none is given.
    CBService(CBUUID uuid, bool primary, std::weak_ptr<CBPeripheral> peripheral, std::string handle = {});

    const CBUUID& UUID() const { return uuid_; }
    bool isPrimary() const { return primary_; }
    std::shared_ptr<CBPeripheral> peripheral() const { return peripheral_.lock(); }
    // Empty until the characteristics are discovered.
    std::vector<std::shared_ptr<CBCharacteristic>> characteristics() const;
    std::string description() const override;

private:
    friend class CBPeripheral;
    const std::string& handle() const { return handle_; }
    void setCharacteristics(std::vector<std::shared_ptr<CBCharacteristic>> characteristics);

    CBUUID uuid_;
    bool primary_;
    std::string handle_;
    std::weak_ptr<CBPeripheral> peripheral_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CBCharacteristic>> characteristics_;
};
