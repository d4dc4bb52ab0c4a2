/*
 * Keeps one device's state as BlueZ reports it and turns it into link, GATT and notification
 * events for the peripherals sharing the device. Reports are merged under mutex_, which other
 * threads take to read them; links, the connect attempt and notifications belong to the loop
 * thread and have no lock. A peripheral's request is posted to that thread and answered there,
 * from the merged state or after a D-Bus call. A link opens not when Connect answers but once the
 * device is present, connected and has its services resolved, which linkStateChanged and
 * openLinkNow check.
 */
#include "bluetooth/CBBlueZDevice.h"

#include <algorithm>
#include <chrono>
#include <sdbus-c++/sdbus-c++.h>

#include "bluetooth/CBBlueZRadio.h"
#include "bluetooth/CBBlueZSupport.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBError.h"
#include "foundation/Log.h"

namespace {

// Seconds on the monotonic clock, so that setting the system time neither stretches nor cuts the
// life of a read's echo.
double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// With no MTU known, the link has the smallest one.
constexpr std::uint16_t kDefaultMTU = 23;

// No D-Bus error gives an empty optional, which the completion handlers take as success; the
// operation goes along so that the translation can depend on what was being tried.
std::optional<NSError> errorOf(const sdbus::Error* error, bluez::Operation operation) {
    if (!error) return std::nullopt;
    return bluez::errorFromBlueZ(error->getName(), error->getMessage(), operation);
}

}  // namespace

CBBlueZDevice::CBBlueZDevice(CBBlueZRadio& radio, std::string path, NSUUID identifier)
    : radio_(radio), path_(std::move(path)), identifier_(identifier) {}

// The block holds a shared pointer to the device, which therefore outlives the wait in the queue.
// This needs a device owned by a shared_ptr: shared_from_this throws otherwise.
void CBBlueZDevice::onLoop(std::function<void(CBBlueZDevice&)> block) {
    radio_.post([self = shared_from_this(), block = std::move(block)] { block(*self); });
}

// MARK: - What BlueZ says

std::optional<std::string> CBBlueZDevice::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::vector<CBUUID> CBBlueZDevice::offeredServiceUUIDs() const {
    std::lock_guard lock(mutex_);
    // Until GATT services are known, what the device advertises is the best answer; afterwards the
    // real list replaces it entirely.
    if (services_.empty()) return advertisedServices_;
    std::vector<CBUUID> out;
    for (auto& [path, s] : services_) out.push_back(s.uuid);
    return out;
}

// Merges one message: fields it does not mention keep their value. Only advertisement fields count
// for the answer, so a message with just Connected returns false. The lock ends before
// linkStateChanged, which takes the same non-recursive mutex again and calls out to the host.
bool CBBlueZDevice::update(const CBBlueZDeviceUpdate& u) {
    bool advertised = false, wasUsable, isUsable;
    {
        std::lock_guard lock(mutex_);
        wasUsable = usableLocked();
        if (u.name) {
            advertised = true;
            name_ = u.name->empty() ? std::nullopt : u.name;
        }
        if (u.serviceUUIDs) {
            advertised = true;
            advertisedServices_ = *u.serviceUUIDs;
        }
        if (u.rssi) {
            advertised = true;
            rssi_ = *u.rssi;
        }
        if (u.manufacturerData) {
            advertised = true;
            manufacturerData_ = *u.manufacturerData;
        }
        if (u.serviceData) {
            advertised = true;
            serviceData_ = *u.serviceData;
        }
        if (u.connected) connected_ = *u.connected;
        if (u.servicesResolved) servicesResolved_ = *u.servicesResolved;
        isUsable = usableLocked();
    }
    // A mentioned Connected counts even when usability stays the same: if the connection goes
    // before the services were resolved, usable is false before and after, yet the waiting links
    // still have to be failed.
    if (wasUsable != isUsable || u.connected) linkStateChanged(wasUsable);
    return advertised;
}

void CBBlueZDevice::updateService(const std::string& path, const CBBlueZGattUpdate& u) {
    std::lock_guard lock(mutex_);
    // The first mention of a path creates the entry with its defaults; later messages fill in or
    // replace single fields.
    auto& s = services_[path];
    if (u.uuid) s.uuid = *u.uuid;
    if (u.primary) s.primary = *u.primary;
}

void CBBlueZDevice::updateCharacteristic(const std::string& path, const CBBlueZGattUpdate& u) {
    {
        std::lock_guard lock(mutex_);
        auto& c = characteristics_[path];
        if (u.uuid) c.uuid = *u.uuid;
        if (u.parent) c.service = *u.parent;
        if (u.properties) c.properties = *u.properties;
        if (u.mtu) c.mtu = *u.mtu;
    }
    // Done after the lock is released, because a notification calls the host, and the echo and
    // notification tables need no lock on this thread.
    if (u.value) characteristicValueChanged(path, *u.value);
}

void CBBlueZDevice::removeGattObject(const std::string& path) {
    // The path belongs to one of the two maps; erasing it from the other does nothing.
    std::lock_guard lock(mutex_);
    services_.erase(path);
    characteristics_.erase(path);
}

// Kept until linkStateChanged turns it into an error, so it has to be noted before the update that
// reports the connection gone.
void CBBlueZDevice::noteDisconnectionReason(std::string reason) { disconnectionReason_ = std::move(reason); }

void CBBlueZDevice::setPresent(bool present) {
    bool wasUsable;
    {
        std::lock_guard lock(mutex_);
        // A repeated report must not clear anything or end links a second time.
        if (present_ == present) return;
        wasUsable = usableLocked();
        present_ = present;
        // Connection, signal and GATT objects go with the object, so a device that comes back is
        // not usable until BlueZ reports it connected and resolved anew. Name and advertised data
        // stay.
        if (!present) {
            connected_ = servicesResolved_ = false;
            rssi_ = 0;
            services_.clear();
            characteristics_.clear();
        }
    }
    // Coming back opens nothing by itself. Going away passes the usability from before the fields
    // were cleared, which tells a lost link from one that never opened.
    if (!present) linkStateChanged(wasUsable);
}

void CBBlueZDevice::cancelConnectTimer() {
    radio_.cancel(connectTimer_);
    connectTimer_ = 0;
}

void CBBlueZDevice::dropLinksSilently() {
    links_.clear();
    connecting_ = false;
    cancelConnectTimer();
    notifying_.clear();
    echoes_.clear();
    disconnectionReason_.clear();
}

// Unlike setPresent(false), this tells no peripheral that its link ended. With present_ false,
// openLinkNow refuses new links until setPresent(true).
void CBBlueZDevice::forget() {
    dropLinksSilently();
    std::lock_guard lock(mutex_);
    present_ = connected_ = servicesResolved_ = false;
    rssi_ = 0;
    services_.clear();
    characteristics_.clear();
}

bool CBBlueZDevice::isAdvertising() const {
    std::lock_guard lock(mutex_);
    // A signal strength of 0 stands for not seen by the current discovery, so a device known only
    // from earlier does not count.
    return present_ && rssi_ != 0 && !connected_;
}

void CBBlueZDevice::advertisement(ValueDictionary& data, int& rssi, std::vector<CBUUID>& services) const {
    std::lock_guard lock(mutex_);
    if (name_) data[std::string(CBAdvertisementDataLocalNameKey)] = *name_;
    ValueArray uuids;
    for (auto& u : advertisedServices_) uuids.emplace_back(u.UUIDString());
    // The service list is written even when empty, while name, manufacturer data and service data
    // appear only when there is something to give.
    data[std::string(CBAdvertisementDataServiceUUIDsKey)] = std::move(uuids);
    if (!manufacturerData_.empty()) {
        // The platform gives the company identifier first, little-endian, then the bytes.
        auto& [company, bytes] = *manufacturerData_.begin();
        // Company 0x1234 with bytes AA BB becomes 34 12 AA BB. Only the entry with the lowest
        // company number is given, as the map is sorted by it.
        NSData value{static_cast<std::uint8_t>(company & 0xFF), static_cast<std::uint8_t>(company >> 8)};
        value.insert(value.end(), bytes.begin(), bytes.end());
        data[std::string(CBAdvertisementDataManufacturerDataKey)] = std::move(value);
    }
    if (!serviceData_.empty()) {
        ValueDictionary byService;
        for (auto& [uuid, bytes] : serviceData_) byService[uuid] = bytes;
        data[std::string(CBAdvertisementDataServiceDataKey)] = std::move(byService);
    }
    rssi = rssi_;
    services = advertisedServices_;
}

// MARK: - The link

void CBBlueZDevice::openLink(const std::shared_ptr<CBPeripheral>& link) {
    // A weak pointer, so that a queued request does not keep a released peripheral alive; if it is
    // gone when the block runs, no link is opened.
    std::weak_ptr<CBPeripheral> weak = link;
    onLoop([weak](CBBlueZDevice& self) {
        if (auto p = weak.lock()) self.openLinkNow(p);
    });
}

void CBBlueZDevice::closeLink(const CBPeripheral* link) {
    // The pointer serves only as a key to compare and is never dereferenced, so the peripheral may
    // already be destroyed when the block runs.
    onLoop([link](CBBlueZDevice& self) { self.closeLinkNow(link); });
}

void CBBlueZDevice::openLinkNow(const std::shared_ptr<CBPeripheral>& link) {
    bool present, usable;
    {
        std::lock_guard lock(mutex_);
        present = present_;
        usable = usableLocked();
    }
    // Refused before the link enters the list, so this failure is reported once and leaves nothing
    // to clean up.
    if (!present || radio_.state() != CBManagerStatePoweredOn) {
        radio_.host().linkFailed(link, CBMakeError(CBErrorConnectionFailed, "The device is not known to BlueZ."));
        return;
    }
    // One entry per peripheral: asking again while the link waits or is open adds no second one,
    // which would double its reports.
    if (std::none_of(links_.begin(), links_.end(), [&](const Link& l) { return l.key == link.get(); }))
        links_.push_back(Link{link, link.get(), false});
    // Another peripheral may already hold the connection; the new link then opens at once without
    // a call.
    if (usable) {
        openPendingLinks();
        return;
    }
    // One Connect serves all links that wait; later ones just join the list.
    if (connecting_) return;
    connecting_ = true;
    std::weak_ptr<CBBlueZDevice> weak = shared_from_this();
    radio_.call(path_, bluez::kDeviceInterface, "Connect", nullptr, CBBlueZRadio::kConnectTimeout,
                [weak](sdbus::MethodReply*, const sdbus::Error* error) {
                    auto self = weak.lock();
                    if (!self) return;
                    // Being connected already is what was wanted, so it counts as success, and the
                    // link then waits for the services like any other.
                    bool already = error && error->getName() == "org.bluez.Error.AlreadyConnected";
                    self->connectAnswered(already ? std::nullopt : errorOf(error, bluez::Operation::Connect));
                });
    // BlueZ resolves the services after Connect answers: that too has to end.
    connectTimer_ = radio_.after(CBBlueZRadio::kConnectTimeout, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The timer has fired: its number is cleared first, so that failPendingLinks does not
        // cancel a timer that no longer exists.
        self->connectTimer_ = 0;
        self->connecting_ = false;
        self->failPendingLinks(CBMakeError(CBErrorConnectionTimeout, "The connection has timed out."));
    });
}

void CBBlueZDevice::connectAnswered(const std::optional<NSError>& error) {
    connecting_ = false;
    if (!error) return;  // open once the services are resolved, or failed by the timer
    ZDLogError("[CoreBluetooth] connecting {} failed: {}", path_, error->localizedDescription());
    failPendingLinks(*error);
}

// Ends the links that wait and leaves open ones alone. They are taken out of the list before the
// host is told, so the reports do not depend on a list that is still changing.
void CBBlueZDevice::failPendingLinks(const NSError& error) {
    cancelConnectTimer();
    std::vector<Link> failed;
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->open) {
            ++it;
            continue;
        }
        failed.push_back(*it);
        it = links_.erase(it);
    }
    for (auto& l : failed)
        if (auto p = l.peripheral.lock()) radio_.host().linkFailed(p, error);
    // Half a connection is not left behind.
    if (links_.empty()) disconnect();
}

void CBBlueZDevice::openPendingLinks() {
    cancelConnectTimer();
    // May run again while the device stays usable; the open flag ensures that a link is reported
    // opened only once.
    for (auto& l : links_) {
        if (l.open) continue;
        l.open = true;
        if (auto p = l.peripheral.lock()) radio_.host().linkOpened(p);
    }
}

// Decides what a change means for the links. Usable opens those waiting; connected but never yet
// usable means wait; not usable during a Connect that has not led to a usable link leaves the
// outcome to its answer or timer. In all other cases the connection is lost: open links are
// dropped and, with no Connect pending, waiting ones fail.
void CBBlueZDevice::linkStateChanged(bool wasUsable) {
    bool usable, connected;
    {
        std::lock_guard lock(mutex_);
        usable = usableLocked();
        connected = connected_;
    }
    if (usable) {
        openPendingLinks();
        return;
    }
    if (connected && !wasUsable) return;  // connected, services still being resolved
    if (!wasUsable && connecting_) return;  // the pending Connect answers for itself
    // The link went: the central did not ask for it (a link it closed is no longer in the list).
    auto error = bluez::disconnectionError(disconnectionReason_);
    // Used up here, so that an old reason does not explain the next loss.
    disconnectionReason_.clear();
    notifying_.clear();
    echoes_.clear();
    std::vector<Link> dropped;
    std::vector<Link> pending;
    for (auto& l : links_) (l.open ? dropped : pending).push_back(l);
    // With A open and B waiting, A is dropped in either case. B stays listed while a Connect is
    // pending; otherwise the list ends empty and B is told it failed.
    links_ = connecting_ ? pending : std::vector<Link>{};
    for (auto& l : dropped)
        if (auto p = l.peripheral.lock()) radio_.host().linkDropped(p, error);
    if (!connecting_)
        for (auto& l : pending)
            if (auto p = l.peripheral.lock()) radio_.host().linkFailed(p, error);
}

void CBBlueZDevice::closeLinkNow(const CBPeripheral* key) {
    auto before = links_.size();
    std::erase_if(links_, [&](const Link& l) { return l.key == key; });
    // An unknown key changes nothing, and while other peripherals still hold links the shared
    // connection stays up. Only removing the last one disconnects.
    if (links_.size() == before || !links_.empty()) return;
    cancelConnectTimer();
    disconnect();
}

void CBBlueZDevice::disconnect() {
    bool linked;
    {
        std::lock_guard lock(mutex_);
        // A Connect still under way counts too, since it could otherwise complete with no link
        // left to use it.
        linked = present_ && (connected_ || connecting_);
    }
    notifying_.clear();
    echoes_.clear();
    if (!linked) return;
    radio_.call(path_, bluez::kDeviceInterface, "Disconnect", nullptr, CBBlueZRadio::kCallTimeout,
                [path = path_](sdbus::MethodReply*, const sdbus::Error* error) {
                    // Not being connected is the state asked for, so that answer is not logged.
                    if (error && error->getName() != "org.bluez.Error.NotConnected")
                        ZDLogError("[CoreBluetooth] disconnecting {} failed: {}", path, error->getMessage());
                });
}

bool CBBlueZDevice::isOpen(const CBPeripheral* key) const {
    return std::any_of(links_.begin(), links_.end(), [&](const Link& l) { return l.key == key && l.open; });
}

// The returned shared pointers keep the peripherals alive while the caller goes through them,
// independently of the link list.
std::vector<std::shared_ptr<CBPeripheral>> CBBlueZDevice::openLinks() const {
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& l : links_)
        if (l.open)
            if (auto p = l.peripheral.lock()) out.push_back(std::move(p));
    return out;
}

// MARK: - GATT

void CBBlueZDevice::discoverServices(const std::shared_ptr<CBPeripheral>& link, ServicesHandler done) {
    const CBPeripheral* key = link.get();
    onLoop([key, done = std::move(done)](CBBlueZDevice& self) {
        // A link that is not open, or no longer is when the block runs, gets no answer: the
        // handler is not called. The other GATT requests do the same.
        if (!self.isOpen(key)) return;
        std::vector<CBGATTServiceDefinition> out;
        {
            std::lock_guard lock(self.mutex_);
            // Answered from the objects already reported, without a D-Bus call. The object path
            // becomes the service's handle, which discoverCharacteristics looks up again.
            for (auto& [path, s] : self.services_) out.push_back({s.uuid, s.primary, path});
        }
        done(std::move(out), std::nullopt);
    });
}

void CBBlueZDevice::discoverCharacteristics(const std::shared_ptr<CBPeripheral>& link, const std::string& serviceHandle,
                                            CharacteristicsHandler done) {
    const CBPeripheral* key = link.get();
    onLoop([key, serviceHandle, done = std::move(done)](CBBlueZDevice& self) {
        if (!self.isOpen(key)) return;
        std::vector<CBGATTCharacteristicDefinition> out;
        {
            std::lock_guard lock(self.mutex_);
            // An unknown service is an error, whereas a known one without characteristics gives an
            // empty list and no error.
            if (!self.services_.count(serviceHandle)) {
                done({}, CBMakeATTError(CBATTErrorInvalidHandle, "The service is no longer offered."));
                return;
            }
            for (auto& [path, c] : self.characteristics_)
                if (c.service == serviceHandle) out.push_back({c.uuid, c.properties, path});
        }
        done(std::move(out), std::nullopt);
    });
}

void CBBlueZDevice::readValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, ValueHandler done) {
    const CBPeripheral* key = link.get();
    onLoop([key, handle, done = std::move(done)](CBBlueZDevice& self) {
        if (!self.isOpen(key)) return;
        // The call holds the device weakly: if it is gone when the answer comes, no echo is
        // recorded, but the handler still gets the value.
        std::weak_ptr<CBBlueZDevice> weak = self.shared_from_this();
        self.radio_.call(
            handle, bluez::kGattCharacteristicInterface, "ReadValue",
            [](sdbus::MethodCall& m) { m << std::map<std::string, sdbus::Variant>{}; }, CBBlueZRadio::kGattTimeout,
            [weak, handle, done](sdbus::MethodReply* reply, const sdbus::Error* error) {
                if (error) return done({}, errorOf(error, bluez::Operation::Read));
                std::vector<std::uint8_t> value;
                *reply >> value;
                // BlueZ also stores the value it read, and says so as a change of Value: that is no notification.
                if (auto self = weak.lock()) self->echoes_[handle] = Echo{value, steadyNow() + kReadEchoSeconds};
                // The echo has its own copy by now, so the value can be moved out.
                done(std::move(value), std::nullopt);
            });
    });
}

void CBBlueZDevice::writeValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle,
                               const NSData& value, CBCharacteristicWriteType type, CompletionHandler done) {
    const CBPeripheral* key = link.get();
    onLoop([key, handle, value, type, done = std::move(done)](CBBlueZDevice& self) {
        if (!self.isOpen(key)) return;
        // A request is acknowledged by the remote device, a command is not: success of a command
        // does not show that the value arrived.
        std::string kind = type == CBCharacteristicWriteWithResponse ? "request" : "command";
        self.radio_.call(
            handle, bluez::kGattCharacteristicInterface, "WriteValue",
            [&](sdbus::MethodCall& m) {
                m << value << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(kind)}};
            },
            CBBlueZRadio::kGattTimeout, [done](sdbus::MethodReply*, const sdbus::Error* error) {
                done(errorOf(error, bluez::Operation::Write));
            });
    });
}

void CBBlueZDevice::setNotifyValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle, bool enabled,
                                   CompletionHandler done) {
    const CBPeripheral* key = link.get();
    onLoop([key, handle, enabled, done = std::move(done)](CBBlueZDevice& self) {
        if (!self.isOpen(key)) return;
        std::weak_ptr<CBBlueZDevice> weak = self.shared_from_this();
        self.radio_.call(
            handle, bluez::kGattCharacteristicInterface, enabled ? "StartNotify" : "StopNotify", nullptr,
            CBBlueZRadio::kCallTimeout, [weak, handle, enabled, done](sdbus::MethodReply*, const sdbus::Error* error) {
                // Switching on what is on, or off what is off, is no failure.
                bool alreadySo = error && ((enabled && error->getName() == "org.bluez.Error.InProgress") ||
                                           (!enabled && error->getName() == "org.bluez.Error.Failed" &&
                                            error->getMessage().find("No notify session") != std::string::npos));
                // On any other error the notifying set stays as it was, so a refused switch-on
                // delivers nothing and a refused switch-off keeps delivering.
                if (error && !alreadySo) return done(errorOf(error, bluez::Operation::Notify));
                if (auto self = weak.lock()) {
                    // Kept per characteristic, not per link, and changed only once BlueZ has
                    // answered.
                    if (enabled) self->notifying_.insert(handle);
                    else self->notifying_.erase(handle);
                }
                done(std::nullopt);
            });
    });
}

// Tells a notification from the echo of a read. If a read returned 01 at 10.0 s, a change to 01 at
// 10.4 s is swallowed; at 11.5 s it is past the 1 s limit and goes on. The record serves once: the
// first change after the read removes it, matching or not.
void CBBlueZDevice::characteristicValueChanged(const std::string& path, const NSData& value) {
    if (auto echo = echoes_.find(path); echo != echoes_.end()) {
        bool isEcho = echo->second.value == value && echo->second.until >= steadyNow();
        echoes_.erase(echo);
        if (isEcho) return;
    }
    if (!notifying_.count(path)) return;
    // Every open link gets the value, whichever peripheral switched the notifications on.
    for (auto& p : openLinks()) radio_.host().notified(p, path, value);
}

std::size_t CBBlueZDevice::maximumWriteValueLength(CBCharacteristicWriteType type) const {
    // 512 bytes is the longest value an ATT attribute can have; a write with response is not bound
    // to one packet.
    if (type == CBCharacteristicWriteWithResponse) return 512;
    std::uint16_t mtu = 0;
    {
        std::lock_guard lock(mutex_);
        // Takes the largest MTU reported by any characteristic, as 0 there means none was
        // reported.
        for (auto& [path, c] : characteristics_) mtu = std::max(mtu, c.mtu);
    }
    if (mtu == 0) mtu = kDefaultMTU;
    // Opcode and handle take 3 bytes of the packet: MTU 23 leaves 20, MTU 247 leaves 244. An MTU
    // of 3 or less gives 0 instead of wrapping to a huge unsigned number.
    return mtu > 3 ? mtu - 3u : 0u;
}
