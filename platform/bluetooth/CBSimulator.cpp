/*
 * Keeps the devices in range and weak references to the centrals under one mutex, and turns
 * changes to either into calls on the centrals. A device that is added or that starts a scan's
 * report goes through reportAdvertisement, which builds the advertisement and hands it to a
 * central. Links are dropped and centrals notified from copies, after the lock is released, so a
 * callback may enter the simulator again without deadlock.
 */
#include "bluetooth/CBSimulator.h"

#include <algorithm>

#include "bluetooth/CBError.h"
#include "foundation/Log.h"

namespace {
constexpr int kSimulatedRSSI = -55;
}

// Allocated once and never destroyed, so code that runs during static destruction can still reach
// it.
CBSimulator& CBSimulator::shared() {
    static CBSimulator* s = new CBSimulator;
    return *s;
}

void CBSimulator::addPeripheral(const std::shared_ptr<CBSimulatedPeripheral>& device) {
    if (!device) return;
    warnUnlessInUse();
    {
        std::lock_guard lock(mutex_);
        // Adding a device twice ends here: no second entry and no second announcement.
        if (std::find(devices_.begin(), devices_.end(), device) != devices_.end()) return;
        devices_.push_back(device);
    }
    // Must follow the unlock, because deviceChanged takes the same non-recursive mutex through
    // isInRange and centrals.
    deviceChanged(device);
}

void CBSimulator::removePeripheral(const std::shared_ptr<CBSimulatedPeripheral>& device,
                                   std::optional<NSError> linkLossError) {
    if (!device) return;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(devices_.begin(), devices_.end(), device);
        if (it == devices_.end()) return;
        // Erased before the links drop, so a central that looks the device up on hearing of the
        // loss no longer finds it.
        devices_.erase(it);
    }
    // A missing error would read as a clean disconnection, so the time-out is filled in here.
    device->disconnect(linkLossError ? std::move(linkLossError)
                                     : std::optional<NSError>(CBMakeError(CBErrorConnectionTimeout,
                                                                          "The connection has timed out.")));
}

std::vector<std::shared_ptr<CBSimulatedPeripheral>> CBSimulator::peripherals() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::shared_ptr<CBSimulatedPeripheral> CBSimulator::peripheralWithIdentifier(const NSUUID& identifier) const {
    std::lock_guard lock(mutex_);
    for (auto& d : devices_)
        if (d->identifier() == identifier) return d;
    return nullptr;
}

bool CBSimulator::isInRange(const CBSimulatedPeripheral& device) const {
    std::lock_guard lock(mutex_);
    return std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == &device; });
}

void CBSimulator::setPoweredOn(bool on) {
    CBManagerState next = on ? CBManagerStatePoweredOn : CBManagerStatePoweredOff;
    std::vector<std::shared_ptr<CBSimulatedPeripheral>> devices;
    {
        std::lock_guard lock(mutex_);
        if (state_ == next) return;
        state_ = next;
        devices = devices_;
    }
    // Links go before the centrals are told, so the devices have already let go of them when
    // radioStateChanged arrives.
    if (!on)
        for (auto& d : devices) d->dropLinksSilently();
    for (auto& c : centrals()) c->radioStateChanged(next);
}

CBManagerState CBSimulator::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void CBSimulator::warnUnlessInUse() {
    static std::once_flag once;
    // Tested outside the once block, so a call made while this is the active radio does not use up
    // the single warning.
    if (&CBRadio::shared() == this) return;
    std::call_once(once, [] {
        ZDLogError("[CoreBluetooth] a simulated device is in range, but this process uses the {} radio: only "
                   "ZENDAROX_BLUETOOTH=simulated lets centrals see it",
                   CBRadio::shared().name());
    });
}

void CBSimulator::attach(const std::shared_ptr<CBCentralManager>& central) {
    CBManagerState state;
    {
        std::lock_guard lock(mutex_);
        // Expired entries are erased only here; centrals() merely skips them.
        std::erase_if(centrals_, [](const auto& w) { return w.expired(); });
        centrals_.push_back(central);
        // Read under the lock that covers the insertion: a power switch either comes before this
        // read or finds the central in the list.
        state = state_;
    }
    central->radioStateChanged(state);
}

void CBSimulator::startScan(const std::shared_ptr<CBCentralManager>& central,
                            const std::optional<std::vector<CBUUID>>&, bool) {
    // A scan reports each advertising device once, at its start; devices added later arrive
    // through deviceChanged. The filter is not applied here.
    for (auto& device : peripherals()) reportAdvertisement(*central, device);
}

void CBSimulator::reportAdvertisement(CBCentralManager& central, const std::shared_ptr<CBSimulatedPeripheral>& device) {
    if (!device->isAdvertising()) return;
    ValueDictionary advertisement;
    if (auto name = device->name()) advertisement[std::string(CBAdvertisementDataLocalNameKey)] = *name;
    auto advertised = device->advertisedServiceUUIDs();
    ValueArray uuids;
    for (auto& u : advertised) uuids.emplace_back(u.UUIDString());
    advertisement[std::string(CBAdvertisementDataServiceUUIDsKey)] = std::move(uuids);
    central.deviceDiscovered(device, std::move(advertisement), kSimulatedRSSI, advertised);
}

std::shared_ptr<CBRemoteDevice> CBSimulator::deviceWithIdentifier(const NSUUID& identifier) {
    return peripheralWithIdentifier(identifier);
}

std::vector<std::shared_ptr<CBCentralManager>> CBSimulator::centrals() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CBCentralManager>> out;
    for (auto& w : centrals_)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

void CBSimulator::deviceChanged(const std::shared_ptr<CBSimulatedPeripheral>& device) {
    if (!isInRange(*device)) return;
    for (auto& c : centrals()) {
        // A central that is not powered on misses the advertisement but is still told that the
        // device is in range.
        if (c->state() == CBManagerStatePoweredOn) reportAdvertisement(*c, device);
        c->deviceInRange(device);
    }
}
