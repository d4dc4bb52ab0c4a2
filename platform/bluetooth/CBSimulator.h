#pragma once
// CBSimulator: the simulated air around the centrals of this process, one of the two radios (CBRadio). It
// holds the simulated devices in range and the Bluetooth power state; switching it changes every central's
// state. While BlueZ is the radio of the process, its devices are seen by no central.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBRadio.h"
#include "bluetooth/CBSimulatedPeripheral.h"
#include "foundation/NSError.h"

class CBSimulator : public CBRadio {
public:
    static CBSimulator& shared();

    // Puts a device in range. Scanning centrals discover it; pending connection requests to it complete.
    void addPeripheral(const std::shared_ptr<CBSimulatedPeripheral>& device);
    // Takes a device out of range; its links drop with the error (a connection time-out by default).
    void removePeripheral(const std::shared_ptr<CBSimulatedPeripheral>& device,
                          std::optional<NSError> linkLossError = std::nullopt);
    std::vector<std::shared_ptr<CBSimulatedPeripheral>> peripherals() const;
    std::shared_ptr<CBSimulatedPeripheral> peripheralWithIdentifier(const NSUUID& identifier) const;
    bool isInRange(const CBSimulatedPeripheral& device) const;

    // Bluetooth switched on or off. Off: every link drops and every central reports powered off.
    void setPoweredOn(bool on);
    CBManagerState state() const;

private:
    friend class CBSimulatedPeripheral;
    CBSimulator() = default;

    // CBRadio
    std::string name() const override { return "simulated"; }
    void attach(const std::shared_ptr<CBCentralManager>& central) override;
    void detach(const CBCentralManager*) override {}
    void startScan(const std::shared_ptr<CBCentralManager>& central,
                   const std::optional<std::vector<CBUUID>>& serviceUUIDs, bool allowDuplicates) override;
    void stopScan(const CBCentralManager*) override {}
    std::shared_ptr<CBRemoteDevice> deviceWithIdentifier(const NSUUID& identifier) override;

    std::vector<std::shared_ptr<CBCentralManager>> centrals();
    void deviceChanged(const std::shared_ptr<CBSimulatedPeripheral>& device);
    static void reportAdvertisement(CBCentralManager& central, const std::shared_ptr<CBSimulatedPeripheral>& device);
    void warnUnlessInUse();

    mutable std::mutex mutex_;
    CBManagerState state_ = CBManagerStatePoweredOn;
    std::vector<std::shared_ptr<CBSimulatedPeripheral>> devices_;
    std::vector<std::weak_ptr<CBCentralManager>> centrals_;
};
