/*
 * Mirrors BlueZ's object tree into a radio state and a set of devices, and drives discovery from
 * the scans that centrals ask for. The first attach starts the loop, whose setUp subscribes to
 * signals and then asks who owns BlueZ's name; that answer leads to loadTree, which feeds the same
 * interfacesAdded that later signals use. Changes to the adapter, the owner or the connection end
 * in updateState, which derives the state from the flags and tells the centrals. The last detach
 * stops the loop through tearDown. The tree flags, scans and discovery state belong to the loop
 * thread, so startScan and stopScan post their work there, while the lists of centrals and devices
 * have a mutex each.
 */
#include "bluetooth/CBBlueZRadio.h"

#include <algorithm>
#include <chrono>
#include <sdbus-c++/sdbus-c++.h>

#include "bluetooth/CBBlueZDevice.h"
#include "bluetooth/CBBlueZSupport.h"
#include "bluetooth/CBCentralManager.h"
#include "foundation/Log.h"

namespace {

using Properties = std::map<std::string, sdbus::Variant>;

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// Cuts off whatever is below a microsecond: 0.5 gives 500000, and kCallTimeout's 5 gives 5000000.
std::chrono::microseconds micros(double seconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// A missing property and one of an unexpected type both give nullopt, so a malformed value reads
// as "not reported" and get() is not reached with the wrong type.
template <class T>
std::optional<T> property(const Properties& properties, const char* name) {
    auto it = properties.find(name);
    if (it == properties.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

// PropertiesChanged may name a property as invalidated without giving its new value; the update
// builders use this to tell "gone" from "not mentioned".
bool invalidates(const std::vector<std::string>& invalidated, const char* name) {
    return std::find(invalidated.begin(), invalidated.end(), name) != invalidated.end();
}

// Texts that do not parse are skipped, so one bad entry does not cost the others.
std::vector<CBUUID> uuidsOf(const std::vector<std::string>& texts) {
    std::vector<CBUUID> out;
    for (auto& t : texts)
        if (auto u = bluez::uuidFromText(t)) out.push_back(*u);
    return out;
}

// Each field ends up in one of three ways: set from the new value, set to an empty value because
// BlueZ invalidated the property, or left unset because the message says nothing of it. A signal
// carrying only RSSI = -60 thus yields an update with just rssi set. UUIDs, Connected and
// ServicesResolved have no invalidated case and stay unset then.
CBBlueZDeviceUpdate deviceUpdate(const Properties& p, const std::vector<std::string>& invalidated) {
    CBBlueZDeviceUpdate u;
    if (auto name = property<std::string>(p, "Name")) u.name = *name;
    else if (invalidates(invalidated, "Name")) u.name = std::string();
    if (auto uuids = property<std::vector<std::string>>(p, "UUIDs")) u.serviceUUIDs = uuidsOf(*uuids);
    if (auto rssi = property<std::int16_t>(p, "RSSI")) u.rssi = *rssi;
    else if (invalidates(invalidated, "RSSI")) u.rssi = 0;
    if (auto data = property<std::map<std::uint16_t, sdbus::Variant>>(p, "ManufacturerData")) {
        std::map<std::uint16_t, NSData> out;
        // The values are variants themselves, so each is checked on its own: an entry that is not
        // a byte array is left out and the rest are kept.
        for (auto& [company, value] : *data)
            if (value.containsValueOfType<std::vector<std::uint8_t>>()) out[company] = value.get<std::vector<std::uint8_t>>();
        u.manufacturerData = std::move(out);
    } else if (invalidates(invalidated, "ManufacturerData")) {
        // Present but empty, unlike a field left unset: the data is gone, not merely unmentioned.
        u.manufacturerData.emplace();
    }
    if (auto data = property<std::map<std::string, sdbus::Variant>>(p, "ServiceData")) {
        std::map<std::string, NSData> out;
        for (auto& [uuid, value] : *data) {
            // The key is parsed and written again by UUIDString(), so the map's keys have that one
            // spelling whatever text BlueZ sent.
            auto u16 = bluez::uuidFromText(uuid);
            if (u16 && value.containsValueOfType<std::vector<std::uint8_t>>())
                out[u16->UUIDString()] = value.get<std::vector<std::uint8_t>>();
        }
        u.serviceData = std::move(out);
    } else if (invalidates(invalidated, "ServiceData")) {
        u.serviceData.emplace();
    }
    u.connected = property<bool>(p, "Connected");
    u.servicesResolved = property<bool>(p, "ServicesResolved");
    return u;
}

// Serves services and characteristics alike; they differ in the property naming their parent,
// "Device" for a service and "Service" for a characteristic. After a PropertiesChanged most fields
// may be unset, as only the changed ones are in the message.
CBBlueZGattUpdate gattUpdate(const Properties& p, const char* parentProperty) {
    CBBlueZGattUpdate u;
    if (auto text = property<std::string>(p, "UUID")) u.uuid = bluez::uuidFromText(*text);
    if (auto parent = property<sdbus::ObjectPath>(p, parentProperty)) u.parent = std::string(*parent);
    u.primary = property<bool>(p, "Primary");
    if (auto flags = property<std::vector<std::string>>(p, "Flags")) u.properties = bluez::propertiesFromFlags(*flags);
    if (auto value = property<std::vector<std::uint8_t>>(p, "Value")) u.value = std::move(*value);
    u.mtu = property<std::uint16_t>(p, "MTU");
    return u;
}

// The system bus, or the bus at that address (tests run a private one).
std::unique_ptr<sdbus::IConnection> openBus(const std::string& address) {
    return address.empty() ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnectionWithAddress(address);
}

}  // namespace

// What lives on the connection: the proxies the calls go through and the signal subscriptions.
struct CBBlueZRadio::Bus {
    // Keyed by destination and object path, since a proxy is bound to both.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<sdbus::IProxy>> proxies;
    std::vector<sdbus::Slot> matches;

    // Creates the proxy on first use and hands out the same one afterwards. The reference is good
    // until the Bus is destroyed in tearDown.
    sdbus::IProxy& proxy(sdbus::IConnection& connection, const std::string& destination, const std::string& path) {
        auto& slot = proxies[{destination, path}];
        if (!slot) slot = sdbus::createProxy(connection, destination, path);
        return *slot;
    }
};

// Opens a connection of its own and blocks on the answer, so it needs neither a radio nor a
// running loop. A bus that cannot be opened, a refused call and a timeout all count as "not
// available".
bool CBBlueZRadio::isAvailable(const std::string& address) {
    try {
        auto connection = openBus(address);
        auto proxy = sdbus::createProxy(*connection, kBusName, kBusPath);
        auto call = proxy->createMethodCall(kBusName, "NameHasOwner");
        call << std::string(bluez::kService);
        auto reply = proxy->callMethod(call, micros(1));
        bool owned = false;
        reply >> owned;
        return owned;
    } catch (const sdbus::Error&) {
        return false;
    }
}

// Opens nothing: the thread and the connection wait for the first attach.
CBBlueZRadio::CBBlueZRadio(CBBlueZHost& host) : host_(host), state_(CBManagerStateUnknown) {}

CBBlueZRadio::~CBBlueZRadio() { loop_.stop([this] { tearDown(); }); }

// MARK: - Centrals

std::vector<std::shared_ptr<CBCentralManager>> CBBlueZRadio::centrals() const {
    std::lock_guard lock(centralsMutex_);
    // Strong references are collected under the lock and used after it, so a central cannot vanish
    // during a callback and the host is not called with centralsMutex_ held.
    std::vector<std::shared_ptr<CBCentralManager>> out;
    for (auto& w : centrals_)
        if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

// Lists the central before the loop starts, so that a state published as soon as the loop runs
// reaches it too.
void CBBlueZRadio::attach(const std::shared_ptr<CBCentralManager>& central) {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(centralsMutex_);
        // The raw pointer is kept beside the weak one because detach is given only a pointer, and
        // an expired weak_ptr can no longer be matched against it.
        attached_.push_back(central.get());
        centrals_.push_back(central);
    }
    if (!loop_.isRunning()) {
        // When the connection breaks, unreachable_ has to be set before updateState, where it
        // outranks the other flags and gives Unsupported. setUp clears it again on the next start.
        loop_.setBrokenHandler([this](const std::string&) {
            unreachable_ = true;
            forgetTree();
            updateState();
        });
        std::string error;
        bool started = loop_.start(
            "bluez-dbus",
            [] {
                auto connection = openBus(CBBlueZBusAddress());
                connection->setMethodCallTimeout(micros(kCallTimeout));
                return connection;
            },
            [this] { setUp(); }, &error);
        if (!started) {
            // The loop thread is not there to publish anything, so the state is stored and this
            // central is told directly, on the calling thread.
            ZDLogError("[CoreBluetooth] BlueZ cannot be reached: {}", error);
            state_ = CBManagerStateUnsupported;
            host_.stateChanged(*central, CBManagerStateUnsupported);
            return;
        }
    }
    // A central that joins a running loop would otherwise hear nothing until the next change.
    // Unknown is not reported, as updateState publishes whatever follows it. A change published
    // between the listing above and this block makes the central hear the same state twice. The
    // weak pointer keeps the queued block from prolonging the central's life.
    std::weak_ptr<CBCentralManager> weak = central;
    loop_.post([this, weak] {
        auto c = weak.lock();
        if (c && state_ != CBManagerStateUnknown) host_.stateChanged(*c, state_);
    });
}

void CBBlueZRadio::detach(const CBCentralManager* central) {
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(centralsMutex_);
        auto it = std::find(attached_.begin(), attached_.end(), central);
        // A central that is not listed changes nothing, so a repeated detach does not stop the
        // loop for the others.
        if (it == attached_.end()) return;
        attached_.erase(it);
        std::erase_if(centrals_, [](const auto& w) { return w.expired(); });
        // The loop runs on while others remain. Otherwise centralsMutex_ is released before the
        // stop below, because the loop thread takes it in centrals() and could not finish while it
        // was held here.
        if (!attached_.empty()) return;
    }
    // Nobody is left to tell: the thread and the connection end until the next central comes.
    loop_.stop([this] { tearDown(); });
    // updateState publishes only differences. Without this reset, a next central finding the same
    // state as the last one, say PoweredOn, would not be told of it.
    state_ = CBManagerStateUnknown;
}

// A copy, so that callers can work on the devices with devicesMutex_ free; the mutex is not
// recursive, and deviceForObject locks it as well.
std::vector<std::shared_ptr<CBBlueZDevice>> CBBlueZRadio::devices() const {
    std::lock_guard lock(devicesMutex_);
    std::vector<std::shared_ptr<CBBlueZDevice>> out;
    for (auto& [path, device] : devices_) out.push_back(device);
    return out;
}

// The map is keyed by path, hence the walk. Devices BlueZ has removed are found too, since
// interfacesRemoved only marks them as not present.
std::shared_ptr<CBRemoteDevice> CBBlueZRadio::deviceWithIdentifier(const NSUUID& identifier) {
    std::lock_guard lock(devicesMutex_);
    for (auto& [path, device] : devices_)
        if (device->identifier() == identifier) return device;
    return nullptr;
}

void CBBlueZRadio::post(std::function<void()> block) { loop_.post(std::move(block)); }
std::uint64_t CBBlueZRadio::after(double seconds, std::function<void()> block) {
    return loop_.after(seconds, std::move(block));
}
void CBBlueZRadio::cancel(std::uint64_t timer) { loop_.cancel(timer); }

// MARK: - The connection

void CBBlueZRadio::setUp() {
    // The flags are reset here because an earlier run may have left them set, for instance
    // unreachable_ after a broken connection.
    bus_ = std::make_unique<Bus>();
    treeLoaded_ = accessDenied_ = unreachable_ = false;
    auto& connection = loop_.connection();
    // Both subscriptions come before the owner query: a change of owner while the query is under
    // way then arrives as a signal instead of going unnoticed.
    bus_->matches.push_back(connection.addMatch(std::string("type='signal',sender='") + bluez::kService + "'",
                                                [this](sdbus::Message& m) { signalReceived(m); }));
    bus_->matches.push_back(connection.addMatch(
        std::string("type='signal',sender='") + kBusName + "',interface='" + kBusName +
            "',member='NameOwnerChanged',arg0='" + bluez::kService + "'",
        [this](sdbus::Message& m) { ownerChanged(m); }));
    queryOwner();
}

// Resets what the loop thread owns for the next setUp, but leaves state_ to detach. The devices
// stay in their map, so identifiers resolve to the same objects after a restart.
void CBBlueZRadio::tearDown() {
    for (auto& device : devices()) device->forget();
    scans_.clear();
    discovering_ = false;
    appliedFilter_.reset();
    owner_.clear();
    adapterPath_.clear();
    treeLoaded_ = false;
    // The proxies cancel their pending calls; their handlers are not called.
    bus_.reset();
}

// The handler runs later on the loop with the reply or the error, but if the call cannot even be
// sent it runs at once, before this returns. Callers must therefore set their flags before
// calling. The arguments function always runs before the return, so it may refer to the caller's
// locals; the handler may not. method is kept as a bare pointer and must outlive the reply, as the
// literals passed here do.
void CBBlueZRadio::call(const std::string& path, const char* interface, const char* method,
                        const std::function<void(sdbus::MethodCall&)>& arguments, double timeout,
                        ReplyHandler handler) {
    // The bus's own interface is served by the bus daemon; calls on other interfaces go to BlueZ.
    std::string destination = std::string(interface) == kBusName ? kBusName : bluez::kService;
    try {
        // Thrown so that a call made after tearDown takes the same path to the handler as a failed
        // send.
        if (!bus_) throw sdbus::Error("org.freedesktop.DBus.Error.Disconnected", "The radio is not running");
        auto& proxy = bus_->proxy(loop_.connection(), destination, path);
        auto message = proxy.createMethodCall(interface, method);
        if (arguments) arguments(message);
        proxy.callMethod(
            message,
            [handler, method](sdbus::MethodReply& reply, const sdbus::Error* error) {
                // Reading a reply of an unexpected shape throws inside the handler. It is caught
                // here, so the exception does not travel into sdbus-c++, and the handler is not
                // called a second time.
                try {
                    handler(error ? nullptr : &reply, error);
                } catch (const std::exception& e) {
                    ZDLogError("[CoreBluetooth] the answer to {} could not be read: {}", method, e.what());
                }
            },
            micros(timeout));
    } catch (const sdbus::Error& e) {
        handler(nullptr, &e);
    } catch (const std::exception& e) {
        sdbus::Error error("org.freedesktop.DBus.Error.Disconnected", e.what());
        handler(nullptr, &error);
    }
}

void CBBlueZRadio::queryOwner() {
    call(kBusPath, kBusName, "GetNameOwner", [](sdbus::MethodCall& m) { m << std::string(bluez::kService); },
         kCallTimeout, [this](sdbus::MethodReply* reply, const sdbus::Error* error) {
             // Having no owner is an ordinary answer and is not logged. treeLoaded_ becomes true
             // although nothing was loaded: it means the question is settled, so updateState gives
             // Unsupported for the missing adapter instead of staying at Unknown.
             if (error) {
                 if (error->getName() != "org.freedesktop.DBus.Error.NameHasNoOwner")
                     ZDLogError("[CoreBluetooth] asking for BlueZ failed: {}", error->getMessage());
                 owner_.clear();
                 treeLoaded_ = true;
                 updateState();
                 return;
             }
             *reply >> owner_;
             loadTree();
         });
}

void CBBlueZRadio::loadTree() {
    // Kept to be compared when the reply comes: if the name passes from :1.5 to :1.9 in between,
    // the answer asked of :1.5 is dropped.
    std::string owner = owner_;
    call("/", bluez::kObjectManagerInterface, "GetManagedObjects", nullptr, kCallTimeout,
         [this, owner](sdbus::MethodReply* reply, const sdbus::Error* error) {
             if (owner != owner_) return;  // BlueZ changed hands meanwhile: the newer answer counts
             // Cleared on every current answer, so that one successful read ends an earlier
             // Unauthorized.
             accessDenied_ = false;
             if (error) {
                 accessDenied_ = error->getName() == "org.freedesktop.DBus.Error.AccessDenied";
                 ZDLogError("[CoreBluetooth] BlueZ's objects could not be read: {} {}", error->getName(),
                            error->getMessage());
             } else {
                 std::map<sdbus::ObjectPath, Interfaces> objects;
                 *reply >> objects;
                 // Paths sort parents first: adapters, then devices, then their services and characteristics.
                 for (auto& [path, interfaces] : objects) interfacesAdded(path, interfaces);
             }
             // Set only after all objects are in. The updateState calls made by interfacesAdded
             // during the loop still see false and give Unknown, so centrals hear PoweredOn when
             // the known devices are already there. It is set after an error as well, so the state
             // does not hang at Unknown.
             treeLoaded_ = true;
             updateState();
         });
}

// MARK: - Signals

void CBBlueZRadio::signalReceived(sdbus::Message& message) {
    // Only the owner of org.bluez speaks for BlueZ; a message addressed to us by anyone else is no news.
    if (owner_.empty() || message.getSender() != owner_) return;
    // The body must be read in the order the signal defines, and a mismatch throws; the catch
    // below then drops that one signal and the subscription lives on.
    try {
        std::string interface = message.getInterfaceName(), member = message.getMemberName();
        if (interface == bluez::kObjectManagerInterface && member == "InterfacesAdded") {
            sdbus::ObjectPath path;
            Interfaces interfaces;
            message >> path >> interfaces;
            interfacesAdded(path, interfaces);
        } else if (interface == bluez::kObjectManagerInterface && member == "InterfacesRemoved") {
            sdbus::ObjectPath path;
            std::vector<std::string> interfaces;
            message >> path >> interfaces;
            interfacesRemoved(path, interfaces);
        } else if (interface == bluez::kPropertiesInterface && member == "PropertiesChanged") {
            propertiesChanged(message.getPath(), message);
        } else if (interface == bluez::kDeviceInterface && member == "Disconnected") {
            // Both strings are read, but only the reason goes to the device, to be kept with its
            // disconnection.
            std::string reason, text;
            message >> reason >> text;
            if (auto device = deviceForObject(message.getPath())) device->noteDisconnectionReason(reason);
        }
    } catch (const sdbus::Error& e) {
        ZDLogError("[CoreBluetooth] a BlueZ signal could not be read: {}", e.getMessage());
    }
}

void CBBlueZRadio::ownerChanged(sdbus::Message& message) {
    // NameOwnerChanged counts only when the bus daemon itself sent it.
    if (message.getSender() != kBusName) return;
    try {
        std::string name, previous, next;
        message >> name >> previous >> next;
        if (name != bluez::kService) return;
        // The old owner's objects go first, and owner_ is set before loadTree, which copies it to
        // recognise its reply. With an empty next, treeLoaded_ is true and the missing adapter
        // gives Unsupported; with a new owner it is false until the tree has been read.
        forgetTree();
        owner_ = next;
        treeLoaded_ = next.empty();
        if (next.empty()) ZDLogError("[CoreBluetooth] BlueZ left the bus");
        else loadTree();
        updateState();
    } catch (const sdbus::Error& e) {
        ZDLogError("[CoreBluetooth] a bus signal could not be read: {}", e.getMessage());
    }
}

// One object can bring several interfaces, and a call may come from the initial tree or from a
// signal. The adapter is handled first because devices are accepted only once adapterPath_ is
// known.
void CBBlueZRadio::interfacesAdded(const std::string& path, const Interfaces& interfaces) {
    if (auto it = interfaces.find(bluez::kAdapterInterface); it != interfaces.end()) {
        // The first adapter is kept and others are ignored while it is held. In the sorted tree,
        // hci0 comes before hci1.
        if (adapterPath_.empty()) {
            adapterPath_ = path;
            adapterPowered_ = property<bool>(it->second, "Powered").value_or(false);
            updateState();
        }
    }
    if (auto it = interfaces.find(bluez::kDeviceInterface); it != interfaces.end()) {
        auto adapter = property<sdbus::ObjectPath>(it->second, "Adapter");
        auto address = property<std::string>(it->second, "Address");
        auto identifier = address ? bluez::identifierForAddress(*address) : std::nullopt;
        // Devices of another adapter are skipped, and so are those whose address gives no
        // identifier, since centrals look devices up by it.
        if (!adapterPath_.empty() && adapter && *adapter == adapterPath_ && identifier) {
            std::shared_ptr<CBBlueZDevice> device;
            {
                std::lock_guard lock(devicesMutex_);
                // A path seen before gets its old object back, so whoever still holds that device
                // sees it return when BlueZ adds the path again.
                auto& slot = devices_[path];
                if (!slot) slot = std::make_shared<CBBlueZDevice>(*this, path, *identifier);
                device = slot;
            }
            // The device is used with devicesMutex_ released: the report below calls out to the
            // host, and code reached from there may look devices up.
            device->setPresent(true);
            device->update(deviceUpdate(it->second, {}));
            reportAdvertisement(device);
        }
    }
    // A service or characteristic whose device was not accepted above finds no owner here and is
    // dropped.
    if (auto it = interfaces.find(bluez::kGattServiceInterface); it != interfaces.end())
        if (auto device = deviceForObject(path)) device->updateService(path, gattUpdate(it->second, "Device"));
    if (auto it = interfaces.find(bluez::kGattCharacteristicInterface); it != interfaces.end())
        if (auto device = deviceForObject(path)) device->updateCharacteristic(path, gattUpdate(it->second, "Service"));
}

void CBBlueZRadio::interfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces) {
    auto has = [&](const char* name) { return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end(); };
    // Losing the chosen adapter takes all its devices along, so nothing further in this signal
    // matters.
    if (has(bluez::kAdapterInterface) && path == adapterPath_) {
        forgetTree();
        updateState();
        return;
    }
    auto device = deviceForObject(path);
    if (!device) return;
    // The path comparison separates the device's own object from those beneath it. The device is
    // only marked absent; its entry in devices_ stays.
    if (has(bluez::kDeviceInterface) && path == device->path()) device->setPresent(false);
    else if (has(bluez::kGattServiceInterface) || has(bluez::kGattCharacteristicInterface)) device->removeGattObject(path);
}

void CBBlueZRadio::propertiesChanged(const std::string& path, sdbus::Message& message) {
    std::string interface;
    Properties changed;
    std::vector<std::string> invalidated;
    // The order of the signal's body: the interface, the changed values, then the names whose
    // values were invalidated.
    message >> interface >> changed >> invalidated;
    if (interface == bluez::kAdapterInterface) {
        if (path != adapterPath_) return;
        if (auto powered = property<bool>(changed, "Powered")) {
            adapterPowered_ = *powered;
            updateState();
        }
        return;
    }
    auto device = deviceForObject(path);
    if (!device) return;
    if (interface == bluez::kDeviceInterface && path == device->path()) {
        // Only an update for which the device returns true is reported, whereas a device newly
        // added is reported without asking.
        if (device->update(deviceUpdate(changed, invalidated))) reportAdvertisement(device);
    } else if (interface == bluez::kGattServiceInterface) {
        device->updateService(path, gattUpdate(changed, "Device"));
    } else if (interface == bluez::kGattCharacteristicInterface) {
        device->updateCharacteristic(path, gattUpdate(changed, "Service"));
    }
}

// The "/" added to the prefix matters: without it, dev_1 would also claim the objects of dev_10.
// rfind with position 0 tests only the start of the path.
std::shared_ptr<CBBlueZDevice> CBBlueZRadio::deviceForObject(const std::string& path) const {
    std::lock_guard lock(devicesMutex_);
    // A device's services and characteristics live under its path.
    for (auto& [devicePath, device] : devices_)
        if (path == devicePath || path.rfind(devicePath + "/", 0) == 0) return device;
    return nullptr;
}

// Leaves owner_ and treeLoaded_ to the caller, who must also call updateState afterwards, as the
// cleared adapter alone tells nobody.
void CBBlueZRadio::forgetTree() {
    for (auto& d : devices()) d->setPresent(false);
    adapterPath_.clear();
    adapterPowered_ = false;
}

// MARK: - State

void CBBlueZRadio::updateState() {
    // The first test that holds decides. With the tree loaded and an adapter that is off, the
    // result is PoweredOff; the same flags with accessDenied_ set give Unauthorized.
    // adapterPowered_ counts only when there is an adapter.
    CBManagerState next;
    if (unreachable_) next = CBManagerStateUnsupported;
    else if (accessDenied_) next = CBManagerStateUnauthorized;
    else if (!treeLoaded_) next = CBManagerStateUnknown;
    else if (adapterPath_.empty()) next = CBManagerStateUnsupported;
    else next = adapterPowered_ ? CBManagerStatePoweredOn : CBManagerStatePoweredOff;
    // Callers can thus call this after any change without centrals hearing the same state again.
    if (next == state_) return;
    state_ = next;
    if (next != CBManagerStatePoweredOn) {
        // The adapter has dropped every link and ended discovery; the centrals stop scanning with this state.
        for (auto& d : devices()) d->dropLinksSilently();
        // Cleared without a StopDiscovery, and before the state is published. The scans are not
        // resumed when power returns: a central has to call startScan again.
        scans_.clear();
        discovering_ = false;
        appliedFilter_.reset();
    }
    publishState(next);
}

void CBBlueZRadio::publishState(CBManagerState state) {
    for (auto& c : centrals()) host_.stateChanged(*c, state);
}

// MARK: - Discovery

void CBBlueZRadio::startScan(const std::shared_ptr<CBCentralManager>& central,
                             const std::optional<std::vector<CBUUID>>& serviceUUIDs, bool allowDuplicates) {
    std::weak_ptr<CBCentralManager> weak = central;
    loop_.post([this, weak, serviceUUIDs, allowDuplicates] {
        auto c = weak.lock();
        if (!c || state_ != CBManagerStatePoweredOn) return;
        // One entry per central, so a second startScan replaces the services and the duplicates
        // setting of the first.
        scans_[c.get()] = Scan{weak, serviceUUIDs, allowDuplicates};
        updateDiscovery();
        // Devices discovery has seen already are not announced again by BlueZ.
        reportAdvertisements(*c);
    });
}

void CBBlueZRadio::stopScan(const CBCentralManager* central) {
    // The pointer serves only as a key and is not dereferenced, so the central may be gone by the
    // time this runs.
    loop_.post([this, central] {
        if (scans_.erase(central)) updateDiscovery();
    });
}

void CBBlueZRadio::updateDiscovery() {
    if (adapterPath_.empty()) return;
    if (scans_.empty()) {
        if (!discovering_) return;
        // Reset without waiting for the answer, so a scan started right afterwards sends its
        // filter and StartDiscovery anew.
        discovering_ = false;
        appliedFilter_.reset();
        call(adapterPath_, bluez::kAdapterInterface, "StopDiscovery", nullptr, kCallTimeout,
             [](sdbus::MethodReply*, const sdbus::Error* error) {
                 if (error) ZDLogError("[CoreBluetooth] stopping discovery failed: {}", error->getMessage());
             });
        return;
    }
    // BlueZ filters by services only when every scan names some; one scan for everything needs them all.
    Filter filter;
    bool everything = false;
    // Merges the scans into one filter. One scan for 180D and one for 180F and 180D give those two
    // services, each once; a third scan naming none empties the list. A single scan that allows
    // duplicates turns them on for all.
    for (auto& [key, scan] : scans_) {
        filter.duplicates = filter.duplicates || scan.allowDuplicates;
        if (!scan.serviceUUIDs || scan.serviceUUIDs->empty()) everything = true;
        else
            for (auto& u : *scan.serviceUUIDs)
                if (std::find(filter.uuids.begin(), filter.uuids.end(), bluez::uuidText(u)) == filter.uuids.end())
                    filter.uuids.push_back(bluez::uuidText(u));
    }
    if (everything) filter.uuids.clear();
    // The order of the services counts in this comparison, so the same set in another order merely
    // sends the filter again.
    if (discovering_ && appliedFilter_ == filter) return;
    appliedFilter_ = filter;
    // Sent before StartDiscovery, so that discovery begins filtered. When discovery already runs,
    // only the filter is replaced.
    call(adapterPath_, bluez::kAdapterInterface, "SetDiscoveryFilter",
         [&filter](sdbus::MethodCall& m) {
             Properties arguments{{"Transport", sdbus::Variant(std::string("le"))},
                                  {"DuplicateData", sdbus::Variant(filter.duplicates)}};
             // Left out when empty, which means no restriction by service.
             if (!filter.uuids.empty()) arguments["UUIDs"] = sdbus::Variant(filter.uuids);
             m << arguments;
         },
         kCallTimeout, [](sdbus::MethodReply*, const sdbus::Error* error) {
             // Discovery still runs, unfiltered: the centrals filter what they report.
             if (error) ZDLogError("[CoreBluetooth] the discovery filter was refused: {}", error->getMessage());
         });
    if (discovering_) return;
    // Set before the call because its handler may run at once on failure and clear the flag; set
    // afterwards, it would claim a discovery that never began.
    discovering_ = true;
    call(adapterPath_, bluez::kAdapterInterface, "StartDiscovery", nullptr, kCallTimeout,
         [this](sdbus::MethodReply*, const sdbus::Error* error) {
             // InProgress means discovery is already running, so it counts as success. After other
             // errors the scans stay listed and the cleared flag lets the next updateDiscovery try
             // again.
             if (!error || error->getName() == "org.bluez.Error.InProgress") return;
             ZDLogError("[CoreBluetooth] discovery did not start: {}", error->getMessage());
             discovering_ = false;
             appliedFilter_.reset();
         });
}

void CBBlueZRadio::reportAdvertisement(const std::shared_ptr<CBBlueZDevice>& device) {
    if (scans_.empty() || !device->isAdvertising()) return;
    ValueDictionary data;
    int rssi = 0;
    std::vector<CBUUID> services;
    device->advertisement(data, rssi, services);
    // Goes to each scanning central whatever services it asked for; the services are passed along
    // so that the receiving side can filter. data is copied for each, as the next one needs it
    // too.
    for (auto& [key, scan] : scans_)
        if (auto c = scan.central.lock()) host_.deviceDiscovered(*c, device, data, rssi, services);
}

// The catch-up for one central that has just begun to scan; the others have had these reports.
// data is built anew for each device, so it can be moved.
void CBBlueZRadio::reportAdvertisements(CBCentralManager& central) {
    for (auto& device : devices()) {
        if (!device->isAdvertising()) continue;
        ValueDictionary data;
        int rssi = 0;
        std::vector<CBUUID> services;
        device->advertisement(data, rssi, services);
        host_.deviceDiscovered(central, device, std::move(data), rssi, services);
    }
}
