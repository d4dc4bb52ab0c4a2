#pragma once
// CBSimulatedPeripheral: a simulated Bluetooth LE device (the GATT server side), put on the air with
// CBSimulator. It is configured by its services and characteristics and answers reads and writes from its
// stored values; behaviour hooks can answer differently: with another value, an error, silence, or by
// dropping the link. Hooks run on the thread that issued the request, with no lock held, and may call
// setValue, notify and disconnect.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/CBPeripheral.h"
#include "bluetooth/CBService.h"
#include "bluetooth/CBUUID.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSUUID.h"
#include "foundation/Value.h"

class CBSimulatedPeripheral : public NSObject {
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

    const NSUUID& identifier() const { return identifier_; }
    std::optional<std::string> name() const;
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

private:
    friend class CBPeripheral;
    friend class CBCentralManager;
    friend class CBSimulator;

    Reply handleRead(const std::shared_ptr<CBPeripheral>& link, const CBUUID& uuid);
    Reply handleWrite(const std::shared_ptr<CBPeripheral>& link, const CBUUID& uuid, const NSData& value,
                      CBCharacteristicWriteType type);
    Reply handleSetNotify(const std::shared_ptr<CBPeripheral>& link, const CBUUID& uuid, bool enabled);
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
};
