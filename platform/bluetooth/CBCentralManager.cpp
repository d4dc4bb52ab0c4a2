/*
 * Runs the central role between the app and the radio: requests go down to CBRadio or to a
 * peripheral's device, and the radio's events come back as delegate callbacks. Events arrive on
 * any thread and are queued as blocks by deliver, which drain runs one after another on the
 * central's queue. Each block checks the state again when it runs, since a cancel, a drop or a
 * power change may have come in between. mutex_ guards the delegate, scan settings and peripheral
 * map, chainMutex_ the pending blocks; neither is held while a delegate is called.
 */
#include "bluetooth/CBCentralManager.h"

#include <algorithm>

#include "bluetooth/CBRadio.h"
#include "foundation/Log.h"

namespace {

bool allowsDuplicates(const ValueDictionary& scanOptions) {
    auto it = scanOptions.find(CBCentralManagerScanOptionAllowDuplicatesKey);
    return it != scanOptions.end() && it->second.asBool().value_or(false);
}

}  // namespace

std::shared_ptr<CBCentralManager> CBCentralManager::create(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                           std::shared_ptr<DispatchQueue> queue,
                                                           ValueDictionary options) {
    // The constructor is private, so make_shared cannot reach it. Attaching waits until a
    // shared_ptr owns the central, because self(), which radio events go through, needs that
    // owner.
    std::shared_ptr<CBCentralManager> central(
        new CBCentralManager(std::move(delegate), std::move(queue), std::move(options)));
    // The radio reports its state, as the first delegate callback, once it knows it.
    CBRadio::shared().attach(central);
    return central;
}

CBCentralManager::CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                   std::shared_ptr<DispatchQueue> queue, ValueDictionary options)
    : queue_(queue ? std::move(queue) : DispatchQueue::main()), options_(std::move(options)),
      delegate_(std::move(delegate)) {}

CBCentralManager::~CBCentralManager() {
    auto& radio = CBRadio::shared();
    if (scanning_) radio.stopScan(this);
    // A central that goes away takes its connections with it.
    for (auto& [id, p] : peripherals_) {
        // The link is closed by raw pointer and the state set directly, with no disconnection
        // callback. Peripherals the app still holds then read as disconnected.
        p->device()->closeLink(p.get());
        p->setState(CBPeripheralStateDisconnected);
    }
    radio.detach(this);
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
        // A drain already scheduled or running will pick the new block up from chain_. Scheduling
        // a second one could run two blocks at once on a concurrent queue and lose their order.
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
            // Finding the chain empty and clearing draining_ happen under one lock, so a block
            // added concurrently is either seen here or starts a new drain.
            if (chain_.empty()) {
                draining_ = false;
                return;
            }
            block = std::move(chain_.front());
            chain_.pop_front();
        }
        // Runs without chainMutex_, as a delegate may call back into the central and reach
        // deliver, which takes that mutex.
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
    bool allowDuplicates = allowsDuplicates(options);
    {
        std::lock_guard lock(mutex_);
        scanServices_ = serviceUUIDs;
        scanOptions_ = std::move(options);
        scanAllowsDuplicates_ = allowDuplicates;
        // A new scan forgets what the last one reported, so the same devices are reported again.
        reportedThisScan_.clear();
        scanning_ = true;
    }
    // Called after mutex_ is released and scanning_ is set: a discovery takes the same mutex, and
    // would be dropped if the scan did not yet count as running.
    CBRadio::shared().startScan(self(), serviceUUIDs, allowDuplicates);
}

void CBCentralManager::stopScan() {
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) return;
        scanning_ = false;
    }
    CBRadio::shared().stopScan(this);
}

// The caller must hold mutex_. A missing or empty service list lets every device through;
// otherwise one service in common is enough.
bool CBCentralManager::matchesScanLocked(const std::vector<CBUUID>& advertisedServices) const {
    if (!scanServices_ || scanServices_->empty()) return true;
    for (auto& uuid : advertisedServices)
        if (std::find(scanServices_->begin(), scanServices_->end(), uuid) != scanServices_->end()) return true;
    return false;
}

void CBCentralManager::deviceDiscovered(const std::shared_ptr<CBRemoteDevice>& device, ValueDictionary advertisement,
                                        int RSSI, const std::vector<CBUUID>& advertisedServices) {
    {
        std::lock_guard lock(mutex_);
        if (!scanning_ || !matchesScanLocked(advertisedServices)) return;
        // insert tells whether the identifier is new to this scan. A device's first advertisement
        // passes; its second passes only if the scan allows duplicates.
        if (!reportedThisScan_.insert(device->identifier().UUIDString()).second && !scanAllowsDuplicates_)
            return;
    }
    auto peripheral = peripheralForDevice(device);
    deliver([me = self(), peripheral, advertisement = std::move(advertisement), RSSI] {
        // Discoveries still waiting in the chain when the scan stops are dropped here.
        if (!me->isScanning() || me->state() != CBManagerStatePoweredOn) return;
        if (auto d = me->delegate()) d->centralManagerDidDiscoverPeripheral(*me, peripheral, advertisement, RSSI);
    });
}

std::shared_ptr<CBPeripheral> CBCentralManager::peripheralForDevice(const std::shared_ptr<CBRemoteDevice>& device) {
    std::lock_guard lock(mutex_);
    // One CBPeripheral per identifier, kept as long as the central, so repeated discoveries and
    // retrievals hand out the same object with its state and services. This takes mutex_, so
    // callers must not hold it.
    auto& slot = peripherals_[device->identifier().UUIDString()];
    if (!slot) slot = std::make_shared<CBPeripheral>(self(), device);
    return slot;
}

std::vector<std::shared_ptr<CBPeripheral>> CBCentralManager::knownPeripherals() const {
    // Returns a copy, so callers can walk the list and change peripherals without holding mutex_.
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& [id, p] : peripherals_) out.push_back(p);
    return out;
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
    // A peripheral that is connecting, connected or disconnecting is left alone, and no callback
    // follows.
    if (peripheral->state() != CBPeripheralStateDisconnected) return;
    // Set before the link is opened, because linkOpened and linkFailed ignore a peripheral that is
    // not connecting.
    peripheral->setState(CBPeripheralStateConnecting);
    peripheral->device()->openLink(peripheral);
}

void CBCentralManager::linkOpened(const std::shared_ptr<CBPeripheral>& peripheral) {
    deliver([me = self(), peripheral] {
        // If the request was cancelled after the link opened but before this block ran, the state
        // is no longer connecting and the app is not told of a connection.
        if (peripheral->state() != CBPeripheralStateConnecting) return;
        peripheral->setState(CBPeripheralStateConnected);
        if (auto d = me->delegate()) d->centralManagerDidConnectPeripheral(*me, peripheral);
    });
}

void CBCentralManager::linkFailed(const std::shared_ptr<CBPeripheral>& peripheral, const NSError& error) {
    deliver([me = self(), peripheral, error] {
        if (peripheral->state() != CBPeripheralStateConnecting) return;
        peripheral->setState(CBPeripheralStateDisconnected);
        if (auto d = me->delegate()) d->centralManagerDidFailToConnectPeripheral(*me, peripheral, error);
    });
}

void CBCentralManager::cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral) {
    if (!peripheral || peripheral->central_.lock().get() != this) return;
    if (peripheral->state() == CBPeripheralStateDisconnected) return;
    // Set at once, on the caller's thread, so that a connection report still in the chain is
    // ignored. The disconnection is then reported without waiting for the device, and without an
    // error because the app asked for it. If linkDropped's block runs first, the state is already
    // disconnected and the block below does nothing, so the app gets one callback.
    peripheral->setState(CBPeripheralStateDisconnecting);
    peripheral->device()->closeLink(peripheral.get());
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
        if (auto device = CBRadio::shared().deviceWithIdentifier(id)) {
            out.push_back(peripheralForDevice(device));
            continue;
        }
        // Locked only on this path, since peripheralForDevice above takes the same mutex. An
        // identifier the radio does not know can still match a peripheral this central met
        // earlier.
        std::lock_guard lock(mutex_);
        if (auto it = peripherals_.find(id.UUIDString()); it != peripherals_.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<std::shared_ptr<CBPeripheral>> CBCentralManager::retrieveConnectedPeripheralsWithServices(
    const std::vector<CBUUID>& serviceUUIDs) {
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& p : knownPeripherals()) {
        if (p->state() != CBPeripheralStateConnected) continue;
        // Asks the device rather than the peripheral's services(), so a match does not depend on
        // the app having discovered services. Unlike in a scan, an empty list matches nothing.
        auto offered = p->device()->offeredServiceUUIDs();
        bool offers = std::any_of(offered.begin(), offered.end(), [&](const CBUUID& uuid) {
            return std::find(serviceUUIDs.begin(), serviceUUIDs.end(), uuid) != serviceUUIDs.end();
        });
        if (offers) out.push_back(p);
    }
    return out;
}

void CBCentralManager::radioStateChanged(CBManagerState state) {
    deliver([me = self(), state] {
        // A repeated state gives no callback; that includes a first report of Unknown, which
        // equals the state at creation.
        if (me->state_ == state) return;
        if (state != CBManagerStatePoweredOn) {
            // The radio has dropped its links; the peripherals only learn it here, without callbacks.
            for (auto& p : me->knownPeripherals()) {
                p->setState(CBPeripheralStateDisconnected);
                p->invalidateServices();
            }
            // Taken after the loop, as knownPeripherals locks the same mutex, and released at the
            // end of this branch, before delegate() needs it. The scan is not resumed when power
            // returns; the app has to start it again.
            std::lock_guard lock(me->mutex_);
            me->scanning_ = false;
        }
        me->state_ = state;
        if (auto d = me->delegate()) d->centralManagerDidUpdateState(*me);
    });
}

void CBCentralManager::deviceInRange(const std::shared_ptr<CBRemoteDevice>& device) {
    std::shared_ptr<CBPeripheral> pending;
    {
        std::lock_guard lock(mutex_);
        // Looks the device up without creating a peripheral, so devices this central never met are
        // ignored. Only a request still in the connecting state is opened again.
        if (auto it = peripherals_.find(device->identifier().UUIDString()); it != peripherals_.end())
            pending = it->second;
    }
    if (pending && pending->state() == CBPeripheralStateConnecting && state() == CBManagerStatePoweredOn)
        device->openLink(pending);
}
