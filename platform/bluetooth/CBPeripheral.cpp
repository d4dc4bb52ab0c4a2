#include "bluetooth/CBPeripheral.h"

#include <algorithm>

#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBSimulatedPeripheral.h"
#include "foundation/Log.h"

CBPeripheral::CBPeripheral(std::weak_ptr<CBCentralManager> central, std::shared_ptr<CBSimulatedPeripheral> device)
    : central_(std::move(central)), device_(std::move(device)), identifier_(device_->identifier()) {}

CBPeripheral::~CBPeripheral() { device_->removeLink(this); }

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

bool CBPeripheral::requireConnected(const char* operation) const {
    if (state() == CBPeripheralStateConnected) return true;
    ZDLogError("[CoreBluetooth] API MISUSE: {} on a peripheral that is not connected ({})", operation,
               identifier_.UUIDString());
    return false;
}

void CBPeripheral::deliver(std::function<void()> block) {
    if (auto central = central_.lock()) central->deliver(std::move(block));
}

void CBPeripheral::setState(CBPeripheralState state) {
    if (state_.exchange(state) != state) didChangeValueForKey("state");
}

void CBPeripheral::invalidateServices() {
    std::lock_guard lock(mutex_);
    services_.clear();
}

std::shared_ptr<CBCharacteristic> CBPeripheral::notifyingCharacteristic(const CBUUID& uuid) const {
    for (auto& s : services())
        for (auto& c : s->characteristics())
            if (c->UUID() == uuid && c->isNotifying()) return c;
    return nullptr;
}

void CBPeripheral::discoverServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs) {
    if (!requireConnected("discoverServices")) return;
    auto definitions = device_->services();
    auto me = self();
    deliver([me, definitions = std::move(definitions), serviceUUIDs] {
        if (me->state() != CBPeripheralStateConnected) return;
        {
            std::lock_guard lock(me->mutex_);
            auto existing = me->services_;
            std::vector<std::shared_ptr<CBService>> next = serviceUUIDs ? existing : decltype(existing){};
            for (auto& d : definitions) {
                if (serviceUUIDs && std::find(serviceUUIDs->begin(), serviceUUIDs->end(), d.uuid) == serviceUUIDs->end())
                    continue;
                auto known = std::find_if(existing.begin(), existing.end(),
                                          [&](const auto& s) { return s->UUID() == d.uuid; });
                if (serviceUUIDs && known != existing.end()) continue;  // already in the list
                next.push_back(known != existing.end() ? *known : std::make_shared<CBService>(d.uuid, d.primary, me));
            }
            me->services_ = std::move(next);
        }
        if (auto d = me->delegate()) d->peripheralDidDiscoverServices(me, std::nullopt);
    });
}

void CBPeripheral::discoverCharacteristics(const std::optional<std::vector<CBUUID>>& characteristicUUIDs,
                                           const std::shared_ptr<CBService>& service) {
    if (!service || !requireConnected("discoverCharacteristics")) return;
    std::optional<CBSimulatedPeripheral::Service> definition;
    for (auto& d : device_->services())
        if (d.uuid == service->UUID()) definition = d;
    auto me = self();
    deliver([me, service, definition = std::move(definition), characteristicUUIDs] {
        if (me->state() != CBPeripheralStateConnected) return;
        std::optional<NSError> error;
        if (!definition) {
            error = CBMakeATTError(CBATTErrorInvalidHandle, "The service is no longer offered.");
        } else {
            auto existing = service->characteristics();
            std::vector<std::shared_ptr<CBCharacteristic>> next;
            for (auto& d : definition->characteristics) {
                auto known = std::find_if(existing.begin(), existing.end(),
                                          [&](const auto& c) { return c->UUID() == d.uuid; });
                bool wanted = !characteristicUUIDs || std::find(characteristicUUIDs->begin(), characteristicUUIDs->end(),
                                                                d.uuid) != characteristicUUIDs->end();
                if (known != existing.end()) next.push_back(*known);
                else if (wanted) next.push_back(std::make_shared<CBCharacteristic>(d.uuid, d.properties, service));
            }
            service->setCharacteristics(std::move(next));
        }
        if (auto d = me->delegate()) d->peripheralDidDiscoverCharacteristicsForService(me, service, error);
    });
}

void CBPeripheral::readValueForCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic) {
    if (!characteristic || !requireConnected("readValueForCharacteristic")) return;
    auto me = self();
    auto reply = device_->handleRead(me, characteristic->UUID());
    using Kind = CBSimulatedPeripheral::Reply::Kind;
    switch (reply.kind) {
    case Kind::Default:
    case Kind::Value:
        deliver([me, characteristic, value = std::move(reply.value)] {
            if (me->state() != CBPeripheralStateConnected) return;
            characteristic->setValue(value);
            if (auto d = me->delegate()) d->peripheralDidUpdateValueForCharacteristic(me, characteristic, std::nullopt);
        });
        break;
    case Kind::Error:
        deliver([me, characteristic, error = reply.error] {
            if (me->state() != CBPeripheralStateConnected) return;
            if (auto d = me->delegate()) d->peripheralDidUpdateValueForCharacteristic(me, characteristic, error);
        });
        break;
    case Kind::Silence:
        break;
    case Kind::Disconnect:
        device_->disconnect(reply.error);
        break;
    }
}

void CBPeripheral::writeValue(const NSData& data, const std::shared_ptr<CBCharacteristic>& characteristic,
                              CBCharacteristicWriteType type) {
    if (!characteristic || !requireConnected("writeValue")) return;
    auto me = self();
    auto reply = device_->handleWrite(me, characteristic->UUID(), data, type);
    using Kind = CBSimulatedPeripheral::Reply::Kind;
    if (reply.kind == Kind::Disconnect) {
        device_->disconnect(reply.error);
        return;
    }
    // Writes without response are never confirmed, nor are their errors reported.
    if (type == CBCharacteristicWriteWithoutResponse || reply.kind == Kind::Silence) return;
    std::optional<NSError> error = reply.kind == Kind::Error ? reply.error : std::nullopt;
    deliver([me, characteristic, error] {
        if (me->state() != CBPeripheralStateConnected) return;
        if (auto d = me->delegate()) d->peripheralDidWriteValueForCharacteristic(me, characteristic, error);
    });
}

void CBPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<CBCharacteristic>& characteristic) {
    if (!characteristic || !requireConnected("setNotifyValue")) return;
    auto me = self();
    auto reply = device_->handleSetNotify(me, characteristic->UUID(), enabled);
    using Kind = CBSimulatedPeripheral::Reply::Kind;
    if (reply.kind == Kind::Silence) return;
    std::optional<NSError> error = reply.kind == Kind::Error ? reply.error : std::nullopt;
    deliver([me, characteristic, enabled, error] {
        if (me->state() != CBPeripheralStateConnected) return;
        if (!error) characteristic->setNotifying(enabled);
        if (auto d = me->delegate()) d->peripheralDidUpdateNotificationStateForCharacteristic(me, characteristic, error);
    });
}

void CBPeripheral::deviceNotified(const CBUUID& uuid, const NSData& value) {
    auto me = self();
    deliver([me, uuid, value] {
        if (me->state() != CBPeripheralStateConnected) return;
        auto c = me->notifyingCharacteristic(uuid);
        if (!c) return;
        c->setValue(value);
        if (auto d = me->delegate()) d->peripheralDidUpdateValueForCharacteristic(me, c, std::nullopt);
    });
}
