/*
 * Carries the app's GATT requests to the remote device and turns the answers into cached services,
 * characteristics and values. A request first needs a connected peripheral, then goes to the
 * device with a handle and a completion. The completion posts a block to the central's chain,
 * which checks the connection again, updates the cache and only then calls the delegate, so the
 * delegate finds the new data in place. Services and characteristics are matched by handle, which
 * lets an object the app holds survive a repeated discovery. mutex_ guards the delegate and the
 * service list.
 */
#include "bluetooth/CBPeripheral.h"

#include <algorithm>

#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBRadio.h"
#include "foundation/Log.h"

// The identifier is read from device_, as the parameter has been moved from by then. Members are
// initialized in declaration order, so device_ must stay declared before identifier_, and the
// device must not be null.
CBPeripheral::CBPeripheral(std::weak_ptr<CBCentralManager> central, std::shared_ptr<CBRemoteDevice> device)
    : central_(std::move(central)), device_(std::move(device)), identifier_(device_->identifier()) {}

CBPeripheral::~CBPeripheral() { device_->closeLink(this); }

std::optional<std::string> CBPeripheral::name() const { return device_->name(); }

std::shared_ptr<CBPeripheralDelegate> CBPeripheral::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void CBPeripheral::setDelegate(std::weak_ptr<CBPeripheralDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::vector<std::shared_ptr<CBService>> CBPeripheral::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

std::string CBPeripheral::description() const {
    return "<CBPeripheral " + identifier_.UUIDString() + " name = " + name().value_or("(null)") +
           " state = " + std::to_string(static_cast<long>(state())) + ">";
}

// A refused request is logged and goes no further: the delegate gets no callback for it.
bool CBPeripheral::requireConnected(const char* operation) const {
    if (state() == CBPeripheralStateConnected) return true;
    ZDLogError("[CoreBluetooth] API MISUSE: {} on a peripheral that is not connected ({})", operation,
               identifier_.UUIDString());
    return false;
}

void CBPeripheral::deliver(std::function<void()> block) {
    // Sharing the central's chain keeps these callbacks in order with its own. Once the central is
    // gone, the block is dropped.
    if (auto central = central_.lock()) central->deliver(std::move(block));
}

void CBPeripheral::setState(CBPeripheralState state) {
    // exchange sets the new state and returns the old in one step, so observers are told only of a
    // real change, and once even if two threads set the same state.
    if (state_.exchange(state) != state) didChangeValueForKey("state");
}

void CBPeripheral::invalidateServices() {
    std::lock_guard lock(mutex_);
    // Objects the app still holds are not changed, but the next discovery finds no handles to
    // match and creates new ones.
    services_.clear();
}

std::shared_ptr<CBCharacteristic> CBPeripheral::notifyingCharacteristic(const std::string& handle) const {
    // services() returns a copy, so mutex_ is not held during the search.
    for (auto& s : services())
        for (auto& c : s->characteristics())
            if (c->handle() == handle && c->isNotifying()) return c;
    return nullptr;
}

void CBPeripheral::discoverServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs) {
    if (!requireConnected("discoverServices")) return;
    auto me = self();
    device_->discoverServices(me, [me, serviceUUIDs](std::vector<CBGATTServiceDefinition> definitions,
                                                     std::optional<NSError> error) {
        me->deliver([me, definitions = std::move(definitions), serviceUUIDs, error] {
            // The link may have gone between the request and its answer; such an answer is dropped
            // without a callback.
            if (me->state() != CBPeripheralStateConnected) return;
            if (!error) {
                std::lock_guard lock(me->mutex_);
                auto existing = me->services_;
                // A filtered discovery adds to the list, an unfiltered one replaces it. With A and
                // B known, asking for C gives A, B, C; asking for everything when the device
                // reports B and C gives the same B object and a C, and A is gone.
                std::vector<std::shared_ptr<CBService>> next = serviceUUIDs ? existing : decltype(existing){};
                for (auto& d : definitions) {
                    if (serviceUUIDs &&
                        std::find(serviceUUIDs->begin(), serviceUUIDs->end(), d.uuid) == serviceUUIDs->end())
                        continue;
                    auto known = std::find_if(existing.begin(), existing.end(),
                                              [&](const auto& s) { return s->handle() == d.handle; });
                    if (serviceUUIDs && known != existing.end()) continue;  // already in the list
                    next.push_back(known != existing.end() ? *known
                                                           : std::make_shared<CBService>(d.uuid, d.primary, me, d.handle));
                }
                me->services_ = std::move(next);
            }
            // Reached after a failure too, with the list unchanged. The lock above has ended by
            // now, as delegate() takes the same mutex.
            if (auto d = me->delegate()) d->peripheralDidDiscoverServices(me, error);
        });
    });
}

void CBPeripheral::discoverCharacteristics(const std::optional<std::vector<CBUUID>>& characteristicUUIDs,
                                           const std::shared_ptr<CBService>& service) {
    if (!service || !requireConnected("discoverCharacteristics")) return;
    auto me = self();
    device_->discoverCharacteristics(
        me, service->handle(),
        [me, service, characteristicUUIDs](std::vector<CBGATTCharacteristicDefinition> definitions,
                                           std::optional<NSError> error) {
            me->deliver([me, service, characteristicUUIDs, definitions = std::move(definitions), error] {
                if (me->state() != CBPeripheralStateConnected) return;
                if (!error) {
                    auto existing = service->characteristics();
                    std::vector<std::shared_ptr<CBCharacteristic>> next;
                    for (auto& d : definitions) {
                        auto known = std::find_if(existing.begin(), existing.end(),
                                                  [&](const auto& c) { return c->handle() == d.handle; });
                        bool wanted = !characteristicUUIDs ||
                                      std::find(characteristicUUIDs->begin(), characteristicUUIDs->end(), d.uuid) !=
                                          characteristicUUIDs->end();
                        // Known characteristics stay whatever the filter says. If FF01 is known
                        // and the device reports FF01, FF02 and FF03, asking for FF02 gives FF01
                        // and FF02. Those the device no longer reports drop out, since the new
                        // list starts empty.
                        if (known != existing.end()) next.push_back(*known);
                        else if (wanted)
                            next.push_back(std::make_shared<CBCharacteristic>(d.uuid, d.properties, service, d.handle));
                    }
                    service->setCharacteristics(std::move(next));
                }
                if (auto d = me->delegate()) d->peripheralDidDiscoverCharacteristicsForService(me, service, error);
            });
        });
}

void CBPeripheral::readValueForCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic) {
    if (!characteristic || !requireConnected("readValueForCharacteristic")) return;
    auto me = self();
    device_->readValue(me, characteristic->handle(), [me, characteristic](NSData value, std::optional<NSError> error) {
        me->deliver([me, characteristic, value = std::move(value), error] {
            if (me->state() != CBPeripheralStateConnected) return;
            // A failed read leaves the previous value in place. The callback is the one
            // notifications use as well, so the delegate cannot tell the two apart by method.
            if (!error) characteristic->setValue(value);
            if (auto d = me->delegate()) d->peripheralDidUpdateValueForCharacteristic(me, characteristic, error);
        });
    });
}

void CBPeripheral::writeValue(const NSData& data, const std::shared_ptr<CBCharacteristic>& characteristic,
                              CBCharacteristicWriteType type) {
    if (!characteristic || !requireConnected("writeValue")) return;
    auto me = self();
    device_->writeValue(me, characteristic->handle(), data, type, [me, characteristic, type](std::optional<NSError> error) {
        // Writes without response are never confirmed, nor are their errors reported.
        if (type == CBCharacteristicWriteWithoutResponse) return;
        // The written data is not stored in the characteristic; its value changes through reads
        // and notifications.
        me->deliver([me, characteristic, error] {
            if (me->state() != CBPeripheralStateConnected) return;
            if (auto d = me->delegate()) d->peripheralDidWriteValueForCharacteristic(me, characteristic, error);
        });
    });
}

void CBPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic) {
    if (!characteristic || !requireConnected("setNotifyValue")) return;
    auto me = self();
    device_->setNotifyValue(me, characteristic->handle(), enabled,
                            [me, characteristic, enabled](std::optional<NSError> error) {
                                me->deliver([me, characteristic, enabled, error] {
                                    if (me->state() != CBPeripheralStateConnected) return;
                                    // The flag follows the device's consent, not the request.
                                    // Until this block has run, notified values find no notifying
                                    // characteristic and are dropped; after a refusal the old
                                    // setting stands.
                                    if (!error) characteristic->setNotifying(enabled);
                                    if (auto d = me->delegate())
                                        d->peripheralDidUpdateNotificationStateForCharacteristic(me, characteristic, error);
                                });
                            });
}

std::size_t CBPeripheral::maximumWriteValueLengthForType(CBCharacteristicWriteType type) const {
    return device_->maximumWriteValueLength(type);
}

void CBPeripheral::deviceNotified(const std::string& handle, const NSData& value) {
    auto me = self();
    // The characteristic is looked up when the block runs, not when the value arrives, so the
    // check sees changes to notification made by blocks ahead of it in the chain.
    deliver([me, handle, value] {
        if (me->state() != CBPeripheralStateConnected) return;
        auto c = me->notifyingCharacteristic(handle);
        if (!c) return;
        c->setValue(value);
        if (auto d = me->delegate()) d->peripheralDidUpdateValueForCharacteristic(me, c, std::nullopt);
    });
}
