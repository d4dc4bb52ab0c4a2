#pragma once
// CBSimulatedPeripheral: a simulated Bluetooth LE device (the GATT server side), put on the air with
// CBSimulator, or served by another carrier (a fake BlueZ in tests) through the respondTo... calls. It is
// configured by its services and characteristics and answers reads and writes from its stored values;
// behaviour hooks can answer differently: with another value, an error, silence, or by dropping the link.
// Hooks run on the thread that issued the request, with no lock held, and may call setValue, notify and
// disconnect.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBPeripheral.h"
#include "bluetooth/CBRadio.h"
#include "bluetooth/CBService.h"
#include "bluetooth/CBUUID.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "foundation/Value.h"

class CBSimulatedPeripheral : public NSObject, public CBRemoteDevice {
public:
    struct Characteristic {
        CBUUID uuid;
        unsigned properties = CBCharacteristicPropertyRead;
        NSData value;
    };
    struct Service {
        CBUUID uuid;
        std::vector<Characteristic> characteristics;
        bool primary = true;
    };

    // What the device does with one request.
    struct Reply {
        enum class Kind { Default, Value, Error, Silence, Disconnect };
        Kind kind = Kind::Default;
        NSData value;                        // Value: the answer to a read
        std::optional<NSError> error;        // Error: the error answered; Disconnect: the link-loss error, if any

        static Reply byDefault() { return {}; }
        static Reply withValue(NSData v) { return {Kind::Value, std::move(v), std::nullopt}; }
        static Reply ok() { return {Kind::Value, {}, std::nullopt}; }
        static Reply withError(NSError e) { return {Kind::Error, {}, std::move(e)}; }
        static Reply silence() { return {Kind::Silence, {}, std::nullopt}; }
        static Reply dropLink(std::optional<NSError> e) { return {Kind::Disconnect, {}, std::move(e)}; }
    };
    using ReadHandler = std::function<Reply(const CBUUID& characteristic)>;
    using WriteHandler =
        std::function<Reply(const CBUUID& characteristic, const NSData& value, CBCharacteristicWriteType type)>;

    // What centrals asked of the device, oldest first.
    struct Request {
        enum class Kind { Read, Write, SetNotify };
        Kind kind;
        CBUUID characteristic;
        NSData value;                                          // Write: the bytes
        CBCharacteristicWriteType type = CBCharacteristicWriteWithResponse;  // Write
        bool enabled = false;                                  // SetNotify
    };

    static std::shared_ptr<CBSimulatedPeripheral> create(std::optional<std::string> name, std::vector<Service> services,
                                                         NSUUID identifier = NSUUID());
    CBSimulatedPeripheral(std::optional<std::string> name, std::vector<Service> services, NSUUID identifier);

    const NSUUID& identifier() const override { return identifier_; }
    std::optional<std::string> name() const override;
    void setName(std::optional<std::string> name);
    std::vector<Service> services() const;
    void addService(Service service);
    void removeService(const CBUUID& uuid);
    // The services named in the advertisement; all of its services unless set.
    std::vector<CBUUID> advertisedServiceUUIDs() const;
    void setAdvertisedServiceUUIDs(std::optional<std::vector<CBUUID>> uuids);
    bool isAdvertising() const;
    void setAdvertising(bool advertising);

    // The stored value of a characteristic, changed without telling anyone.
    std::optional<NSData> value(const CBUUID& characteristic) const;
    void setValue(const CBUUID& characteristic, NSData value);
    // Stores the value and sends it to every connected central that switched notifications on for it.
    void notify(const CBUUID& characteristic, NSData value);

    void setReadHandler(ReadHandler handler);
    void setWriteHandler(WriteHandler handler);

    // The device drops every link; centrals see a disconnection with the error (none: a clean one).
    void disconnect(std::optional<NSError> error);
    bool isConnected() const;

    std::vector<Request> requests() const;
    void clearRequests();

    // The ATT MTU of a link to the device (23 by default): a write without response carries 3 bytes less.
    std::uint16_t mtu() const;
    void setMTU(std::uint16_t mtu);

    // Serving the device over another carrier: each call records the request and answers it as a request of
    // a linked central would be (hooks included); the carrier acts on the reply, and calls disconnect for a
    // dropped link.
    Reply respondToRead(const CBUUID& characteristic);
    Reply respondToWrite(const CBUUID& characteristic, const NSData& value, CBCharacteristicWriteType type);
    Reply respondToSetNotify(const CBUUID& characteristic, bool enabled);
    // What the carrier hears of: the values notified, and the device dropping its links.
    struct Carrier {
        std::function<void(const CBUUID& characteristic, const NSData& value)> notified;
        std::function<void(const std::optional<NSError>& error)> disconnected;
    };
    // Replaces the carrier; an empty one detaches it.
    void setCarrier(Carrier carrier);

private:
    friend class CBCentralManager;
    friend class CBSimulator;

    // CBRemoteDevice: the device seen by the centrals of the simulated air.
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

    // A request of a central: lost on the air when the device is no longer linked to it.
    Reply linkedRequest(const std::shared_ptr<CBPeripheral>& link, const std::function<Reply()>& respond);
    // Acts on a reply that answers with an error or a dropped link; true when it answered so.
    bool actOnFailure(const Reply& reply, const std::function<void(const NSError&)>& answerError);
    const Characteristic* findLocked(const CBUUID& uuid) const;
    Characteristic* findLocked(const CBUUID& uuid);
    bool isLinkedLocked(const CBPeripheral* link) const;
    void addLink(const std::shared_ptr<CBPeripheral>& link);
    void removeLink(const CBPeripheral* link);
    // Drops the links without telling their centrals (the radio went off).
    void dropLinksSilently();
    std::vector<std::shared_ptr<CBPeripheral>> links() const;

    NSUUID identifier_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    std::vector<Service> services_;
    std::optional<std::vector<CBUUID>> advertised_;
    bool advertising_ = true;
    ReadHandler readHandler_;
    WriteHandler writeHandler_;
    std::vector<std::weak_ptr<CBPeripheral>> links_;
    std::vector<Request> requests_;
    std::uint16_t mtu_ = 23;
    Carrier carrier_;
};
