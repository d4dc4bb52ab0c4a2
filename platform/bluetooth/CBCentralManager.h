#pragma once
// CBCentralManager: the central role. It reaches devices through the radio of the process (CBRadio: the
// simulated air or BlueZ). Every delegate callback, of the central and of its peripherals, runs on the queue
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
// The company identifier (two bytes, little-endian) followed by the manufacturer's bytes.
inline constexpr std::string_view CBAdvertisementDataManufacturerDataKey = "kCBAdvDataManufacturerData";
// A dictionary from service UUID texts to their data.
inline constexpr std::string_view CBAdvertisementDataServiceDataKey = "kCBAdvDataServiceData";

class CBCentralManager;
class CBRemoteDevice;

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
    // The state is unknown at first; the central reports the radio's state through the delegate once the radio
    // knows it (at once on the simulated air, after BlueZ's first answer otherwise), then every change.
    static std::shared_ptr<CBCentralManager> create(std::weak_ptr<CBCentralManagerDelegate> delegate,
                                                    std::shared_ptr<DispatchQueue> queue,
                                                    ValueDictionary options = {});
    ~CBCentralManager() override;

    // The state of a central from its creation until its queue has run the radio's first report: a central
    // read at once, right after create, answers this whatever the radio's state.
    static constexpr CBManagerState kStateAtCreation = CBManagerStateUnknown;

    CBManagerState state() const { return state_.load(); }
    std::shared_ptr<CBCentralManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CBCentralManagerDelegate> delegate);
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    const ValueDictionary& options() const { return options_; }

    // Reports each advertising device (offering one of the services, when given) through the delegate: once
    // per scan unless duplicates are allowed, then at each advertisement. Ignored unless powered on.
    void scanForPeripheralsWithServices(const std::optional<std::vector<CBUUID>>& serviceUUIDs,
                                        ValueDictionary options = {});
    void stopScan();
    bool isScanning() const { return scanning_.load(); }
    ValueDictionary scanOptions() const;

    // On the simulated air a connection request does not time out: it completes when the device is (or comes)
    // on the air. Through BlueZ it ends with the connection or with a failure to connect.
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
    friend class CBBlueZBridge;

    CBCentralManager(std::weak_ptr<CBCentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue,
                     ValueDictionary options);
    std::shared_ptr<CBCentralManager> self() { return sharedAs<CBCentralManager>(); }
    void deliver(std::function<void()> block);
    void drain();
    std::shared_ptr<CBPeripheral> peripheralForDevice(const std::shared_ptr<CBRemoteDevice>& device);
    std::vector<std::shared_ptr<CBPeripheral>> knownPeripherals() const;
    bool matchesScanLocked(const std::vector<CBUUID>& advertisedServices) const;

    // From the radio, on any thread.
    void radioStateChanged(CBManagerState state);
    void deviceDiscovered(const std::shared_ptr<CBRemoteDevice>& device, ValueDictionary advertisementData, int RSSI,
                          const std::vector<CBUUID>& advertisedServices);
    // The device can be reached again: a connection request waiting for it goes on.
    void deviceInRange(const std::shared_ptr<CBRemoteDevice>& device);
    void linkOpened(const std::shared_ptr<CBPeripheral>& peripheral);
    void linkFailed(const std::shared_ptr<CBPeripheral>& peripheral, const NSError& error);
    void linkDropped(const std::shared_ptr<CBPeripheral>& peripheral, const std::optional<NSError>& error);

    std::shared_ptr<DispatchQueue> queue_;
    ValueDictionary options_;
    std::atomic<CBManagerState> state_{kStateAtCreation};
    std::atomic<bool> scanning_{false};

    mutable std::mutex mutex_;
    std::weak_ptr<CBCentralManagerDelegate> delegate_;
    std::optional<std::vector<CBUUID>> scanServices_;
    ValueDictionary scanOptions_;
    bool scanAllowsDuplicates_ = false;  // read from scanOptions_ once, at the scan's start
    ValueDictionary connectOptions_;
    std::set<std::string> reportedThisScan_;
    std::map<std::string, std::shared_ptr<CBPeripheral>> peripherals_;  // by identifier text

    std::mutex chainMutex_;
    std::deque<std::function<void()>> chain_;
    bool draining_ = false;
};
