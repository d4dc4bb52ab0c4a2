#pragma once
// HWHardwareServiceManager: the application's one Bluetooth LE central. It scans, connects every peripheral
// it finds, discovers their services, creates a service object of each registered service class whose
// UUIDs a peripheral offers (and that the filter lets through), keeps those objects, stops them when their
// peripheral disconnects or Bluetooth goes off, and reconnects remembered peripherals every 2.5 s.
//
// Every central and peripheral callback and the reconnect timer run on the concurrent queue
// "bluetooth.discovering"; the manager's lists are used only on one serial queue of their own, so screens
// may read them from the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hardware/HWHardwareService.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBPeripheral.h"
#include "dispatch/DispatchQueue.h"
#include "foundation/NSObject.h"

enum HWHardwareServiceManagerState : std::int32_t {
    HWHardwareServiceManagerStatePoweredOff = 0,
    HWHardwareServiceManagerStateIdle = 1,
    HWHardwareServiceManagerStateScanning = 2,
};

inline constexpr std::string_view HWHardwareServiceManagerDidFindServiceNotification =
    "HWHardwareServiceConnectedNotification";
inline constexpr std::string_view HWHardwareServiceManagerDidLooseServiceNotification =
    "HWHardwareServiceDisconnectedNotification";
inline constexpr std::string_view HWHardwareServiceManagerDidChangeStateNotification =
    "HWHardwareServiceManagerDidChangeStateNotification";
inline constexpr std::string_view HWHardwareServiceManagerDidDiscoverPeripheralNotification =
    "HWHardwareServiceManagerDidDiscoverPeripheralNotification";
inline constexpr std::string_view HWHardwareServiceManagerServicesKey = "HWHardwareServicesKey";

// A kind of device service the manager knows.
struct HWHardwareServiceClass {
    std::string name;
    std::function<std::vector<CBUUID>()> serviceUUIDs;
    std::function<std::shared_ptr<HWHardwareService>(const std::shared_ptr<CBPeripheral>&)> create;
};

class HWHardwareServiceManager : public NSObject, public CBCentralManagerDelegate, public CBPeripheralDelegate {
public:
    using FilteringBlock = std::function<bool(const std::shared_ptr<CBPeripheral>&)>;

    // A repeating timer on a dispatch queue, on the installed clock.
    class Timer;

    static std::shared_ptr<HWHardwareServiceManager> defaultManager();
    HWHardwareServiceManager();
    ~HWHardwareServiceManager() override;

    void startPeripheralsScan();
    void stopPeripheralsScan();
    void disconnectPeripherals();
    HWHardwareServiceManagerState state() const;
    bool isScanning() const;

    // The live service objects, newest first (a copy).
    std::vector<std::shared_ptr<HWHardwareService>> hardwareServices() const;
    FilteringBlock filteringBlock() const;
    void setFilteringBlock(FilteringBlock block);

    static std::vector<HWHardwareServiceClass> hardwareServiceClasses();
    static std::vector<CBUUID> hardwareServiceUDIDs();

    void retrieveConnectedPeripherals();
    void startServicesOfPeripherals(const std::vector<std::shared_ptr<CBPeripheral>>& peripherals);
    // Every service of the peripherals given, or of all when none are given.
    void stopServicesOfPeripherals(const std::optional<std::vector<std::shared_ptr<CBPeripheral>>>& peripherals);
    void discoverServicesOfPeripheral(const std::shared_ptr<CBPeripheral>& peripheral);
    void reconnectKnownPeripherals();

    static std::shared_ptr<Timer> scheduleWithInterval(double interval, std::shared_ptr<DispatchQueue> queue,
                                                       std::function<void()> block);
    static void unscheduleWithSource(const std::shared_ptr<Timer>& timer);

    // What the manager holds (copies), for the screens and for tests.
    std::shared_ptr<CBCentralManager> centralManager() const;
    std::shared_ptr<DispatchQueue> queue() const;
    std::vector<NSUUID> peripheralIdentifiers() const;
    std::vector<std::shared_ptr<CBPeripheral>> peripherals() const;

    // CBCentralManagerDelegate
    void centralManagerDidUpdateState(CBCentralManager& central) override;
    void centralManagerDidDiscoverPeripheral(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral,
                                             const ValueDictionary& advertisementData, int RSSI) override;
    void centralManagerDidConnectPeripheral(CBCentralManager& central,
                                            const std::shared_ptr<CBPeripheral>& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(CBCentralManager& central,
                                                  const std::shared_ptr<CBPeripheral>& peripheral,
                                                  const std::optional<NSError>& error) override;
    void centralManagerDidDisconnectPeripheral(CBCentralManager& central,
                                               const std::shared_ptr<CBPeripheral>& peripheral,
                                               const std::optional<NSError>& error) override;
    void centralManagerDidRetrieveConnectedPeripherals(
        CBCentralManager& central, const std::vector<std::shared_ptr<CBPeripheral>>& peripherals) override;
    // CBPeripheralDelegate
    void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                       const std::optional<NSError>& error) override;

    static constexpr double kReconnectInterval = 2.5;

private:
    void connect(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral);
    void scanAll(CBCentralManager& central);
    void postNotification(std::string_view name, ValueDictionary userInfo = {});

    // Guards the central, its queue, the timer, the scanning flag and the filter.
    mutable std::mutex mutex_;
    std::shared_ptr<CBCentralManager> centralManager_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<Timer> recoveringTimer_;
    bool scanning_ = false;
    FilteringBlock filteringBlock_;

    // The lists below are used only on listQueue_.
    std::shared_ptr<DispatchQueue> listQueue_;
    std::vector<std::shared_ptr<HWHardwareService>> hardwareServices_;
    std::vector<NSUUID> peripheralIdentifiers_;
    std::vector<std::shared_ptr<CBPeripheral>> peripherals_;
};
