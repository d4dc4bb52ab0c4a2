/*
 * Plays the BlueZ daemon on a given bus: it takes the name org.bluez, exports an adapter, devices
 * and their GATT tree as D-Bus objects, and answers calls with what the simulated peripherals
 * reply. The state sits in one Model that belongs to the loop's thread: D-Bus handlers work on it
 * there, the public methods post a block there through sync and wait, and the peripherals'
 * callbacks are handed over to it. A device gets its bus object when discovery first sees it, its
 * services on Connect, and loses the services when the link drops. Signals and replies go out in a
 * fixed order, on which clients may rely.
 */
#include "FakeBlueZ.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <stdexcept>

#include "bluetooth/CBBlueZSupport.h"
#include "bluetooth/CBError.h"
#include "bluetooth/DBusEventLoop.h"

namespace zdtest {

namespace {

using Dictionary = std::map<std::string, sdbus::Variant>;

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";

// Cuts after the last dot, so "org.bluez.Device1" becomes "Device1". Without a dot, npos + 1 wraps
// to 0 and the whole name stays.
std::string shortName(const char* interface) {
    std::string s = interface;
    return s.substr(s.rfind('.') + 1);
}

// Read and Notify together give {"read", "notify"}; a property bit without a line here does not
// show in the Flags.
std::vector<std::string> flagsOf(unsigned properties) {
    std::vector<std::string> out;
    if (properties & CBCharacteristicPropertyBroadcast) out.push_back("broadcast");
    if (properties & CBCharacteristicPropertyRead) out.push_back("read");
    if (properties & CBCharacteristicPropertyWriteWithoutResponse) out.push_back("write-without-response");
    if (properties & CBCharacteristicPropertyWrite) out.push_back("write");
    if (properties & CBCharacteristicPropertyNotify) out.push_back("notify");
    if (properties & CBCharacteristicPropertyIndicate) out.push_back("indicate");
    return out;
}

// How BlueZ names a GATT failure of the device.
sdbus::Error blueZError(const std::optional<NSError>& error) {
    // A missing error, or one from another domain, has no ATT code to translate and becomes the
    // general Failed.
    if (!error || error->domain != CBATTErrorDomain) return sdbus::Error("org.bluez.Error.Failed", "Operation failed");
    switch (error->code) {
    case CBATTErrorReadNotPermitted: return sdbus::Error("org.bluez.Error.NotPermitted", "Read not permitted");
    case CBATTErrorWriteNotPermitted: return sdbus::Error("org.bluez.Error.NotPermitted", "Write not permitted");
    case CBATTErrorInsufficientAuthentication: return sdbus::Error("org.bluez.Error.NotPermitted", "Not paired");
    case CBATTErrorInvalidOffset: return sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid offset");
    case CBATTErrorInvalidAttributeValueLength: return sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid Length");
    case CBATTErrorInsufficientAuthorization: return sdbus::Error("org.bluez.Error.NotAuthorized", "Operation Not Authorized");
    case CBATTErrorRequestNotSupported: return sdbus::Error("org.bluez.Error.NotSupported", "Operation is not supported");
    // Code 0x0e gives "Operation failed with ATT error: 0x0e". The error name is the general
    // Failed here, so the text is the one place where a client can read the code.
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Operation failed with ATT error: 0x%02lx", error->code);
        return sdbus::Error("org.bluez.Error.Failed", text);
    }
    }
}

// The reason BlueZ gives for a link the device dropped.
std::string reasonFor(const std::optional<NSError>& error) {
    if (error && error->domain == CBErrorDomain && error->code == CBErrorConnectionTimeout) return "org.bluez.Reason.Timeout";
    // No error at all counts as the device hanging up by itself, the same as the explicit
    // disconnect code.
    if (!error || (error->domain == CBErrorDomain && error->code == CBErrorPeripheralDisconnected))
        return "org.bluez.Reason.Remote";
    return "org.bluez.Reason.Unknown";
}

void replyError(const sdbus::MethodCall& call, const sdbus::Error& error) { call.createErrorReply(error).send(); }
void replyEmpty(const sdbus::MethodCall& call) { call.createReply().send(); }

}  // namespace

// Owned through a shared_ptr because blocks posted to the loop hold the model until they have run,
// while the peripherals' callbacks keep a weak reference and so do not prolong its life.
struct FakeBlueZ::Model : std::enable_shared_from_this<FakeBlueZ::Model> {
    struct Characteristic {
        std::string path;
        CBUUID uuid;
        unsigned properties = 0;
        // Starts as the definition's value and then follows reads and the device's own
        // notifications; a write from the client leaves it alone.
        NSData value;
        bool notifying = false;
        std::unique_ptr<sdbus::IObject> object;
    };
    struct Service {
        std::string path;
        CBUUID uuid;
        bool primary = true;
        std::unique_ptr<sdbus::IObject> object;
        std::vector<std::unique_ptr<Characteristic>> characteristics;
    };
    // Known from addDevice on, but present on the bus only while `object` is set. The handlers
    // capture its raw address, so it lives behind a unique_ptr and must not be moved or copied.
    struct Device {
        std::string address, path;
        std::shared_ptr<CBSimulatedPeripheral> peripheral;
        Advertisement advertisement;
        std::int16_t rssi = 0;  // 0 while discovery has not seen it
        // The tests steer inRange and refused, either of which can make Connect fail. The other
        // two describe the link, and dropLink clears them together.
        bool inRange = true, refused = false, connected = false, resolved = false;
        std::unique_ptr<sdbus::IObject> object;
        std::vector<std::unique_ptr<Service>> services;
        // Calls the device left unanswered. Their callers wait until dropLink or tearDown replies
        // with an error.
        std::vector<sdbus::MethodCall> held;
    };

    // Being declared first, it is destroyed last, after the objects below that are registered on
    // its connection.
    DBusEventLoop loop;
    std::string busAddress;
    Options options;
    bool powered = true;
    bool discovering = false;
    std::vector<std::string> filterUUIDs;
    bool duplicateData = false;
    std::string filterText;
    std::unique_ptr<sdbus::IObject> root, adapter;
    std::map<std::string, std::unique_ptr<Device>> devices;  // by address
    // Objects gone from the tree, freed once the call being handled (maybe one of theirs) is over.
    std::vector<std::unique_ptr<Service>> retired;
    std::vector<Call> calls;

    sdbus::IConnection& connection() { return loop.connection(); }

    // The handlers call this before their checks, so refused calls are counted too; a discovery
    // filter is the exception, recorded once its keys are accepted. The method reads like
    // "Adapter1.StartDiscovery", the form callCount compares with.
    void record(const std::string& path, const char* interface, const char* method, std::string detail = {}) {
        calls.push_back(Call{path, shortName(interface) + "." + method, std::move(detail)});
    }

    // MARK: Adapter

    void exportAdapter() {
        adapter = sdbus::createObject(connection(), kAdapterPath);
        adapter->registerMethod(kAdapter, "StartDiscovery", "", "", [this](sdbus::MethodCall c) { startDiscovery(c); });
        adapter->registerMethod(kAdapter, "StopDiscovery", "", "", [this](sdbus::MethodCall c) { stopDiscovery(c); });
        adapter->registerMethod(kAdapter, "SetDiscoveryFilter", "a{sv}", "",
                                [this](sdbus::MethodCall c) { setDiscoveryFilter(c); });
        adapter->registerProperty(kAdapter, "Address", "s", [](sdbus::PropertyGetReply& r) { r << std::string("00:1A:7D:DA:71:01"); });
        // The getters read the model at the moment of asking, also when a PropertiesChanged signal
        // is put together from property names. A field must therefore be changed before its signal
        // is emitted, or the signal carries the old value.
        adapter->registerProperty(kAdapter, "Powered", "b", [this](sdbus::PropertyGetReply& r) { r << powered; });
        adapter->registerProperty(kAdapter, "Discovering", "b", [this](sdbus::PropertyGetReply& r) { r << discovering; });
        adapter->finishRegistration();
        adapter->emitInterfacesAddedSignal();
    }

    // Takes the filter over and keeps a readable form of it. The map sorts the keys, so the text
    // does not depend on the order sent: Transport "le" with DuplicateData true gives
    // "DuplicateData=true Transport=le". A known key that is not evaluated here shows with nothing
    // after the equals sign.
    void setDiscoveryFilter(sdbus::MethodCall& call) {
        Dictionary filter;
        call >> filter;
        static const std::set<std::string> known{"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable", "Pattern"};
        std::string text;
        for (auto& [key, value] : filter) {
            if (!known.count(key)) return replyError(call, sdbus::Error("org.bluez.Error.InvalidArguments", "Invalid arguments in method call"));
            std::string shown;
            if (key == "UUIDs" && value.containsValueOfType<std::vector<std::string>>()) {
                filterUUIDs = value.get<std::vector<std::string>>();
                for (auto& u : filterUUIDs) shown += (shown.empty() ? "" : ",") + u;
            } else if (key == "DuplicateData" && value.containsValueOfType<bool>()) {
                duplicateData = value.get<bool>();
                shown = duplicateData ? "true" : "false";
            } else if (key == "Transport" && value.containsValueOfType<std::string>()) {
                shown = value.get<std::string>();
            }
            text += (text.empty() ? "" : " ") + key + "=" + shown;
        }
        // Each call replaces the filter as a whole, so a key left out falls back to its default
        // instead of keeping the value of an earlier call.
        if (!filter.count("UUIDs")) filterUUIDs.clear();
        if (!filter.count("DuplicateData")) duplicateData = false;
        filterText = text;
        record(kAdapterPath, kAdapter, "SetDiscoveryFilter", text);
        replyEmpty(call);
    }

    void startDiscovery(sdbus::MethodCall& call) {
        record(kAdapterPath, kAdapter, "StartDiscovery");
        if (!powered) return replyError(call, sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready"));
        if (discovering) return replyError(call, sdbus::Error("org.bluez.Error.InProgress", "Operation already in progress"));
        discovering = true;
        adapter->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
        // The reply goes out ahead of the announcements, so the caller knows that discovery runs
        // before the first device arrives.
        replyEmpty(call);
        for (auto& [address, d] : devices) announce(*d);
    }

    void stopDiscovery(sdbus::MethodCall& call) {
        record(kAdapterPath, kAdapter, "StopDiscovery");
        if (!discovering) return replyError(call, sdbus::Error("org.bluez.Error.Failed", "No discovery started"));
        endDiscovery();
        replyEmpty(call);
    }

    void endDiscovery() {
        // setPowered comes here whether or not discovery was running.
        if (!discovering) return;
        discovering = false;
        if (adapter) adapter->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
        for (auto& [address, d] : devices) {
            // Devices this discovery never saw have no RSSI to take away, and those not exported
            // have no object to signal from.
            if (!d->rssi || !d->object) continue;
            // Back to 0 so that the next discovery finds a difference in announce: a device at -60
            // then signals its RSSI again although its strength is the same.
            d->rssi = 0;
            // BlueZ takes the property away rather than giving a value.
            auto signal = d->object->createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
            // The body names the interface, the changed values (none) and the invalidated
            // properties, which is where a removed RSSI belongs.
            signal << std::string(kDevice) << Dictionary{} << std::vector<std::string>{"RSSI"};
            d->object->emitSignal(signal);
        }
    }

    void setPowered(bool on) {
        if (powered == on) return;
        powered = on;
        // bluetoothd announces the new power state first, then ends what the adapter was doing.
        if (adapter) adapter->emitPropertiesChangedSignal(kAdapter, {"Powered"});
        // Powering on brings back neither links nor discovery; the client has to ask for both
        // again.
        if (on) return;
        for (auto& [address, d] : devices) dropLink(*d, "org.bluez.Reason.Local");
        endDiscovery();
    }

    // MARK: Devices

    bool passesFilter(const Device& d) const {
        if (filterUUIDs.empty()) return true;
        for (auto& u : d.peripheral->advertisedServiceUUIDs())
            if (std::find(filterUUIDs.begin(), filterUUIDs.end(), bluez::uuidText(u)) != filterUUIDs.end()) return true;
        return false;
    }

    // Makes a device visible to a running discovery: exported the first time, afterwards only its
    // RSSI is signalled. Seen again at -60 after -60 it stays silent unless DuplicateData was
    // asked for; at -50 it signals either way. A connected device is passed over, as is one out of
    // range.
    void announce(Device& d) {
        if (!discovering || !powered || !d.inRange || d.connected || !passesFilter(d)) return;
        // Compared before the next line overwrites the old strength.
        bool changed = d.rssi != d.advertisement.rssi;
        d.rssi = d.advertisement.rssi;
        if (!d.object) exportDevice(d);
        else if (changed || duplicateData) d.object->emitPropertiesChangedSignal(kDevice, {"RSSI"});
    }

    void exportDevice(Device& d) {
        d.object = sdbus::createObject(connection(), d.path);
        Device* device = &d;
        auto& o = *d.object;
        o.registerMethod(kDevice, "Connect", "", "", [this, device](sdbus::MethodCall c) { connect(*device, c); });
        o.registerMethod(kDevice, "Disconnect", "", "", [this, device](sdbus::MethodCall c) { disconnect(*device, c); });
        o.registerSignal(kDevice, "Disconnected", "ss");
        o.registerProperty(kDevice, "Address", "s", [device](sdbus::PropertyGetReply& r) { r << device->address; });
        // A device without a name has no Name property at all, rather than an empty one. The name
        // is copied at export, unlike the properties below, which are read from the device each
        // time.
        if (auto name = d.peripheral->name())
            o.registerProperty(kDevice, "Name", "s", [name = *name](sdbus::PropertyGetReply& r) { r << name; });
        o.registerProperty(kDevice, "UUIDs", "as", [device](sdbus::PropertyGetReply& r) {
            std::vector<std::string> texts;
            for (auto& u : device->peripheral->advertisedServiceUUIDs()) texts.push_back(bluez::uuidText(u));
            r << texts;
        });
        o.registerProperty(kDevice, "RSSI", "n", [device](sdbus::PropertyGetReply& r) { r << device->rssi; });
        o.registerProperty(kDevice, "ManufacturerData", "a{qv}", [device](sdbus::PropertyGetReply& r) {
            std::map<std::uint16_t, sdbus::Variant> data;
            for (auto& [company, bytes] : device->advertisement.manufacturerData) data[company] = sdbus::Variant(bytes);
            r << data;
        });
        o.registerProperty(kDevice, "ServiceData", "a{sv}", [device](sdbus::PropertyGetReply& r) {
            Dictionary data;
            for (auto& [uuid, bytes] : device->advertisement.serviceData) data[uuid] = sdbus::Variant(bytes);
            r << data;
        });
        o.registerProperty(kDevice, "Connected", "b", [device](sdbus::PropertyGetReply& r) { r << device->connected; });
        o.registerProperty(kDevice, "ServicesResolved", "b", [device](sdbus::PropertyGetReply& r) { r << device->resolved; });
        o.registerProperty(kDevice, "Adapter", "o", [](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(kAdapterPath); });
        o.finishRegistration();
        o.emitInterfacesAddedSignal();
    }

    // Callers drop the link first, because dropLink signals through the object freed here. A
    // device that discovery has not seen yet has no object, and nothing happens.
    void unexportDevice(Device& d) {
        if (!d.object) return;
        // The removal is announced while the object still exists, as the signal is sent through
        // it.
        d.object->emitInterfacesRemovedSignal();
        d.object.reset();
        d.rssi = 0;
    }

    void connect(Device& d, sdbus::MethodCall& call) {
        record(d.path, kDevice, "Connect");
        if (!powered) return replyError(call, sdbus::Error("org.bluez.Error.NotReady", "Resource Not Ready"));
        if (d.connected) return replyError(call, sdbus::Error("org.bluez.Error.AlreadyConnected", "Already Connected"));
        if (!d.inRange || d.refused)
            return replyError(call, sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local"));
        // Connected is announced before the GATT objects and ServicesResolved after them, so a
        // client that waits for the latter finds the whole tree in place. The reply to Connect
        // comes last of all.
        d.connected = true;
        d.object->emitPropertiesChangedSignal(kDevice, {"Connected"});
        exportGatt(d);
        d.resolved = true;
        d.object->emitPropertiesChangedSignal(kDevice, {"ServicesResolved"});
        replyEmpty(call);
    }

    void disconnect(Device& d, sdbus::MethodCall& call) {
        record(d.path, kDevice, "Disconnect");
        if (!d.connected) return replyError(call, sdbus::Error("org.bluez.Error.NotConnected", "Not Connected"));
        dropLink(d, "org.bluez.Reason.Local");
        replyEmpty(call);
    }

    // Ends a link in order: the reason, the unanswered calls, the GATT objects, and finally the
    // changed properties. For a link that is already down it does nothing, so it may be called for
    // a device in any state.
    void dropLink(Device& d, const std::string& reason) {
        if (!d.connected) return;
        // The object exists here, since the link is made through the Connect method of that very
        // object.
        auto signal = d.object->createSignal(kDevice, "Disconnected");
        signal << reason << std::string("disconnection");
        d.object->emitSignal(signal);
        for (auto& call : d.held) replyError(call, sdbus::Error("org.bluez.Error.Failed", "Connection reset by peer"));
        d.held.clear();
        unexportGatt(d);
        // Both flags fall before the one signal that reports them, so a client never reads one as
        // true beside the other as false.
        d.connected = d.resolved = false;
        d.object->emitPropertiesChangedSignal(kDevice, {"Connected", "ServicesResolved"});
    }

    // MARK: GATT

    void exportGatt(Device& d) {
        int handle = 0x000a;
        char suffix[32];
        for (auto& definition : d.peripheral->services()) {
            auto service = std::make_unique<Service>();
            std::snprintf(suffix, sizeof suffix, "/service%04x", handle++);
            service->path = d.path + suffix;
            service->uuid = definition.uuid;
            service->primary = definition.primary;
            service->object = sdbus::createObject(connection(), service->path);
            // Stays valid when the unique_ptr is moved into the device's list below, since the
            // Service itself does not move.
            Service* s = service.get();
            service->object->registerProperty(kService, "UUID", "s", [s](sdbus::PropertyGetReply& r) { r << bluez::uuidText(s->uuid); });
            service->object->registerProperty(kService, "Primary", "b", [s](sdbus::PropertyGetReply& r) { r << s->primary; });
            service->object->registerProperty(kService, "Device", "o", [path = d.path](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(path); });
            service->object->finishRegistration();
            // The service is announced before its characteristics, so a client hears of the parent
            // first.
            service->object->emitInterfacesAddedSignal();
            for (auto& c : definition.characteristics) {
                auto characteristic = std::make_unique<Characteristic>();
                std::snprintf(suffix, sizeof suffix, "/char%04x", handle);
                handle += 2;
                characteristic->path = service->path + suffix;
                characteristic->uuid = c.uuid;
                characteristic->properties = c.properties;
                characteristic->value = c.value;
                exportCharacteristic(d, *s, *characteristic);
                service->characteristics.push_back(std::move(characteristic));
            }
            d.services.push_back(std::move(service));
        }
    }

    void exportCharacteristic(Device& d, Service& s, Characteristic& c) {
        c.object = sdbus::createObject(connection(), c.path);
        Device* device = &d;
        // The handlers keep these raw pointers, so the characteristic must outlive its bus object,
        // which it owns.
        Characteristic* ch = &c;
        auto& o = *c.object;
        o.registerMethod(kCharacteristic, "ReadValue", "a{sv}", "ay", [this, device, ch](sdbus::MethodCall m) { read(*device, *ch, m); });
        o.registerMethod(kCharacteristic, "WriteValue", "aya{sv}", "", [this, device, ch](sdbus::MethodCall m) { write(*device, *ch, m); });
        o.registerMethod(kCharacteristic, "StartNotify", "", "", [this, device, ch](sdbus::MethodCall m) { notify(*device, *ch, true, m); });
        o.registerMethod(kCharacteristic, "StopNotify", "", "", [this, device, ch](sdbus::MethodCall m) { notify(*device, *ch, false, m); });
        o.registerProperty(kCharacteristic, "UUID", "s", [ch](sdbus::PropertyGetReply& r) { r << bluez::uuidText(ch->uuid); });
        o.registerProperty(kCharacteristic, "Service", "o", [path = s.path](sdbus::PropertyGetReply& r) { r << sdbus::ObjectPath(path); });
        o.registerProperty(kCharacteristic, "Value", "ay", [ch](sdbus::PropertyGetReply& r) { r << ch->value; });
        o.registerProperty(kCharacteristic, "Notifying", "b", [ch](sdbus::PropertyGetReply& r) { r << ch->notifying; });
        o.registerProperty(kCharacteristic, "Flags", "as", [ch](sdbus::PropertyGetReply& r) { r << flagsOf(ch->properties); });
        o.registerProperty(kCharacteristic, "MTU", "q", [device](sdbus::PropertyGetReply& r) { r << device->peripheral->mtu(); });
        o.finishRegistration();
        o.emitInterfacesAddedSignal();
    }

    void unexportGatt(Device& d) {
        for (auto& s : d.services) {
            // Taken down in the reverse of the order in which it was announced: characteristics
            // first, then their service.
            for (auto& c : s->characteristics) c->object->emitInterfacesRemovedSignal();
            s->object->emitInterfacesRemovedSignal();
            // Kept instead of freed, since this can run inside a handler of one of these
            // characteristics, when the device hangs up in reply to a read. Freeing it would
            // destroy the object whose handler is still on the stack.
            retired.push_back(std::move(s));
        }
        d.services.clear();
        // Posted so that it runs after the present handler has returned; the captured pointer
        // holds the model until then.
        loop.post([model = shared_from_this()] { model->retired.clear(); });
    }

    // The first match counts when several services share a UUID. Without a link there are no
    // services, and the answer is null.
    Characteristic* characteristic(Device& d, const CBUUID& uuid) {
        for (auto& s : d.services)
            for (auto& c : s->characteristics)
                if (c->uuid == uuid) return c.get();
        return nullptr;
    }

    // Acts on what the device answered; true when the call is answered (or held) already.
    bool answeredOtherwise(Device& d, const CBSimulatedPeripheral::Reply& reply, sdbus::MethodCall& call) {
        using Kind = CBSimulatedPeripheral::Reply::Kind;
        switch (reply.kind) {
        case Kind::Silence:
            // Neither a reply nor an error goes out, so the client sees a device that does not
            // respond.
            d.held.push_back(call);
            return true;
        case Kind::Disconnect:
            d.peripheral->disconnect(reply.error);  // the carrier drops the link, with its reason, first
            // This call was never among the held ones that dropLink answers, so it gets its own
            // error here.
            replyError(call, sdbus::Error("org.bluez.Error.Failed", "Connection reset by peer"));
            return true;
        case Kind::Error:
            replyError(call, blueZError(reply.error));
            return true;
        default:
            return false;
        }
    }

    // The device decides the outcome: a value is sent back and stored, anything else is dealt with
    // by answeredOtherwise, after which the characteristic may already be off the bus.
    void read(Device& d, Characteristic& c, sdbus::MethodCall& call) {
        Dictionary options;
        call >> options;
        record(c.path, kCharacteristic, "ReadValue", c.uuid.UUIDString());
        auto reply = d.peripheral->respondToRead(c.uuid);
        if (answeredOtherwise(d, reply, call)) return;
        auto answer = call.createReply();
        answer << reply.value;
        answer.send();
        // BlueZ keeps what it read as the characteristic's Value, and says so after answering.
        c.value = reply.value;
        if (c.object) c.object->emitPropertiesChangedSignal(kCharacteristic, {"Value"});
    }

    void write(Device& d, Characteristic& c, sdbus::MethodCall& call) {
        NSData value;
        Dictionary options;
        call >> value >> options;
        // A write that does not name its type is taken as one that wants the device's response.
        std::string type = "request";
        if (auto it = options.find("type"); it != options.end() && it->second.containsValueOfType<std::string>())
            type = it->second.get<std::string>();
        // The detail holds the UUID, the type and the length, so a three-byte command ends in
        // "command 3".
        record(c.path, kCharacteristic, "WriteValue", c.uuid.UUIDString() + " " + type + " " + std::to_string(value.size()));
        bool command = type == "command";
        auto reply = d.peripheral->respondToWrite(
            c.uuid, value, command ? CBCharacteristicWriteWithoutResponse : CBCharacteristicWriteWithResponse);
        // A command is answered once it is on its way, whatever the device makes of it.
        if (command && reply.kind != CBSimulatedPeripheral::Reply::Kind::Disconnect) return replyEmpty(call);
        if (answeredOtherwise(d, reply, call)) return;
        replyEmpty(call);
    }

    void notify(Device& d, Characteristic& c, bool enable, sdbus::MethodCall& call) {
        record(c.path, kCharacteristic, enable ? "StartNotify" : "StopNotify", c.uuid.UUIDString());
        // The device is asked only when the state would change. Starting twice succeeds quietly,
        // while stopping without a session is an error.
        if (c.notifying == enable) {
            if (enable) return replyEmpty(call);
            return replyError(call, sdbus::Error("org.bluez.Error.Failed", "No notify session started"));
        }
        auto reply = d.peripheral->respondToSetNotify(c.uuid, enable);
        if (answeredOtherwise(d, reply, call)) return;
        // Set only after the device agreed, so a refusal or a lost link leaves the subscription as
        // it was.
        c.notifying = enable;
        c.object->emitPropertiesChangedSignal(kCharacteristic, {"Notifying"});
        replyEmpty(call);
    }

    // MARK: What the devices do by themselves

    void deviceNotified(Device& d, const CBUUID& uuid, const NSData& value) {
        if (!d.connected) return;
        auto* c = characteristic(d, uuid);
        if (!c) return;
        c->value = value;
        if (c->notifying) c->object->emitPropertiesChangedSignal(kCharacteristic, {"Value"});
    }

    // Connects the peripheral's own actions to the model. The callbacks hold a weak model and look
    // the device up by address each time, because a peripheral can outlive the fake.
    void attachCarrier(Device& d) {
        std::weak_ptr<Model> weak = shared_from_this();
        std::string address = d.address;
        // Run at once when the device speaks on this thread (while answering a call), else handed over.
        auto onLoop = [weak](std::function<void(Model&)> block) {
            auto model = weak.lock();
            if (!model) return;
            // Running at once matters when a device hangs up while answering: dropLink must be
            // through before the handler goes on to reply.
            if (model->loop.isLoopThread()) block(*model);
            else model->loop.post([model, block] { block(*model); });
        };
        d.peripheral->setCarrier(CBSimulatedPeripheral::Carrier{
            [onLoop, address](const CBUUID& uuid, const NSData& value) {
                // UUID and value are captured as copies, since a posted block runs after the
                // caller's references may have ended.
                onLoop([address, uuid, value](Model& m) {
                    if (auto it = m.devices.find(address); it != m.devices.end()) m.deviceNotified(*it->second, uuid, value);
                });
            },
            [onLoop, address](const std::optional<NSError>& error) {
                onLoop([address, reason = reasonFor(error)](Model& m) {
                    if (auto it = m.devices.find(address); it != m.devices.end()) m.dropLink(*it->second, reason);
                });
            }});
    }

    // Clears the tree without the removal signals that unexportDevice and unexportGatt send. The
    // adapter and the root go after everything below them.
    void tearDown() {
        retired.clear();
        for (auto& [address, d] : devices) {
            // Cut off first, so that the peripheral no longer calls into a tree that is being
            // taken down.
            d->peripheral->setCarrier({});
            // Answered while the connection still stands, so the waiting callers get an error
            // instead of running into their timeouts.
            for (auto& call : d->held) replyError(call, sdbus::Error("org.bluez.Error.Failed", "BlueZ is stopping"));
            d->held.clear();
            d->services.clear();
            d->object.reset();
        }
        adapter.reset();
        root.reset();
    }
};

// D-Bus paths do not allow colons, so AA:BB:CC:DD:EE:01 ends in dev_AA_BB_CC_DD_EE_01.
std::string FakeBlueZ::devicePath(const std::string& address) {
    std::string path = std::string(kAdapterPath) + "/dev_" + address;
    std::replace(path.begin(), path.end(), ':', '_');
    return path;
}

FakeBlueZ::FakeBlueZ(const std::string& busAddress, Options options) : model_(std::make_shared<Model>()) {
    model_->options = options;
    model_->busAddress = busAddress;
    // Set before the loop starts, so its thread does not yet compete for the field.
    model_->powered = options.powered;
    auto* model = model_.get();
    std::string error;
    bool started = model->loop.start(
        "fake-bluez", [busAddress] { return sdbus::createSessionBusConnectionWithAddress(busAddress); },
        [model] {
            model->connection().requestName("org.bluez");
            model->root = sdbus::createObject(model->connection(), "/");
            // InterfacesAdded and InterfacesRemoved are sent on behalf of an object manager above
            // the object's path, so this one has to stand before the adapter is exported.
            model->root->addObjectManager();
            // Without an adapter the name org.bluez is still owned, but the tree below the root is
            // empty.
            if (model->options.adapter) model->exportAdapter();
        },
        &error);
    if (!started) throw std::runtime_error("the fake BlueZ did not start: " + error);
}

FakeBlueZ::~FakeBlueZ() { stop(); }

// Tears the tree down on the loop's thread. The destructor comes through here again after an
// earlier stop by a test.
void FakeBlueZ::stop() {
    auto model = model_;
    model->loop.stop([model] { model->tearDown(); });
}

// Runs the block on the loop's thread and waits for it, up to ten seconds, which keeps the model
// free of locks. It must not be called on that thread itself, where it would wait for a block that
// cannot start before it returns.
void FakeBlueZ::sync(const std::function<void(Model&)>& block) const {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    auto model = model_;
    model->loop.post([&, model] {
        block(*model);
        std::lock_guard lock(mutex);
        finished = true;
        // Notified with the lock still held: otherwise the waiter could see `finished`, return and
        // destroy the condition variable while it is being notified.
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate also covers a block that was done before the wait began, whose notification
    // nobody heard.
    if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }))
        throw std::runtime_error("the fake BlueZ did not answer");
}

void FakeBlueZ::addDevice(const std::shared_ptr<CBSimulatedPeripheral>& device, const std::string& address,
                          Advertisement advertisement) {
    sync([&](Model& m) {
        auto d = std::make_unique<Model::Device>();
        d->address = address;
        d->path = devicePath(address);
        d->peripheral = device;
        d->advertisement = std::move(advertisement);
        auto& slot = m.devices[address];
        // An address used before gets the new device in place of the old one. The slot is filled
        // before the carrier is attached, as the callbacks find the device through the map.
        slot = std::move(d);
        m.attachCarrier(*slot);
        // Shows the device at once if discovery is running; otherwise startDiscovery announces it
        // later.
        m.announce(*slot);
    });
}

// Acts like a device carried out of range: its link times out and its object goes. The entry stays
// in the map, so advertise can bring it back; an unknown address is ignored.
void FakeBlueZ::removeDevice(const std::string& address) {
    sync([&](Model& m) {
        auto it = m.devices.find(address);
        if (it == m.devices.end()) return;
        it->second->inRange = false;
        m.dropLink(*it->second, "org.bluez.Reason.Timeout");
        m.unexportDevice(*it->second);
    });
}

// Puts the device in range, also after removeDevice, with a new signal strength. The strength
// should not be 0, which stands for a device not seen.
void FakeBlueZ::advertise(const std::string& address, std::int16_t rssi) {
    sync([&](Model& m) {
        auto it = m.devices.find(address);
        if (it == m.devices.end()) return;
        it->second->inRange = true;
        it->second->advertisement.rssi = rssi;
        m.announce(*it->second);
    });
}

// Concerns later Connect calls; a link that is already up stays.
void FakeBlueZ::refuseConnections(const std::string& address, bool refuse) {
    sync([&](Model& m) {
        if (auto it = m.devices.find(address); it != m.devices.end()) it->second->refused = refuse;
    });
}

void FakeBlueZ::setPowered(bool powered) {
    sync([&](Model& m) { m.setPowered(powered); });
}

void FakeBlueZ::removeAdapter() {
    sync([&](Model& m) {
        for (auto& [address, d] : m.devices) {
            // Links and devices go before the adapter, whose path lies above theirs.
            m.dropLink(*d, "org.bluez.Reason.Local");
            m.unexportDevice(*d);
        }
        // Set directly rather than through endDiscovery: the devices are off the bus by now, so
        // there is no RSSI left to take away.
        m.discovering = false;
        if (!m.adapter) return;
        m.adapter->emitInterfacesRemovedSignal();
        m.adapter.reset();
    });
}

// Sends the signal of a power-off from a second connection, one that does not own org.bluez, to
// the other peers on the bus. The fake's own Powered stays as it was, so a client that goes by the
// sender can be told from one that does not.
void FakeBlueZ::forgePowerOff() {
    std::string fakeName;
    sync([&](Model& m) { fakeName = m.connection().getUniqueName(); });
    auto forger = sdbus::createSessionBusConnectionWithAddress(model_->busAddress);
    auto bus = sdbus::createProxy(*forger, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::vector<std::string> names;
    bus->callMethod("ListNames").onInterface("org.freedesktop.DBus").withTimeout(std::chrono::seconds(2)).storeResultsTo(names);
    auto self = forger->getUniqueName();
    auto adapterObject = sdbus::createObject(*forger, kAdapterPath);
    for (auto& name : names) {
        // Names without a leading colon are aliases of connections that are listed by their unique
        // names too, so they would get the signal twice. The forger and the fake itself are left
        // out.
        if (name.empty() || name[0] != ':' || name == self || name == fakeName) continue;
        auto signal = adapterObject->createSignal("org.freedesktop.DBus.Properties", "PropertiesChanged");
        // A signal addressed to one peer reaches it without a match rule of its own.
        signal.setDestination(name);
        signal << std::string(kAdapter) << Dictionary{{"Powered", sdbus::Variant(false)}} << std::vector<std::string>{};
        signal.send();
        // The peer handles its messages in order: once it answers, it has had the signal.
        auto peer = sdbus::createProxy(*forger, name, "/");
        peer->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer").withTimeout(std::chrono::seconds(2));
    }
}

std::vector<FakeBlueZ::Call> FakeBlueZ::calls() const {
    std::vector<Call> out;
    sync([&](Model& m) { out = m.calls; });
    return out;
}

// An empty method counts every call. Otherwise the whole recorded name has to match, such as
// "GattCharacteristic1.ReadValue".
std::size_t FakeBlueZ::callCount(const std::string& method) const {
    std::size_t count = 0;
    sync([&](Model& m) {
        count = method.empty() ? m.calls.size()
                               : static_cast<std::size_t>(std::count_if(m.calls.begin(), m.calls.end(),
                                                                        [&](const Call& c) { return c.method == method; }));
    });
    return count;
}

void FakeBlueZ::clearCalls() {
    sync([](Model& m) { m.calls.clear(); });
}

bool FakeBlueZ::isDiscovering() const {
    bool on = false;
    sync([&](Model& m) { on = m.discovering; });
    return on;
}

std::string FakeBlueZ::discoveryFilter() const {
    std::string text;
    sync([&](Model& m) { text = m.filterText; });
    return text;
}

// An unknown address counts as not connected.
bool FakeBlueZ::isConnected(const std::string& address) const {
    bool connected = false;
    sync([&](Model& m) {
        if (auto it = m.devices.find(address); it != m.devices.end()) connected = it->second->connected;
    });
    return connected;
}

// Shows a test that a call has reached a silent device and is waiting there; dropping the link
// takes that device's calls out of the sum.
std::size_t FakeBlueZ::heldCalls() const {
    std::size_t count = 0;
    sync([&](Model& m) {
        for (auto& [address, d] : m.devices) count += d->held.size();
    });
    return count;
}

}  // namespace zdtest
