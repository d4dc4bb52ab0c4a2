#include "bluetooth/CBCentralManager.h"

#include <algorithm>

#include "bluetooth/CBSimulatedPeripheral.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/Log.h"

namespace {
constexpr int kSimulatedRSSI = -55;
}

std::shared_ptr<CBCentralManager> CBCentralManager::create(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                           std::shared_ptr<DispatchQueue> queue,
                                                           ValueDictionary options) {
    std::shared_ptr<CBCentralManager> central(
        new CBCentralManager(std::move(delegate), std::move(queue), std::move(options)));
    CBSimulator::shared().attach(central);
    // The first state report comes through the delegate, as on the device.
    central->deliver([central] {
        central->state_ = CBSimulator::shared().state();
        if (auto d = central->delegate()) d->centralManagerDidUpdateState(*central);
    });
    return central;
}

CBCentralManager::CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                   std::shared_ptr<DispatchQueue> queue, ValueDictionary options)
    : queue_(queue ? std::move(queue) : DispatchQueue::main()), options_(std::move(options)),
      delegate_(std::move(delegate)) {}

CBCentralManager::~CBCentralManager() {
    // A central that goes away takes its connections with it.
    for (auto& [id, p] : peripherals_) {
        p->device()->removeLink(p.get());
        p->setState(CBPeripheralStateDisconnected);
    }
}

std::shared_ptr<CBCentralManagerDelegate> CBCentralManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void CBCentralManager::setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void CBCentralManager::deliver(std::function<void()> block) {
    {
        std::lock_guard lock(chainMutex_);
        chain_.push_back(std::move(block));
        if (draining_) return;
        draining_ = true;
    }
    queue_->async([me = self()] { me->drain(); });
}

void CBCentralManager::drain() {
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(chainMutex_);
            if (chain_.empty()) {
                draining_ = false;
                return;
            }
            block = std::move(chain_.front());
            chain_.pop_front();
        }
        block();
    }
}

ValueDictionary CBCentralManager::scanOptions() const {
    std::lock_guard lock(mutex_);
    return scanOptions_;
}

ValueDictionary CBCentralManager::lastConnectOptions() const {
    std::lock_guard lock(mutex_);
    return connectOptions_;
}

void CBCentralManager::scanForPeripheralsWithServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs,
                                                      ValueDictionary options) {
    if (state() != CBManagerStatePoweredOn) {
        ZDLogError("[CoreBluetooth] API MISUSE: can only accept this command while in the powered on state");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        scanServices_ = serviceUUIDs;
        scanOptions_ = std::move(options);
        reportedThisScan_.clear();
        scanning_ = true;
    }
    for (auto& device : CBSimulator::shared().peripherals()) reportDiscovery(device);
}

void CBCentralManager::stopScan() {
    std::lock_guard lock(mutex_);
    scanning_ = false;
}

bool CBCentralManager::matchesScan(const CBSimulatedPeripheral& device) const {
    if (!device.isAdvertising()) return false;
    if (!scanServices_ || scanServices_->empty()) return true;
    for (auto& uuid : device.advertisedServiceUUIDs())
        if (std::find(scanServices_->begin(), scanServices_->end(), uuid) != scanServices_->end()) return true;
    return false;
}

void CBCentralManager::reportDiscovery(const std::shared_ptr<CBSimulatedPeripheral>& device) {
    {
        std::lock_guard lock(mutex_);
        if (!scanning_ || !matchesScan(*device)) return;
        if (!reportedThisScan_.insert(device->identifier().UUIDString()).second) return;
    }
    auto peripheral = peripheralForDevice(device);
    ValueDictionary advertisement;
    if (auto name = device->name()) advertisement[std::string(CBAdvertisementDataLocalNameKey)] = *name;
    ValueArray uuids;
    for (auto& u : device->advertisedServiceUUIDs()) uuids.emplace_back(u.UUIDString());
    advertisement[std::string(CBAdvertisementDataServiceUUIDsKey)] = std::move(uuids);
    deliver([me = self(), peripheral, advertisement = std::move(advertisement)] {
        if (!me->isScanning() || me->state() != CBManagerStatePoweredOn) return;
        if (auto d = me->delegate()) d->centralManagerDidDiscoverPeripheral(*me, peripheral, advertisement, kSimulatedRSSI);
    });
}

std::shared_ptr<CBPeripheral> CBCentralManager::peripheralForDevice(const std::shared_ptr<CBSimulatedPeripheral>& device) {
    std::lock_guard lock(mutex_);
    auto& slot = peripherals_[device->identifier().UUIDString()];
    if (!slot) slot = std::make_shared<CBPeripheral>(self(), device);
    return slot;
}

void CBCentralManager::connectPeripheral(const std::shared_ptr<CBPeripheral>& peripheral, ValueDictionary options) {
    {
        std::lock_guard lock(mutex_);
        connectOptions_ = std::move(options);
    }
    if (state() != CBManagerStatePoweredOn) {
        ZDLogError("[CoreBluetooth] API MISUSE: can only accept this command while in the powered on state");
        return;
    }
    if (!peripheral || peripheral->central_.lock().get() != this) {
        ZDLogError("[CoreBluetooth] API MISUSE: connecting a peripheral of another central");
        return;
    }
    if (peripheral->state() != CBPeripheralStateDisconnected) return;
    peripheral->setState(CBPeripheralStateConnecting);
    if (CBSimulator::shared().isInRange(*peripheral->device())) completeConnection(peripheral);
}

void CBCentralManager::completeConnection(const std::shared_ptr<CBPeripheral>& peripheral) {
    peripheral->device()->addLink(peripheral);
    deliver([me = self(), peripheral] {
        if (peripheral->state() != CBPeripheralStateConnecting) return;
        peripheral->setState(CBPeripheralStateConnected);
        if (auto d = me->delegate()) d->centralManagerDidConnectPeripheral(*me, peripheral);
    });
}

void CBCentralManager::cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) {
    if (!peripheral || peripheral->central_.lock().get() != this) return;
    if (peripheral->state() == CBPeripheralStateDisconnected) return;
    peripheral->setState(CBPeripheralStateDisconnecting);
    peripheral->device()->removeLink(peripheral.get());
    deliver([me = self(), peripheral] {
        if (peripheral->state() != CBPeripheralStateDisconnecting) return;
        peripheral->setState(CBPeripheralStateDisconnected);
        peripheral->invalidateServices();
        if (auto d = me->delegate()) d->centralManagerDidDisconnectPeripheral(*me, peripheral, std::nullopt);
    });
}

void CBCentralManager::linkDropped(const std::shared_ptr<CBPeripheral>& peripheral,
                                   const std::optional<NSError>& error) {
    deliver([me = self(), peripheral, error] {
        if (peripheral->state() == CBPeripheralStateDisconnected) return;
        peripheral->setState(CBPeripheralStateDisconnected);
        peripheral->invalidateServices();
        if (auto d = me->delegate()) d->centralManagerDidDisconnectPeripheral(*me, peripheral, error);
    });
}

std::vector<std::shared_ptr<CBPeripheral>> CBCentralManager::retrievePeripheralsWithIdentifiers(
    const std::vector<NSUUID>& ids) {
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& id : ids) {
        if (auto device = CBSimulator::shared().peripheralWithIdentifier(id)) {
            out.push_back(peripheralForDevice(device));
            continue;
        }
        std::lock_guard lock(mutex_);
        if (auto it = peripherals_.find(id.UUIDString()); it != peripherals_.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::shared_ptr<CBPeripheral>> CBCentralManager::retrieveConnectedPeripheralsWithServices(
    const std::vector<CBUUID>& serviceUUIDs) {
    std::vector<std::shared_ptr<CBPeripheral>> known;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, p] : peripherals_) known.push_back(p);
    }
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& p : known) {
        if (p->state() != CBPeripheralStateConnected) continue;
        auto services = p->device()->services();
        bool offers = std::any_of(services.begin(), services.end(), [&](const auto& s) {
            return std::find(serviceUUIDs.begin(), serviceUUIDs.end(), s.uuid) != serviceUUIDs.end();
        });
        if (offers) out.push_back(p);
    }
    return out;
}

void CBCentralManager::radioStateChanged(CBManagerState state) {
    deliver([me = self(), state] {
        if (state != CBManagerStatePoweredOn) {
            std::vector<std::shared_ptr<CBPeripheral>> known;
            {
                std::lock_guard lock(me->mutex_);
                for (auto& [id, p] : me->peripherals_) known.push_back(p);
            }
            for (auto& p : known) {
                p->device()->removeLink(p.get());
                p->setState(CBPeripheralStateDisconnected);
                p->invalidateServices();
            }
            me->scanning_ = false;
        }
        me->state_ = state;
        if (auto d = me->delegate()) d->centralManagerDidUpdateState(*me);
    });
}

void CBCentralManager::deviceAppeared(const std::shared_ptr<CBSimulatedPeripheral>& device) {
    if (state() == CBManagerStatePoweredOn) reportDiscovery(device);
    std::shared_ptr<CBPeripheral> pending;
    {
        std::lock_guard lock(mutex_);
        if (auto it = peripherals_.find(device->identifier().UUIDString()); it != peripherals_.end())
            pending = it->second;
    }
    if (pending && pending->state() == CBPeripheralStateConnecting && state() == CBManagerStatePoweredOn)
        completeConnection(pending);
}
