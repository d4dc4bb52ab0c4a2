#pragma once
// What the device-layer tests share: a central connected to a simulated device, a card service started
// on it, and counting of notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "Hardware/HWCardHardwareService.h"
#include "Hardware/HWSimulatedCard.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBSimulatedPeripheral.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/NSNotificationCenter.h"
#include "testing/TestSupport.h"

namespace hwtest {

inline bool waitUntil(const std::function<bool()>& pred, double seconds = zdtest::kUntilItHolds) {
    return zdtest::runMainUntil(pred, seconds);
}

class CentralDelegate : public CBCentralManagerDelegate {
public:
    void centralManagerDidUpdateState(CBCentralManager&) override { ++stateUpdates; }
    void centralManagerDidConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&) override {
        ++connections;
    }
    void centralManagerDidDisconnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                               const std::optional<NSError>&) override {
        ++disconnections;
    }
    std::atomic<int> stateUpdates{0}, connections{0}, disconnections{0};
};

// A central (on a concurrent queue, like the device manager's) connected to a device on the air.
struct Connection {
    std::shared_ptr<CentralDelegate> delegate = std::make_shared<CentralDelegate>();
    std::shared_ptr<CBCentralManager> central;
    std::shared_ptr<CBPeripheral> peripheral;

    explicit Connection(const std::shared_ptr<CBSimulatedPeripheral>& device) {
        CBSimulator::shared().addPeripheral(device);
        central = CBCentralManager::create(delegate, DispatchQueue::concurrent("bluetooth.discovering"));
        EXPECT_TRUE(waitUntil([&] { return central->state() == CBManagerStatePoweredOn; }));
        peripheral = central->retrievePeripheralsWithIdentifiers({device->identifier()}).at(0);
        central->connectPeripheral(peripheral);
        EXPECT_TRUE(waitUntil([&] { return peripheral->state() == CBPeripheralStateConnected; }));
    }
};

// Discovers every service and characteristic of a connected peripheral through a delegate of its own.
inline void discoverAll(const std::shared_ptr<CBPeripheral>& peripheral) {
    struct Discovery : CBPeripheralDelegate {
        std::atomic<int> services{0}, characteristics{0};
        void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>&, const std::optional<NSError>&) override {
            ++services;
        }
        void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<CBPeripheral>&,
                                                            const std::shared_ptr<CBService>&,
                                                            const std::optional<NSError>&) override {
            ++characteristics;
        }
    };
    auto discovery = std::make_shared<Discovery>();
    peripheral->setDelegate(discovery);
    peripheral->discoverServices(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return discovery->services == 1; }));
    for (auto& s : peripheral->services()) peripheral->discoverCharacteristics(std::nullopt, s);
    ASSERT_TRUE(waitUntil([&] { return discovery->characteristics == static_cast<int>(peripheral->services().size()); }));
    peripheral->setDelegate({});
}

// Counts the notifications of one name from one object.
class NotificationCounter {
public:
    NotificationCounter(std::string_view name, const std::shared_ptr<NSObject>& object) {
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(
            name, object, nullptr, [count = count_](const NSNotification&) { ++*count; });
    }
    ~NotificationCounter() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }
    int count() const { return count_->load(); }

private:
    // Shared with the observer, which may still run on another thread when the counter goes.
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<NSObject> token_;
};

// A card service started on a connection to the card, with the values of its discovery reads received.
inline std::shared_ptr<HWCardHardwareService> startCardService(const Connection& connection,
                                                               bool expectBattery = true) {
    auto service = HWHardwareService::create<HWCardHardwareService>(connection.peripheral);
    service->start();
    EXPECT_TRUE(waitUntil([&] {
        return service->state() == HWServiceStateStarted && !service->firmware().empty() &&
               (!expectBattery || service->batteryLevel() != 0);
    }));
    return service;
}

// The card-data writes the device received, as (address, length) pairs.
inline std::vector<std::pair<int, std::size_t>> cardDataWrites(const CBSimulatedPeripheral& device) {
    std::vector<std::pair<int, std::size_t>> out;
    for (auto& r : device.requests()) {
        if (r.kind != CBSimulatedPeripheral::Request::Kind::Write) continue;
        auto text = r.characteristic.UUIDString();
        if (text >= "FF20" && text <= "FF23") out.emplace_back(std::stoi(text, nullptr, 16), r.value.size());
    }
    return out;
}

inline std::vector<std::string> writtenAddresses(const CBSimulatedPeripheral& device) {
    std::vector<std::string> out;
    for (auto& r : device.requests())
        if (r.kind == CBSimulatedPeripheral::Request::Kind::Write) out.push_back(r.characteristic.UUIDString());
    return out;
}

}  // namespace hwtest
