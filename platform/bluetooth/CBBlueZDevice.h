#pragma once
// CBBlueZDevice: one org.bluez.Device1 object with its GATT services and characteristics, as the centrals'
// peripherals see it. Connect and Disconnect open and close the link (Connected and ServicesResolved both
// true make it open); services and characteristics come from the objects under the device; reads, writes
// and notification switches are calls on the characteristic objects, and changes of a notifying
// characteristic's Value are its notifications.
//
// The radio feeds it what BlueZ says, on the radio's loop thread; requests of peripherals come from any
// thread and are carried over to the loop thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/CBRadio.h"
#include "foundation/Value.h"

class CBBlueZRadio;

// What one message of BlueZ says of a device; a field it does not mention is empty.
struct CBBlueZDeviceUpdate {
    std::optional<std::string> name;  // empty text: the name went away
    std::optional<std::vector<CBUUID>> serviceUUIDs;
    std::optional<int> rssi;  // 0: not seen by the current discovery
    std::optional<std::map<std::uint16_t, NSData>> manufacturerData;
    std::optional<std::map<std::string, NSData>> serviceData;  // by service UUID text
    std::optional<bool> connected;
    std::optional<bool> servicesResolved;
};

// What BlueZ says of a GATT service or characteristic object.
struct CBBlueZGattUpdate {
    std::optional<CBUUID> uuid;
    std::optional<std::string> parent;  // the device of a service, the service of a characteristic
    std::optional<bool> primary;
    std::optional<unsigned> properties;
    std::optional<NSData> value;
    std::optional<std::uint16_t> mtu;
};

class CBBlueZDevice : public CBRemoteDevice, public std::enable_shared_from_this<CBBlueZDevice> {
public:
    // How long an answered read's value may come back as a change of Value, which is no notification.
    static constexpr double kReadEchoSeconds = 1.0;

    CBBlueZDevice(CBBlueZRadio& radio, std::string path, NSUUID identifier);

    // CBRemoteDevice
    const NSUUID& identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    std::vector<CBUUID> offeredServiceUUIDs() const override;
    void openLink(const std::shared_ptr<CBPeripheral>& link) override;
    void closeLink(const CBPeripheral* link) override;
    void discoverServices(const std::shared_ptr<CBPeripheral>& link, ServicesHandler done) override;
    void discoverCharacteristics(const std::shared_ptr<CBPeripheral>& link, const std::string& serviceHandle,
                                 CharacteristicsHandler done) override;
    void readValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, ValueHandler done) override;
    void writeValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, const NSData& value,
                    CBCharacteristicWriteType type, CompletionHandler done) override;
    void setNotifyValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, bool enabled,
                        CompletionHandler done) override;
    std::size_t maximumWriteValueLength(CBCharacteristicWriteType type) const override;

    // From the radio, on its loop thread.
    const std::string& path() const { return path_; }
    // Answers whether the advertisement changed (name, services, data or signal strength).
    bool update(const CBBlueZDeviceUpdate& update);
    void updateService(const std::string& path, const CBBlueZGattUpdate& update);
    void updateCharacteristic(const std::string& path, const CBBlueZGattUpdate& update);
    void removeGattObject(const std::string& path);
    void noteDisconnectionReason(std::string reason);
    // The object went out of BlueZ's tree (present false) or came back.
    void setPresent(bool present);
    // The adapter went off, or the radio stops: the links end without telling anyone (the centrals set their
    // peripherals' states themselves).
    void dropLinksSilently();
    void cancelConnectTimer();
    // The radio stops: its links end silently and nothing BlueZ said stays, until BlueZ says it again.
    void forget();
    // Seen by the current discovery and not connected.
    bool isAdvertising() const;
    void advertisement(ValueDictionary& data, int& rssi, std::vector<CBUUID>& services) const;

private:
    struct Link {
        std::weak_ptr<CBPeripheral> peripheral;
        const CBPeripheral* key = nullptr;
        bool open = false;
    };
    struct Service {
        CBUUID uuid;
        bool primary = true;
    };
    struct Characteristic {
        CBUUID uuid;
        std::string service;
        unsigned properties = 0;
        std::uint16_t mtu = 0;
    };
    struct Echo {
        NSData value;
        double until = 0;
    };

    // On the loop thread.
    void openLinkNow(const std::shared_ptr<CBPeripheral>& link);
    void closeLinkNow(const CBPeripheral* key);
    void connectAnswered(const std::optional<NSError>& error);
    void linkStateChanged(bool wasUsable);
    void openPendingLinks();
    void failPendingLinks(const NSError& error);
    void disconnect();
    bool isOpen(const CBPeripheral* key) const;
    std::vector<std::shared_ptr<CBPeripheral>> openLinks() const;
    bool usableLocked() const { return present_ && connected_ && servicesResolved_; }
    void characteristicValueChanged(const std::string& path, const NSData& value);
    // Runs the block on the loop thread with this device.
    void onLoop(std::function<void(CBBlueZDevice&)> block);

    CBBlueZRadio& radio_;
    const std::string path_;
    const NSUUID identifier_;

    mutable std::mutex mutex_;
    bool present_ = true;
    std::optional<std::string> name_;
    std::vector<CBUUID> advertisedServices_;
    int rssi_ = 0;
    std::map<std::uint16_t, NSData> manufacturerData_;
    std::map<std::string, NSData> serviceData_;
    bool connected_ = false;
    bool servicesResolved_ = false;
    std::map<std::string, Service> services_;                // by object path
    std::map<std::string, Characteristic> characteristics_;  // by object path

    // Loop thread only.
    std::vector<Link> links_;
    bool connecting_ = false;
    std::uint64_t connectTimer_ = 0;
    std::string disconnectionReason_;
    std::set<std::string> notifying_;
    std::map<std::string, Echo> echoes_;
};
