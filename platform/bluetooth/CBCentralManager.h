#pragma once
// CBCentralManager: the central role of the Bluetooth stand-in. It sees the simulated devices that are on
// the air (CBSimulator). Every delegate callback, of the central and of its peripherals, runs on the queue
// given at creation (the main queue when none), one at a time, in the order the events happened.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/CBPeripheral.h"
#include "bluetooth/CBUUID.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

enum CBManagerState : long {
    CBManagerStateUnknown = 0,
    CBManagerStateResetting = 1,
    CBManagerStateUnsupported = 2,
    CBManagerStateUnauthorized = 3,
    CBManagerStatePoweredOff = 4,
    CBManagerStatePoweredOn = 5,
};

inline constexpr std::string_view CBCentralManagerOptionShowPowerAlertKey = "kCBInitOptionShowPowerAlert";
inline constexpr std::string_view CBCentralManagerScanOptionAllowDuplicatesKey = "kCBScanOptionAllowDuplicates";
inline constexpr std::string_view CBConnectPeripheralOptionNotifyOnDisconnectionKey =
    "kCBConnectOptionNotifyOnDisconnection";
inline constexpr std::string_view CBAdvertisementDataLocalNameKey = "kCBAdvDataLocalName";
inline constexpr std::string_view CBAdvertisementDataServiceUUIDsKey = "kCBAdvDataServiceUUIDs";

class CBCentralManager;
class CBSimulatedPeripheral;

// Optional methods have empty defaults.
class CBCentralManagerDelegate {
public:
    virtual ~CBCentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(CBCentralManager& central) = 0;
    virtual void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                     const ValueDictionary& /*advertisementData*/, int /*RSSI*/) {}
    virtual void centralManagerDidConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&) {}
    virtual void centralManagerDidFailToConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                          const std::optional<NSError>&) {}
    virtual void centralManagerDidDisconnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                       const std::optional<NSError>&) {}
    virtual void centralManagerDidRetrieveConnectedPeripherals(CBCentralManager&,
                                                               const std::vector<std::shared_ptr<CBPeripheral>>&) {}
};

class CBCentralManager : public NSObject {
public:
    // The state is unknown at first; the central reports the radio's state through the delegate right after.
    static std::shared_ptr<CBCentralManager> create(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                    std::shared_ptr<DispatchQueue> queue,
                                                    ValueDictionary options = {});
    ~CBCentralManager() override;

    CBManagerState state() const { return state_.load(); }
    std::shared_ptr<CBCentralManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate);
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    const ValueDictionary& options() const { return options_; }

    // Reports each advertising device (offering one of the services, when given) through the delegate: once
    // per scan unless duplicates are allowed, which here also means once. Ignored unless powered on.
    void scanForPeripheralsWithServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs,
                                        ValueDictionary options = {});
    void stopScan();
    bool isScanning() const { return scanning_.load(); }
    ValueDictionary scanOptions() const;

    // A connection request does not time out: it completes when the device is (or comes) on the air.
    void connectPeripheral(const std::shared_ptr<CBPeripheral>& peripheral, ValueDictionary options = {});
    void cancelPeripheralConnection(const std::shared_ptr<CBPeripheral>& peripheral);
    // The options of the latest connection request.
    ValueDictionary lastConnectOptions() const;

    // Peripherals known by identifier (on the air, or seen by this central before); unknown ones are left out.
    std::vector<std::shared_ptr<CBPeripheral>> retrievePeripheralsWithIdentifiers(const std::vector<NSUUID>& ids);
    // Connected peripherals offering any of the services.
    std::vector<std::shared_ptr<CBPeripheral>> retrieveConnectedPeripheralsWithServices(
        const std::vector<CBUUID>& serviceUUIDs);

private:
    friend class CBPeripheral;
    friend class CBSimulator;
    friend class CBSimulatedPeripheral;

    CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue,
                     ValueDictionary options);
    std::shared_ptr<CBCentralManager> self() { return sharedAs<CBCentralManager>(); }
    void deliver(std::function<void()> block);
    void drain();
    std::shared_ptr<CBPeripheral> peripheralForDevice(const std::shared_ptr<CBSimulatedPeripheral>& device);
    bool matchesScan(const CBSimulatedPeripheral& device) const;
    void reportDiscovery(const std::shared_ptr<CBSimulatedPeripheral>& device);
    void completeConnection(const std::shared_ptr<CBPeripheral>& peripheral);
    // From the radio and the devices.
    void radioStateChanged(CBManagerState state);
    void deviceAppeared(const std::shared_ptr<CBSimulatedPeripheral>& device);
    void linkDropped(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<NSError>& error);

    std::shared_ptr<DispatchQueue> queue_;
    ValueDictionary options_;
    std::atomic<CBManagerState> state_{CBManagerStateUnknown};
    std::atomic<bool> scanning_{false};

    mutable std::mutex mutex_;
    std::weak_ptr<CBCentralManagerDelegate> delegate_;
    std::optional<std::vector<CBUUID>> scanServices_;
    ValueDictionary scanOptions_;
    ValueDictionary connectOptions_;
    std::set<std::string> reportedThisScan_;
    std::map<std::string, std::shared_ptr<CBPeripheral>> peripherals_;  // by identifier text

    std::mutex chainMutex_;
    std::deque<std::function<void()>> chain_;
    bool draining_ = false;
};
