/*
 * Drives the Bluetooth central from the start of a scan to service objects that can be used. Found
 * peripherals are connected, then have their services discovered, then are matched against the
 * registered classes; each step is started by the callback of the one before. Shared state is
 * split in two: mutex_ covers the central, queue, timer, flag and filter, while the lists are
 * touched on listQueue_. Methods copy or move what they need out of these, then post notifications
 * and stop services with neither held. Disconnecting needs the central and the peripheral list, so
 * it must come before the scan is stopped.
 */
#include "Hardware/HWHardwareServiceManager.h"

#include <algorithm>
#include <cmath>

#include "Hardware/CBService+HWHardware.h"
#include "Hardware/HWCardHardwareService.h"
#include "Hardware/NSArray+HWHardware.h"
#include "bluetooth/CBError.h"
#include "dispatch/TimerService.h"
#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"

// The leveled log has no warning level; warnings go out at error level.
#define HWLogWarning(...) ZDLogError(__VA_ARGS__)

// MARK: - Timer

class HWHardwareServiceManager::Timer : public std::enable_shared_from_this<Timer> {
public:
    // A zero, negative or NaN interval falls back to kReconnectInterval, which keeps the division
    // in fire() valid and makes each deadline later than the last.
    Timer(double interval, std::shared_ptr<DispatchQueue> queue, std::function<void()> block)
        : interval_(interval > 0 ? interval : kReconnectInterval), queue_(std::move(queue)), block_(std::move(block)) {}

    // The first tick comes one full interval after this call, not at once.
    void resume() { arm(Clock::current().monotonicNow() + interval_); }

    // Stops further ticks. A block that fire() has already put on queue_ still runs, so the block
    // must cope with being called shortly after a cancel.
    void cancel() {
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            id = timerId_;
        }
        // An id of 0 means nothing was scheduled yet. The call is made after mutex_ is released,
        // so the timer's lock is not held while the service works.
        if (id) TimerService::shared().cancel(id);
    }

private:
    // Schedules a single shot; the repetition comes from fire() calling this again. mutex_ is held
    // during schedule() and fire() takes it too, so the callback must not run inside schedule()
    // itself.
    void arm(double deadline) {
        std::lock_guard lock(mutex_);
        // fire() releases the lock before it calls arm(), so a cancel() in between has to be
        // noticed here, or the timer would go on ticking.
        if (cancelled_) return;
        // The pending callback holds only a weak reference, so it does not keep the timer alive.
        // shared_from_this() needs an owning shared_ptr, which is why arming cannot happen in the
        // constructor.
        std::weak_ptr<Timer> weak = shared_from_this();
        timerId_ = TimerService::shared().schedule(deadline, [weak, deadline] {
            if (auto self = weak.lock()) self->fire(deadline);
        });
    }

    void fire(double deadline) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
        }
        // The block is only queued, and the next tick is armed without waiting for it. On a
        // concurrent queue a slow block can therefore overlap the next one.
        queue_->async(block_);
        // Ticks missed while the process was held up are not caught up: one tick, then the next multiple.
        double now = Clock::current().monotonicNow();
        // Counting from the old deadline rather than from now keeps small delays from adding up.
        // With deadline 10, interval 2.5 and now 18, 12.5 has passed, floor(8 / 2.5) + 1 is 4, and
        // the next tick is at 20.
        double next = deadline + interval_;
        if (next <= now) next = deadline + interval_ * (std::floor((now - deadline) / interval_) + 1);
        arm(next);
    }

    double interval_;
    std::shared_ptr<DispatchQueue> queue_;
    std::function<void()> block_;
    std::mutex mutex_;
    // Goes from false to true once and is never reset, so a cancelled timer cannot be resumed.
    bool cancelled_ = false;
    std::uint64_t timerId_ = 0;
};

// The caller must keep the returned pointer: the scheduled callback refers to the timer weakly, so
// dropping the last reference ends the ticking even without unscheduleWithSource().
std::shared_ptr<HWHardwareServiceManager::Timer> HWHardwareServiceManager::scheduleWithInterval(
    double interval, std::shared_ptr<DispatchQueue> queue, std::function<void()> block) {
    auto timer = std::make_shared<Timer>(interval, std::move(queue), std::move(block));
    timer->resume();
    return timer;
}

void HWHardwareServiceManager::unscheduleWithSource(const std::shared_ptr<Timer>& timer) {
    if (timer) timer->cancel();
}

// MARK: - Manager

namespace {

ValueDictionary connectionOptions() {
    // No system alert when the peripheral disconnects while the application is in the background.
    return ValueDictionary{{std::string(CBConnectPeripheralOptionNotifyOnDisconnectionKey), Value(false)}};
}

std::string nameOf(const std::shared_ptr<CBPeripheral>& peripheral) {
    return peripheral->name().value_or("(null)");
}

// Turns UUIDs into the integer form in which startServicesOfPeripherals() compares what a
// peripheral offers with what a class needs.
std::vector<std::int32_t> addresses(const std::vector<CBUUID>& uuids) {
    std::vector<std::int32_t> out;
    for (auto& u : uuids) out.push_back(HWHardware::address(u));
    return out;
}

}  // namespace

// The pointer is created once and never deleted, so the shared manager stays valid during static
// destruction and its destructor does not run at exit.
std::shared_ptr<HWHardwareServiceManager> HWHardwareServiceManager::defaultManager() {
    static DispatchOnceToken once;
    static std::shared_ptr<HWHardwareServiceManager>* instance = nullptr;
    dispatchOnce(once, [] { instance = new std::shared_ptr<HWHardwareServiceManager>(std::make_shared<HWHardwareServiceManager>()); });
    return *instance;
}

HWHardwareServiceManager::HWHardwareServiceManager() : listQueue_(DispatchQueue::serial("bluetooth.services")) {
    std::string supported;
    for (auto& uuid : hardwareServiceUDIDs()) {
        if (!supported.empty()) supported += ", ";
        supported += uuid.UUIDString();
    }
    ZDLogInfo("[BT] Supported UUID: {}", supported);
}

// Covers a manager destroyed in mid-scan. After stopPeripheralsScan() the pointer is null, which
// unscheduleWithSource() accepts.
HWHardwareServiceManager::~HWHardwareServiceManager() { unscheduleWithSource(recoveringTimer_); }

// The one table of known device kinds. A new kind is added here, and both the UUID list and the
// matching in startServicesOfPeripherals() follow from it.
std::vector<HWHardwareServiceClass> HWHardwareServiceManager::hardwareServiceClasses() {
    return {HWHardwareServiceClass{
        "HWCardHardwareService", [] { return HWCardHardwareService::serviceUUIDs(); },
        [](const std::shared_ptr<CBPeripheral>& p) -> std::shared_ptr<HWHardwareService> {
            return HWHardwareService::create<HWCardHardwareService>(p);
        }}};
}

std::vector<CBUUID> HWHardwareServiceManager::hardwareServiceUDIDs() {
    std::vector<CBUUID> out;
    for (auto& cls : hardwareServiceClasses())
        for (auto& uuid : cls.serviceUUIDs()) out.push_back(uuid);
    return out;
}

// The manager is the sender and is passed by shared_from_this(), so this must not be called from
// the constructor or destructor.
void HWHardwareServiceManager::postNotification(std::string_view name, ValueDictionary userInfo) {
    NSNotificationCenter::defaultCenter().postNotificationName(name, shared_from_this(), std::move(userInfo));
}

// Sets up the central and timer but asks for no scan itself; that happens in
// centralManagerDidUpdateState() once the central reports that it is powered on.
void HWHardwareServiceManager::startPeripheralsScan() {
    {
        std::lock_guard lock(mutex_);
        if (scanning_) return;
        // Set before the slow setup, so a second caller arriving meanwhile returns at once and
        // does not create another central.
        scanning_ = true;
    }
    ZDLogInfo("[BT] Starting peripherals scan");
    // Remembered identifiers go too, so the timer reconnects only peripherals accepted since this
    // start.
    listQueue_->sync([&] {
        peripherals_.clear();
        peripheralIdentifiers_.clear();
    });
    // Callbacks on this queue may run at the same time as each other and as the timer's block,
    // which is why the handlers rely on mutex_ and listQueue_.
    auto queue = DispatchQueue::concurrent("bluetooth.discovering");
    // The central and the timer's block are both given this weak reference, so neither keeps the
    // manager alive.
    std::weak_ptr<HWHardwareServiceManager> weak = sharedAs<HWHardwareServiceManager>();
    // No system alert when Bluetooth is off.
    auto central = CBCentralManager::create(
        weak, queue, ValueDictionary{{std::string(CBCentralManagerOptionShowPowerAlertKey), Value(false)}});
    auto timer = scheduleWithInterval(kReconnectInterval, queue, [weak] {
        if (auto self = weak.lock()) self->reconnectKnownPeripherals();
    });
    {
        // Callbacks and ticks may come before these fields are set. reconnectKnownPeripherals()
        // gives up on a null central, and scanAll() uses the central handed to it.
        std::lock_guard lock(mutex_);
        queue_ = queue;
        centralManager_ = central;
        recoveringTimer_ = timer;
    }
    postNotification(HWHardwareServiceManagerDidChangeStateNotification);
}

void HWHardwareServiceManager::stopPeripheralsScan() {
    std::shared_ptr<CBCentralManager> central;
    std::shared_ptr<Timer> timer;
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) return;
        scanning_ = false;
        // Moving the pointers out leaves the members null, so from here on centralManager()
        // returns null and state() reports powered off, while the local copies are shut down
        // without the lock.
        central = std::move(centralManager_);
        timer = std::move(recoveringTimer_);
        queue_.reset();
    }
    ZDLogInfo("[BT] stopped peripherals scan");
    if (central) {
        central->stopScan();
        central->setDelegate({});
    }
    listQueue_->sync([&] {
        peripherals_.clear();
        peripheralIdentifiers_.clear();
    });
    unscheduleWithSource(timer);
    postNotification(HWHardwareServiceManagerDidChangeStateNotification);
}

// Works on the central and list of the running scan; after stopPeripheralsScan() there is no
// central and it does nothing. Identifiers stay remembered, so while the scan goes on the timer
// connects accepted peripherals again.
void HWHardwareServiceManager::disconnectPeripherals() {
    ZDLogInfo("[BT] Disconnecting peripherals");
    auto central = centralManager();
    if (!central) return;
    for (auto& p : peripherals()) central->cancelPeripheralConnection(p);
}

// Power is tested before the flag: a scan started with Bluetooth off gives PoweredOff here,
// although isScanning() returns true.
HWHardwareServiceManagerState HWHardwareServiceManager::state() const {
    std::lock_guard lock(mutex_);
    if (!centralManager_ || centralManager_->state() != CBManagerStatePoweredOn)
        return HWHardwareServiceManagerStatePoweredOff;
    return scanning_ ? HWHardwareServiceManagerStateScanning : HWHardwareServiceManagerStateIdle;
}

bool HWHardwareServiceManager::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

// Waits for listQueue_, so it must not be called from a block already running there, which would
// wait for itself. The same holds for peripheralIdentifiers() and peripherals().
std::vector<std::shared_ptr<HWHardwareService>> HWHardwareServiceManager::hardwareServices() const {
    std::vector<std::shared_ptr<HWHardwareService>> copy;
    listQueue_->sync([&] { copy = hardwareServices_; });
    return copy;
}

HWHardwareServiceManager::FilteringBlock HWHardwareServiceManager::filteringBlock() const {
    std::lock_guard lock(mutex_);
    return filteringBlock_;
}

// An empty block lets every peripheral through. A new filter counts from the next
// startServicesOfPeripherals() call; service objects that already exist are not checked again.
void HWHardwareServiceManager::setFilteringBlock(FilteringBlock block) {
    std::lock_guard lock(mutex_);
    filteringBlock_ = std::move(block);
}

std::shared_ptr<CBCentralManager> HWHardwareServiceManager::centralManager() const {
    std::lock_guard lock(mutex_);
    return centralManager_;
}

std::shared_ptr<DispatchQueue> HWHardwareServiceManager::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::vector<NSUUID> HWHardwareServiceManager::peripheralIdentifiers() const {
    std::vector<NSUUID> copy;
    listQueue_->sync([&] { copy = peripheralIdentifiers_; });
    return copy;
}

std::vector<std::shared_ptr<CBPeripheral>> HWHardwareServiceManager::peripherals() const {
    std::vector<std::shared_ptr<CBPeripheral>> copy;
    listQueue_->sync([&] { copy = peripherals_; });
    return copy;
}

void HWHardwareServiceManager::connect(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral) {
    // Listed before the connection is requested, so the manager holds a reference while it is
    // pending and disconnectPeripherals() can find it. Reconnecting the same object adds no second
    // entry.
    listQueue_->sync([&] {
        if (std::find(peripherals_.begin(), peripherals_.end(), peripheral) == peripherals_.end())
            peripherals_.push_back(peripheral);
    });
    central.connectPeripheral(peripheral, connectionOptions());
}

// Asks for a new scan, not for a list of connected peripherals. Without a central it does nothing.
void HWHardwareServiceManager::retrieveConnectedPeripherals() {
    if (auto central = centralManager()) scanAll(*central);
}

void HWHardwareServiceManager::scanAll(CBCentralManager& central) {
    if (central.state() != CBManagerStatePoweredOn) return;
    ZDLogInfo("[BT] retrieve peripherals");
    // Passing no service list finds peripherals of every kind, so the choice among them is made
    // only after connecting, in startServicesOfPeripherals().
    central.scanForPeripheralsWithServices(
        std::nullopt, ValueDictionary{{std::string(CBCentralManagerScanOptionAllowDuplicatesKey), Value(false)}});
}

// Services already known, as can be the case after a reconnection, are used directly. Otherwise
// the delegate is set before the request, since the result arrives in
// peripheralDidDiscoverServices().
void HWHardwareServiceManager::discoverServicesOfPeripheral(const std::shared_ptr<CBPeripheral>& peripheral) {
    if (!peripheral->services().empty()) {
        ZDLogInfo("[BT] starting services for {}", nameOf(peripheral));
        startServicesOfPeripherals({peripheral});
        return;
    }
    ZDLogInfo("[BT] discovering services for {}", nameOf(peripheral));
    peripheral->setDelegate(sharedAs<HWHardwareServiceManager>());
    peripheral->discoverServices(std::nullopt);
}

void HWHardwareServiceManager::startServicesOfPeripherals(const std::vector<std::shared_ptr<CBPeripheral>>& list) {
    std::vector<std::shared_ptr<HWHardwareService>> created;
    auto filter = filteringBlock();
    auto classes = hardwareServiceClasses();
    for (auto& peripheral : list) {
        std::vector<CBUUID> offered;
        for (auto& s : peripheral->services()) offered.push_back(s->UUID());
        auto offeredAddresses = addresses(offered);
        bool accepted = false;
        for (auto& cls : classes) {
            // Every UUID of the class must be offered; additional services on the peripheral do no
            // harm.
            if (!HWHardware::containsAllObjectsOfArray(offeredAddresses, addresses(cls.serviceUUIDs()))) continue;
            // The filter runs outside listQueue_, so it may use the manager's list getters.
            if (filter && !filter(peripheral)) continue;
            accepted = true;
            // Lookup and insertion form one block on the serial queue, so two callbacks for the
            // same peripheral cannot both create a service. cls.create runs inside it and must not
            // call the list getters.
            listQueue_->sync([&] {
                auto id = peripheral->identifier();
                if (std::find(peripheralIdentifiers_.begin(), peripheralIdentifiers_.end(), id) ==
                    peripheralIdentifiers_.end())
                    peripheralIdentifiers_.push_back(id);
                // A peripheral gets at most one live service object, from the first class that
                // matches. The created list is searched as well, because a stop on another thread
                // may already have removed this call's object from hardwareServices_. The return
                // leaves only the block; accepted stays true and the connection is kept.
                auto holds = [&](const std::shared_ptr<HWHardwareService>& s) { return s->peripheral() == peripheral; };
                if (std::any_of(hardwareServices_.begin(), hardwareServices_.end(), holds) ||
                    std::any_of(created.begin(), created.end(), holds))
                    return;
                auto service = cls.create(peripheral);
                created.push_back(service);
                hardwareServices_.insert(hardwareServices_.begin(), service);
            });
        }
        // A peripheral that is none of ours, or that the filter refuses, is not kept connected.
        if (!accepted) {
            ZDLogInfo("[BT] no service for peripheral {}, disconnecting", nameOf(peripheral));
            if (auto central = centralManager()) central->cancelPeripheralConnection(peripheral);
        }
    }
    // Peripherals that already had their service object cause no notification.
    if (created.empty()) return;
    ValueArray services;
    for (auto& s : created) services.emplace_back(s);
    postNotification(HWHardwareServiceManagerDidFindServiceNotification,
                     ValueDictionary{{std::string(HWHardwareServiceManagerServicesKey), Value(std::move(services))}});
}

// No list means every service, whereas an empty list means none. The work is done in three steps,
// collect, stop, erase, so that stop() runs outside listQueue_.
void HWHardwareServiceManager::stopServicesOfPeripherals(
    const std::optional<std::vector<std::shared_ptr<CBPeripheral>>>& list) {
    std::vector<std::shared_ptr<HWHardwareService>> collected;
    listQueue_->sync([&] {
        for (auto& s : hardwareServices_)
            if (!list || std::find(list->begin(), list->end(), s->peripheral()) != list->end()) collected.push_back(s);
    });
    if (collected.empty()) return;
    for (auto& s : collected) s->stop();
    listQueue_->sync([&] {
        // Erases exactly the objects that were stopped, compared by pointer, so a service added
        // since the collecting step stays.
        std::erase_if(hardwareServices_, [&](const auto& s) {
            return std::find(collected.begin(), collected.end(), s) != collected.end();
        });
    });
    ValueArray services;
    for (auto& s : collected) services.emplace_back(s);
    postNotification(HWHardwareServiceManagerDidLooseServiceNotification,
                     ValueDictionary{{std::string(HWHardwareServiceManagerServicesKey), Value(std::move(services))}});
}

// Runs on each timer tick and covers the losses that centralManagerDidDisconnectPeripheral() does
// not reconnect at once. Peripherals still connecting or already connected are left alone.
void HWHardwareServiceManager::reconnectKnownPeripherals() {
    auto central = centralManager();
    if (!central || central->state() != CBManagerStatePoweredOn) return;
    auto known = central->retrievePeripheralsWithIdentifiers(peripheralIdentifiers());
    for (auto& p : known)
        if (p->state() == CBPeripheralStateDisconnected) connect(*central, p);
}

// MARK: - Central callbacks

void HWHardwareServiceManager::centralManagerDidUpdateState(CBCentralManager& central) {
    // Any state other than powered on ends all services here, without waiting for a disconnect
    // callback for each peripheral.
    if (central.state() == CBManagerStatePoweredOn) scanAll(central);
    else stopServicesOfPeripherals(std::nullopt);
    postNotification(HWHardwareServiceManagerDidChangeStateNotification);
}

void HWHardwareServiceManager::centralManagerDidDiscoverPeripheral(CBCentralManager& central,
                                                                   const std::shared_ptr<CBPeripheral>& peripheral,
                                                                   const ValueDictionary&, int) {
    if (peripheral->state() == CBPeripheralStateDisconnected) connect(central, peripheral);
    postNotification(HWHardwareServiceManagerDidDiscoverPeripheralNotification);
}

void HWHardwareServiceManager::centralManagerDidConnectPeripheral(CBCentralManager&,
                                                                  const std::shared_ptr<CBPeripheral>& peripheral) {
    discoverServicesOfPeripheral(peripheral);
}

// Nothing is changed on failure. A peripheral accepted earlier is tried again by the timer once
// its state is disconnected; one never accepted is not among the remembered identifiers.
void HWHardwareServiceManager::centralManagerDidFailToConnectPeripheral(CBCentralManager&,
                                                                        const std::shared_ptr<CBPeripheral>&,
                                                                        const std::optional<NSError>&) {}

void HWHardwareServiceManager::centralManagerDidDisconnectPeripheral(CBCentralManager& central,
                                                                     const std::shared_ptr<CBPeripheral>& peripheral,
                                                                     const std::optional<NSError>& error) {
    HWLogWarning("[BT] disconnected from peripheral {} error: {}", nameOf(peripheral),
                 error ? error->description() : std::string("(null)"));
    // Must come before the reconnection: a service object left in the list would make
    // startServicesOfPeripherals() skip creating a new one for the same peripheral.
    stopServicesOfPeripherals(std::vector<std::shared_ptr<CBPeripheral>>{peripheral});
    // Only an unexpected loss is answered at once. A disconnection without an error, such as one
    // the application asked for, does not reconnect here.
    if (error && error->domain == CBErrorDomain && error->code == CBErrorConnectionFailed) {
        ZDLogInfo("[BT] Reconnecting to peripheral {}", nameOf(peripheral));
        connect(central, peripheral);
    }
}

void HWHardwareServiceManager::centralManagerDidRetrieveConnectedPeripherals(
    CBCentralManager& central, const std::vector<std::shared_ptr<CBPeripheral>>& list) {
    for (auto& p : list) connect(central, p);
}

void HWHardwareServiceManager::peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& peripheral,
                                                             const std::optional<NSError>&) {
    ZDLogInfo("[BT] Discovered serices for peripheral {}", nameOf(peripheral));
    // What services() holds now decides: if no class finds its UUIDs there, the connection is
    // cancelled.
    startServicesOfPeripherals({peripheral});
}
