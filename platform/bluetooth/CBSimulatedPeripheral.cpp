/*
 * Simulates a remote device: a table of services and values, the links centrals hold to it, and a
 * log of the requests it received. A central's request passes linkedRequest, which checks the
 * link, then a respondTo method that records it and builds a Reply, and finally actOnFailure,
 * which either ends the request or lets the caller report success. Test code can steer replies
 * through the read and write handlers. One mutex guards the shared state, and handlers, centrals
 * and carriers are called after it is released, so they may call back into the device.
 */
#include "bluetooth/CBSimulatedPeripheral.h"

#include <algorithm>
#include <utility>

#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBSimulator.h"

std::shared_ptr<CBSimulatedPeripheral> CBSimulatedPeripheral::create(std::optional<std::string> name,
                                                                     std::vector<Service> services,
                                                                     NSUUID identifier) {
    return std::make_shared<CBSimulatedPeripheral>(std::move(name), std::move(services), identifier);
}

CBSimulatedPeripheral::CBSimulatedPeripheral(std::optional<std::string> name, std::vector<Service> services,
                                             NSUUID identifier)
    : identifier_(identifier), name_(std::move(name)), services_(std::move(services)) {}

std::optional<std::string> CBSimulatedPeripheral::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void CBSimulatedPeripheral::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

std::vector<CBSimulatedPeripheral::Service> CBSimulatedPeripheral::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

void CBSimulatedPeripheral::addService(Service service) {
    std::lock_guard lock(mutex_);
    services_.push_back(std::move(service));
}

void CBSimulatedPeripheral::removeService(const CBUUID& uuid) {
    std::lock_guard lock(mutex_);
    // Removes every service with this UUID. Links are not told; a later characteristic discovery
    // for the removed service is answered with an error.
    std::erase_if(services_, [&](const Service& s) { return s.uuid == uuid; });
}

std::vector<CBUUID> CBSimulatedPeripheral::advertisedServiceUUIDs() const {
    std::lock_guard lock(mutex_);
    // An explicit list wins even when it is empty, which advertises no services at all; setting
    // nullopt goes back to the UUIDs of the service table.
    if (advertised_) return *advertised_;
    std::vector<CBUUID> out;
    for (auto& s : services_) out.push_back(s.uuid);
    return out;
}

void CBSimulatedPeripheral::setAdvertisedServiceUUIDs(std::optional<std::vector<CBUUID>> uuids) {
    std::lock_guard lock(mutex_);
    advertised_ = std::move(uuids);
}

bool CBSimulatedPeripheral::isAdvertising() const {
    std::lock_guard lock(mutex_);
    return advertising_;
}

void CBSimulatedPeripheral::setAdvertising(bool advertising) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same state again does nothing, so the simulator hears only of a change from
        // off to on.
        if (advertising_ == advertising) return;
        advertising_ = advertising;
    }
    if (advertising) CBSimulator::shared().deviceChanged(sharedAs<CBSimulatedPeripheral>());
}

// The caller must hold mutex_ and use the pointer only while holding it, since adding or removing
// a service can move the entries. When two services carry the same characteristic UUID, the first
// one in table order is found.
const CBSimulatedPeripheral::Characteristic* CBSimulatedPeripheral::findLocked(const CBUUID& uuid) const {
    for (auto& s : services_)
        for (auto& c : s.characteristics)
            if (c.uuid == uuid) return &c;
    return nullptr;
}

CBSimulatedPeripheral::Characteristic* CBSimulatedPeripheral::findLocked(const CBUUID& uuid) {
    // Casting const away is sound because this overload runs only on a non-const device.
    return const_cast<Characteristic*>(std::as_const(*this).findLocked(uuid));
}

std::optional<NSData> CBSimulatedPeripheral::value(const CBUUID& characteristic) const {
    std::lock_guard lock(mutex_);
    if (auto* c = findLocked(characteristic)) return c->value;
    return std::nullopt;
}

void CBSimulatedPeripheral::setValue(const CBUUID& characteristic, NSData value) {
    std::lock_guard lock(mutex_);
    // An unknown UUID is ignored. Links hear nothing of the change; notify is the call that also
    // tells them.
    if (auto* c = findLocked(characteristic)) c->value = std::move(value);
}

// Stores the value first, so a read made in answer to the notification already sees it. The value
// then goes to every live link, with no check here for a subscription or for a known
// characteristic.
void CBSimulatedPeripheral::notify(const CBUUID& characteristic, NSData value) {
    setValue(characteristic, value);
    for (auto& link : links()) link->deviceNotified(characteristic.UUIDString(), value);
    Carrier carrier;
    {
        std::lock_guard lock(mutex_);
        carrier = carrier_;
    }
    // The carrier was copied under the lock and is called outside it, so setCarrier may replace it
    // meanwhile.
    if (carrier.notified) carrier.notified(characteristic, value);
}

void CBSimulatedPeripheral::setReadHandler(ReadHandler handler) {
    std::lock_guard lock(mutex_);
    readHandler_ = std::move(handler);
}

void CBSimulatedPeripheral::setWriteHandler(WriteHandler handler) {
    std::lock_guard lock(mutex_);
    writeHandler_ = std::move(handler);
}

// Empties the link list under the lock before anyone is told, so a central reacting to linkDropped
// already finds the device unlinked and may open a new link without this call erasing it.
void CBSimulatedPeripheral::disconnect(std::optional<NSError> error) {
    std::vector<std::shared_ptr<CBPeripheral>> dropped;
    Carrier carrier;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : links_)
            if (auto l = w.lock()) dropped.push_back(std::move(l));
        links_.clear();
        carrier = carrier_;
    }
    // The strong references in dropped keep each peripheral alive through its callback; a link
    // whose central is gone is skipped.
    for (auto& link : dropped)
        if (auto central = link->central_.lock()) central->linkDropped(link, error);
    if (carrier.disconnected) carrier.disconnected(error);
}

bool CBSimulatedPeripheral::isConnected() const {
    std::lock_guard lock(mutex_);
    // Links are held weakly, so one whose peripheral has been destroyed does not count as a
    // connection.
    return std::any_of(links_.begin(), links_.end(), [](const auto& w) { return !w.expired(); });
}

std::vector<CBSimulatedPeripheral::Request> CBSimulatedPeripheral::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void CBSimulatedPeripheral::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The caller must hold mutex_, and link must not be null: an expired entry locks to null and would
// match it.
bool CBSimulatedPeripheral::isLinkedLocked(const CBPeripheral* link) const {
    return std::any_of(links_.begin(), links_.end(), [&](const auto& w) { return w.lock().get() == link; });
}

void CBSimulatedPeripheral::addLink(const std::shared_ptr<CBPeripheral>& link) {
    std::lock_guard lock(mutex_);
    // Clearing out expired entries here keeps the list from growing as peripherals come and go.
    std::erase_if(links_, [](const auto& w) { return w.expired(); });
    // Each peripheral is listed once, so opening a link twice does not deliver every notification
    // twice.
    if (!isLinkedLocked(link.get())) links_.push_back(link);
}

void CBSimulatedPeripheral::removeLink(const CBPeripheral* link) {
    std::lock_guard lock(mutex_);
    std::erase_if(links_, [&](const auto& w) {
        auto l = w.lock();
        return !l || l.get() == link;
    });
}

// Forgets the links without calling the centrals or the carrier, unlike disconnect. Requests on
// those links then go unanswered.
void CBSimulatedPeripheral::dropLinksSilently() {
    std::lock_guard lock(mutex_);
    links_.clear();
}

// Returns strong references, so the peripherals stay alive while the caller uses them without the
// lock.
std::vector<std::shared_ptr<CBPeripheral>> CBSimulatedPeripheral::links() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CBPeripheral>> out;
    for (auto& w : links_)
        if (auto l = w.lock()) out.push_back(std::move(l));
    return out;
}

std::uint16_t CBSimulatedPeripheral::mtu() const {
    std::lock_guard lock(mutex_);
    return mtu_;
}

void CBSimulatedPeripheral::setMTU(std::uint16_t mtu) {
    std::lock_guard lock(mutex_);
    mtu_ = mtu;
}

void CBSimulatedPeripheral::setCarrier(Carrier carrier) {
    std::lock_guard lock(mutex_);
    carrier_ = std::move(carrier);
}

CBSimulatedPeripheral::Reply CBSimulatedPeripheral::respondToRead(const CBUUID& uuid) {
    ReadHandler hook;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so requests that end in an error or in silence are
        // logged too.
        requests_.push_back(Request{Request::Kind::Read, uuid, {}, CBCharacteristicWriteWithResponse, false});
        hook = readHandler_;
    }
    // Runs without the lock, so the handler may call setValue or disconnect on this device. A
    // Default reply, or no handler, falls through to the service table, which is looked up afresh
    // and so shows what the handler changed.
    Reply reply = hook ? hook(uuid) : Reply::byDefault();
    if (reply.kind != Reply::Kind::Default) return reply;
    std::lock_guard lock(mutex_);
    auto* c = findLocked(uuid);
    if (!c) return Reply::withError(CBMakeATTError(CBATTErrorInvalidHandle, "The handle is invalid."));
    if (!(c->properties & CBCharacteristicPropertyRead))
        return Reply::withError(CBMakeATTError(CBATTErrorReadNotPermitted, "Reading is not permitted."));
    return Reply::withValue(c->value);
}

CBSimulatedPeripheral::Reply CBSimulatedPeripheral::respondToWrite(const CBUUID& uuid, const NSData& value,
                                                                   CBCharacteristicWriteType type) {
    WriteHandler hook;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{Request::Kind::Write, uuid, value, type, false});
        hook = writeHandler_;
    }
    Reply reply = hook ? hook(uuid, value, type) : Reply::byDefault();
    // When the handler decides the reply, the stored value is left as it was; only the default
    // path below writes it.
    if (reply.kind != Reply::Kind::Default) return reply;
    std::lock_guard lock(mutex_);
    auto* c = findLocked(uuid);
    if (!c) return Reply::withError(CBMakeATTError(CBATTErrorInvalidHandle, "The handle is invalid."));
    // Each write type needs its own property bit. A characteristic with only Write (0x08) refuses
    // a write without response, because 0x08 & 0x04 is 0.
    unsigned needed = type == CBCharacteristicWriteWithResponse ? CBCharacteristicPropertyWrite
                                                                : CBCharacteristicPropertyWriteWithoutResponse;
    if (!(c->properties & needed))
        return Reply::withError(CBMakeATTError(CBATTErrorWriteNotPermitted, "Writing is not permitted."));
    c->value = value;
    return Reply::ok();
}

// There is no handler for this request. It is logged and checked, but no subscription is kept on
// the device side.
CBSimulatedPeripheral::Reply CBSimulatedPeripheral::respondToSetNotify(const CBUUID& uuid, bool enabled) {
    std::lock_guard lock(mutex_);
    requests_.push_back(Request{Request::Kind::SetNotify, uuid, {}, CBCharacteristicWriteWithResponse, enabled});
    auto* c = findLocked(uuid);
    if (!c) return Reply::withError(CBMakeATTError(CBATTErrorInvalidHandle, "The handle is invalid."));
    // Either bit is enough: the mask is 0x10 | 0x20 = 0x30, so an indicate-only characteristic
    // passes.
    if (!(c->properties & (CBCharacteristicPropertyNotify | CBCharacteristicPropertyIndicate)))
        return Reply::withError(CBMakeATTError(CBATTErrorRequestNotSupported, "The request is not supported."));
    return Reply::ok();
}

// MARK: - The device on the simulated air

std::vector<CBUUID> CBSimulatedPeripheral::offeredServiceUUIDs() const {
    std::vector<CBUUID> out;
    // Uses the service table and not the advertised list, so a service left out of the advertising
    // is still offered.
    for (auto& s : services()) out.push_back(s.uuid);
    return out;
}

void CBSimulatedPeripheral::openLink(const std::shared_ptr<CBPeripheral>& link) {
    // Out of range, the request waits: the central asks again when the device comes back.
    if (!CBSimulator::shared().isInRange(*this)) return;
    // The link is listed before the central hears of it, so a request sent straight from
    // linkOpened passes the link check.
    addLink(link);
    if (auto central = link->central_.lock()) central->linkOpened(link);
}

void CBSimulatedPeripheral::closeLink(const CBPeripheral* link) { removeLink(link); }

CBSimulatedPeripheral::Reply CBSimulatedPeripheral::linkedRequest(const std::shared_ptr<CBPeripheral>& link,
                                                                  const std::function<Reply()>& respond) {
    {
        std::lock_guard lock(mutex_);
        // A request that reaches a device no longer linked to the central is lost on the air.
        if (!isLinkedLocked(link.get())) return Reply::silence();
    }
    // Called after the lock is released because the respondTo methods take mutex_ themselves. A
    // request from an unlinked peripheral never gets here, so it is not logged either.
    return respond();
}

// Returns true when the request is finished and the caller must not report success. Silence and
// Disconnect leave the request's own handler uncalled; after a disconnect the central learns of it
// through linkDropped.
bool CBSimulatedPeripheral::actOnFailure(const Reply& reply, const std::function<void(const NSError&)>& answerError) {
    switch (reply.kind) {
    case Reply::Kind::Error:
        // An error reply that carries no NSError still has to fail the request, so it becomes
        // CBErrorUnknown.
        answerError(reply.error.value_or(CBMakeError(CBErrorUnknown)));
        return true;
    case Reply::Kind::Silence:
        return true;
    case Reply::Kind::Disconnect:
        disconnect(reply.error);
        return true;
    default:
        return false;
    }
}

void CBSimulatedPeripheral::discoverServices(const std::shared_ptr<CBPeripheral>&, ServicesHandler done) {
    std::vector<CBGATTServiceDefinition> out;
    // The UUID text serves as the handle. discoverCharacteristics compares against it, and notify
    // and the value requests use the same form for characteristics, so these must change together.
    for (auto& s : services()) out.push_back({s.uuid, s.primary, s.uuid.UUIDString()});
    done(std::move(out), std::nullopt);
}

void CBSimulatedPeripheral::discoverCharacteristics(const std::shared_ptr<CBPeripheral>&,
                                                    const std::string& serviceHandle, CharacteristicsHandler done) {
    for (auto& s : services()) {
        // Works on a copy of the table, so done may change the services. With duplicate service
        // UUIDs, the first one answers and the loop ends, which keeps done to a single call.
        if (s.uuid.UUIDString() != serviceHandle) continue;
        std::vector<CBGATTCharacteristicDefinition> out;
        for (auto& c : s.characteristics) out.push_back({c.uuid, c.properties, c.uuid.UUIDString()});
        done(std::move(out), std::nullopt);
        return;
    }
    done({}, CBMakeATTError(CBATTErrorInvalidHandle, "The service is no longer offered."));
}

void CBSimulatedPeripheral::readValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle,
                                      ValueHandler done) {
    auto uuid = CBUUID::UUIDWithString(handle);
    // Capturing by reference is fine because linkedRequest runs the lambda before it returns or
    // not at all.
    auto reply = linkedRequest(link, [&] { return respondToRead(uuid); });
    if (actOnFailure(reply, [&](const NSError& e) { done({}, e); })) return;
    done(std::move(reply.value), std::nullopt);
}

void CBSimulatedPeripheral::writeValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle,
                                       const NSData& value, CBCharacteristicWriteType type, CompletionHandler done) {
    auto uuid = CBUUID::UUIDWithString(handle);
    auto reply = linkedRequest(link, [&] { return respondToWrite(uuid, value, type); });
    // The same path serves both write types, so a write without response also calls done, with an
    // error if it was refused.
    if (actOnFailure(reply, [&](const NSError& e) { done(e); })) return;
    done(std::nullopt);
}

void CBSimulatedPeripheral::setNotifyValue(const std::shared_ptr<CBPeripheral>& link, const std::string& handle,
                                           bool enabled, CompletionHandler done) {
    auto uuid = CBUUID::UUIDWithString(handle);
    auto reply = linkedRequest(link, [&] { return respondToSetNotify(uuid, enabled); });
    if (actOnFailure(reply, [&](const NSError& e) { done(e); })) return;
    done(std::nullopt);
}

std::size_t CBSimulatedPeripheral::maximumWriteValueLength(CBCharacteristicWriteType type) const {
    if (type == CBCharacteristicWriteWithResponse) return 512;
    auto m = mtu();
    // Three bytes of the MTU are held back: 23 leaves 20. At 3 or below the result is 0, since the
    // unsigned subtraction would otherwise wrap to a huge length.
    return m > 3 ? m - 3u : 0u;
}
