/*
 * Holds the central's copies of services and characteristics. Identity fields are set once in the
 * constructors and read without a lock, while the value, the notifying flag and the characteristic
 * list change later and go through each object's own mutex.
 */
#include "bluetooth/CBService.h"

// An empty handle falls back to the UUID text, so handle() is usable either way.
CBCharacteristic::CBCharacteristic(CBUUID uuid, unsigned properties, std::weak_ptr<CBService> service,
                                   std::string handle)
    : uuid_(uuid), properties_(properties), handle_(handle.empty() ? uuid.UUIDString() : std::move(handle)),
      service_(std::move(service)) {}

std::optional<NSData> CBCharacteristic::value() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so a later setValue cannot change what the caller holds.
    return value_;
}

bool CBCharacteristic::isNotifying() const {
    std::lock_guard lock(mutex_);
    return notifying_;
}

std::string CBCharacteristic::description() const { return "<CBCharacteristic " + uuid_.UUIDString() + ">"; }

void CBCharacteristic::setValue(NSData value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
}

void CBCharacteristic::setNotifying(bool notifying) {
    std::lock_guard lock(mutex_);
    notifying_ = notifying;
}

CBService::CBService(CBUUID uuid, bool primary, std::weak_ptr<CBPeripheral> peripheral, std::string handle)
    : uuid_(uuid), primary_(primary), handle_(handle.empty() ? uuid.UUIDString() : std::move(handle)),
      peripheral_(std::move(peripheral)) {}

std::vector<std::shared_ptr<CBCharacteristic>> CBService::characteristics() const {
    std::lock_guard lock(mutex_);
    // Copies the list, so callers can iterate while a new discovery replaces it.
    return characteristics_;
}

std::string CBService::description() const { return "<CBService " + uuid_.UUIDString() + ">"; }

void CBService::setCharacteristics(std::vector<std::shared_ptr<CBCharacteristic>> characteristics) {
    std::lock_guard lock(mutex_);
    characteristics_ = std::move(characteristics);
}
