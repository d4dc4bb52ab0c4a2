// The device manager against simulated cards: scanning, matching and filtering, the service list and its
// notifications, reconnection at once or on the timer (on the manual clock), and Bluetooth switched off.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "Hardware/HWCardPartnerFilter.h"
#include "Hardware/HWHardwareServiceManager.h"
#include "Hardware/HWSimulatedCard.h"
#include "HardwareTestSupport.h"
#include "bluetooth/CBError.h"
#include "foundation/Log.h"

namespace {

// Every notification of the manager, by name, with the queue it was posted on and its services. The record
// outlives this object: a notification may still be on its way on another thread when it goes.
class ManagerEvents {
public:
    // Lets one observer record the whole traffic of a manager, so a test can ask afterwards about
    // counts, order, queues and services. Create it before the call under test: notifications
    // posted earlier are not in the record.
    explicit ManagerEvents(const std::shared_ptr<HWHardwareServiceManager>& manager) {
        // The empty name stands for all names. No delivery queue is given, so the block runs where
        // the notification is posted, and that is what makes the current queue worth recording.
        token_ = NSNotificationCenter::defaultCenter().addObserverForName(
            "", manager, nullptr, [record = record_](const NSNotification& n) {
                auto q = DispatchQueue::current();
                std::vector<std::shared_ptr<HWHardwareService>> services;
                // A notification without a service list still gets an entry, an empty vector, so
                // that the three vectors of the record stay equally long.
                if (auto list = n.userInfo.find(HWHardwareServiceManagerServicesKey); list != n.userInfo.end())
                    for (auto& v : *list->second.arrayPtr()) services.push_back(v.objectAs<HWHardwareService>());
                // One lock covers the three appends, so a reader on another thread can't meet a
                // name whose queue or services are still to come.
                std::lock_guard lock(record->mutex);
                record->names.push_back(n.name);
                record->queues.push_back(q ? q->label() : "");
                record->services.push_back(services);
            });
    }
    // Ends the recording for good; a test that wants a clean record drops one observer and makes
    // another.
    ~ManagerEvents() { NSNotificationCenter::defaultCenter().removeObserver(token_.get()); }

    // Gives a momentary count, since the manager posts from its own queue as well. Tests therefore
    // wait for the number they expect before they compare anything else.
    int count(std::string_view name) const {
        std::lock_guard lock(record_->mutex);
        return static_cast<int>(std::count(record_->names.begin(), record_->names.end(), name));
    }
    // Returns a copy made under the lock, in order of arrival, so the caller can compare it while
    // further notifications come in.
    std::vector<std::string> names() const {
        std::lock_guard lock(record_->mutex);
        return record_->names;
    }
    // The services carried by the last notification of that name.
    std::vector<std::shared_ptr<HWHardwareService>> lastServices(std::string_view name) const {
        std::lock_guard lock(record_->mutex);
        // Walks backwards with an unsigned index: the test comes before the decrement, so three
        // entries are visited as 2, 1, 0 and an empty record ends the loop at once.
        for (std::size_t i = record_->names.size(); i-- > 0;)
            if (record_->names[i] == name) return record_->services[i];
        return {};
    }
    // How many services the notifications of that name carried in all.
    std::size_t servicesIn(std::string_view name) const {
        // Adds up services, not notifications: two cards announced together or in two separate
        // notifications both give 2, so a test needn't know how they were grouped.
        std::lock_guard lock(record_->mutex);
        std::size_t n = 0;
        for (std::size_t i = 0; i < record_->names.size(); ++i)
            if (record_->names[i] == name) n += record_->services[i].size();
        return n;
    }
    // Being a set, it tells which queues were used but not how often; a notification posted
    // outside a queue shows up as an empty label.
    std::set<std::string> queuesOf(std::string_view name) const {
        std::lock_guard lock(record_->mutex);
        std::set<std::string> out;
        for (std::size_t i = 0; i < record_->names.size(); ++i)
            if (record_->names[i] == name) out.insert(record_->queues[i]);
        return out;
    }
    // An empty result means either that the name was not recorded or that its last notification
    // was posted outside a queue.
    std::string queueOfLast(std::string_view name) const {
        std::lock_guard lock(record_->mutex);
        for (std::size_t i = record_->names.size(); i-- > 0;)
            if (record_->names[i] == name) return record_->queues[i];
        return {};
    }

private:
    // Entry i of each vector describes the same notification. The mutex is held for every append
    // and every search, because the notifications arrive on several threads.
    struct Record {
        std::mutex mutex;
        std::vector<std::string> names;
        std::vector<std::string> queues;
        std::vector<std::vector<std::shared_ptr<HWHardwareService>>> services;
    };
    // Initialised before the constructor body runs, so the observer block captures a record that
    // already exists and shares its ownership.
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    std::shared_ptr<NSObject> token_;
};

// Creates a card that is already advertising when it is returned. Only the last digit of the
// number enters the name: 1 gives "000001" and 12 gives "000002", so numbers that differ by ten
// give equal names.
std::shared_ptr<HWSimulatedCard> cardOfPartner(const std::string& partner, int number) {
    HWSimulatedCard::Configuration c;
    c.name = HWSimulatedCard::identifierName(partner, "321", 0, "00000" + std::to_string(number % 10));
    auto card = HWSimulatedCard::create(c);
    card->putOnAir();
    return card;
}

// Finds a card's service by the identifier of its peripheral, not by position, because a newly
// found service moves the others down the list. Returns null when the manager has no service for
// the card.
std::shared_ptr<HWHardwareService> serviceOf(const std::shared_ptr<HWHardwareServiceManager>& manager,
                                             const std::shared_ptr<HWSimulatedCard>& card) {
    for (auto& s : manager->hardwareServices())
        if (s->peripheral()->identifier() == card->peripheral()->identifier()) return s;
    return nullptr;
}

}  // namespace

TEST(HWHardwareServiceManagerTest, ScanStartsAndStopsOnce) {
    auto manager = HWHardwareServiceManager::defaultManager();
    EXPECT_TRUE(Log::capturedContains("[BT] Supported UUID: FF01"));
    EXPECT_EQ(manager->state(), HWHardwareServiceManagerStatePoweredOff);
    // Observing starts before the scan because the first state notification is posted from the
    // start call itself.
    ManagerEvents events(manager);
    manager->startPeripheralsScan();
    // Waits for the count together with the state, so that both expected notifications are in the
    // record before queues and totals are compared.
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return manager->state() == HWHardwareServiceManagerStateScanning &&
               events.count(HWHardwareServiceManagerDidChangeStateNotification) == 2;
    }));
    EXPECT_EQ(manager->queue()->label(), "bluetooth.discovering");
    // One from the start on the caller's thread, one from the central's state on its queue.
    EXPECT_EQ(events.queuesOf(HWHardwareServiceManagerDidChangeStateNotification),
              (std::set<std::string>{"com.apple.main-thread", "bluetooth.discovering"}));
    // This option decides whether the system warns the user when Bluetooth is off; the manager has
    // to ask for no warning.
    EXPECT_EQ(manager->centralManager()->options().at(std::string(CBCentralManagerOptionShowPowerAlertKey)), Value(false));
    manager->startPeripheralsScan();
    // The condition is never true, so the main loop runs for the full 0.1 and a surplus
    // notification from the second start has time to arrive and be counted.
    zdtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_EQ(events.count(HWHardwareServiceManagerDidChangeStateNotification), 2);

    manager->stopPeripheralsScan();
    // Read without waiting: the stop has to post its notification before it returns. The count
    // goes from 2 to 3 here, and the second stop below must leave it at 3.
    EXPECT_EQ(events.count(HWHardwareServiceManagerDidChangeStateNotification), 3);
    EXPECT_EQ(manager->state(), HWHardwareServiceManagerStatePoweredOff);
    EXPECT_FALSE(manager->isScanning());
    manager->stopPeripheralsScan();
    EXPECT_EQ(events.count(HWHardwareServiceManagerDidChangeStateNotification), 3);
}

TEST(HWHardwareServiceManagerTest, AFoundCardGetsOneServiceAtTheFront) {
    auto manager = HWHardwareServiceManager::defaultManager();
    ManagerEvents events(manager);
    auto first = cardOfPartner("77", 1);
    manager->startPeripheralsScan();
    // The service joins the list before its notification is posted on the Bluetooth queue: wait for both.
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return manager->hardwareServices().size() == 1 &&
               events.count(HWHardwareServiceManagerDidFindServiceNotification) == 1;
    }));
    auto service = manager->hardwareServices().at(0);
    EXPECT_TRUE(std::dynamic_pointer_cast<HWCardHardwareService>(service));
    EXPECT_EQ(service->state(), HWServiceStateConnected);  // created, not started
    EXPECT_EQ(events.count(HWHardwareServiceManagerDidFindServiceNotification), 1);
    EXPECT_EQ(events.lastServices(HWHardwareServiceManagerDidFindServiceNotification),
              (std::vector<std::shared_ptr<HWHardwareService>>{service}));
    EXPECT_EQ(events.queueOfLast(HWHardwareServiceManagerDidFindServiceNotification), "bluetooth.discovering");
    // Only a lower bound, as the number of discovery reports is not part of what is tested; the
    // found notification above must come exactly once.
    EXPECT_GE(events.count(HWHardwareServiceManagerDidDiscoverPeripheralNotification), 1);
    // The card's identifier is remembered as soon as it has a service, which is what later
    // reconnections rely on.
    EXPECT_EQ(manager->peripheralIdentifiers(), (std::vector<NSUUID>{first->peripheral()->identifier()}));
    EXPECT_EQ(manager->centralManager()->lastConnectOptions().at(
                  std::string(CBConnectPeripheralOptionNotifyOnDisconnectionKey)),
              Value(false));

    // Matching the same peripheral again creates nothing and posts nothing.
    manager->startServicesOfPeripherals({service->peripheral()});
    EXPECT_EQ(manager->hardwareServices().size(), 1u);
    EXPECT_EQ(events.count(HWHardwareServiceManagerDidFindServiceNotification), 1);

    // A second card comes in range while scanning: its service goes first.
    auto second = cardOfPartner("77", 2);
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().size() == 2; }));
    // The second card's service is looked up through its peripheral, since the position in the
    // list is the very thing being checked.
    EXPECT_EQ(manager->hardwareServices().at(0), serviceOf(manager, second));
    EXPECT_EQ(manager->hardwareServices().at(1), service);

    // The found service is the card's own: it starts and writes.
    auto card = std::dynamic_pointer_cast<HWCardHardwareService>(serviceOf(manager, second));
    card->start();
    // Starting goes on after start() has returned, so the write waits until the state is Started
    // and the firmware has been read.
    ASSERT_TRUE(hwtest::waitUntil([&] { return card->state() == HWServiceStateStarted && !card->firmware().empty(); }));
    EXPECT_EQ(card->writeCardStripe(";1234567890=12?"), HWCardWriteResult::Written);
    EXPECT_EQ(second->committedStripe(), ";1234567890=12?");

    manager->disconnectPeripherals();
    EXPECT_TRUE(Log::capturedContains("[BT] Disconnecting peripherals"));
    // The disconnections complete later than the call, hence the wait. The pointer held in card
    // keeps the service alive after the manager drops it, so its final state can still be read.
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().empty(); }));
    EXPECT_EQ(card->state(), HWServiceStateDisconnected);
}

TEST(HWHardwareServiceManagerTest, PeripheralsRefusedOrOfferingNothingOfOursAreDisconnected) {
    // The clock is replaced before the manager exists, so that its reconnect timer moves only when
    // the test advances the time.
    auto clock = zdtest::installManualClock();
    auto manager = HWHardwareServiceManager::defaultManager();
    // Set before the scan starts, so that the first card found is already judged by the filter.
    manager->setFilteringBlock(HWCardPartnerFilter());  // "Partner Code" 77, locked
    auto foreign = cardOfPartner("55", 1);
    auto ours = cardOfPartner("77", 2);
    // Two reasons for refusal are covered: the speaker lacks a supported service, while the card
    // of partner 55 has the right service but is turned down by the filter. Both end with the same
    // log message and a disconnection.
    auto other = CBSimulatedPeripheral::create("speaker", {{CBUUID::UUIDWith16Bit(0x180D), {}}});
    CBSimulator::shared().addPeripheral(other);
    manager->startPeripheralsScan();
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().size() == 1; }));
    EXPECT_NE(serviceOf(manager, ours), nullptr);
    // The accepted card may be listed before the other two have been dealt with, so their messages
    // and disconnections are awaited separately.
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return Log::capturedContains("[BT] Discovered serices for peripheral speaker") &&
               Log::capturedContains("[BT] no service for peripheral speaker") &&
               Log::capturedContains("[BT] no service for peripheral " + *foreign->peripheral()->name()) &&
               !foreign->peripheral()->isConnected() && !other->isConnected();
    }));
    EXPECT_EQ(manager->peripheralIdentifiers(), (std::vector<NSUUID>{ours->peripheral()->identifier()}));

    // After a disconnection the timer reconnects only the remembered card.
    ours->peripheral()->disconnect(CBMakeError(CBErrorConnectionTimeout));
    // The list must be seen empty before the clock moves; otherwise the wait for one service below
    // could be satisfied by the old one.
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().empty(); }));
    zdtest::advanceClock(*clock, HWHardwareServiceManager::kReconnectInterval);
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().size() == 1; }));
    EXPECT_FALSE(foreign->peripheral()->isConnected());
    EXPECT_FALSE(other->isConnected());
}

TEST(HWHardwareServiceManagerTest, ConnectionFailureReconnectsAtOnceOtherLossesOnTheNextTick) {
    auto clock = zdtest::installManualClock();
    auto manager = HWHardwareServiceManager::defaultManager();
    ManagerEvents events(manager);
    auto card = cardOfPartner("77", 1);
    manager->startPeripheralsScan();
    ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().size() == 1; }));
    // Holding the old service keeps its address in use, so a different pointer later proves that a
    // new object was created.
    auto first = manager->hardwareServices().at(0);

    // Error code 10: reconnected at once, without the clock moving; a new service object follows.
    card->peripheral()->disconnect(CBMakeError(CBErrorConnectionFailed));
    ASSERT_TRUE(hwtest::waitUntil([&] {
        // One copy of the list serves both conditions. The size alone would not do, as it is also
        // 1 before the disconnection has been handled.
        auto s = manager->hardwareServices();
        return s.size() == 1 && s[0] != first;
    }));
    EXPECT_EQ(events.lastServices(HWHardwareServiceManagerDidLooseServiceNotification),
              (std::vector<std::shared_ptr<HWHardwareService>>{first}));
    EXPECT_NE(first->state(), HWServiceStateConnected);
    EXPECT_TRUE(Log::capturedContains("[BT] Reconnecting to peripheral " + *card->peripheral()->name()));
    EXPECT_TRUE(Log::capturedContains("[BT] disconnected from peripheral " + *card->peripheral()->name() + " error:"));

    // Another error, or none: nothing until the timer's next tick.
    for (auto error : {std::optional<NSError>(CBMakeError(CBErrorConnectionTimeout)), std::optional<NSError>()}) {
        auto before = manager->hardwareServices().at(0);
        card->peripheral()->disconnect(error);
        ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().empty(); }));
        // Real time passes while the manual clock stands still, which gives an unwanted immediate
        // reconnection the chance to show itself.
        zdtest::runMainUntil([] { return false; }, 0.3);
        EXPECT_TRUE(manager->hardwareServices().empty());
        EXPECT_FALSE(card->peripheral()->isConnected());
        // Advancing by exactly one interval has to be enough for the card to come back.
        zdtest::advanceClock(*clock, HWHardwareServiceManager::kReconnectInterval);
        ASSERT_TRUE(hwtest::waitUntil([&] { return manager->hardwareServices().size() == 1; }));
        EXPECT_NE(manager->hardwareServices().at(0), before);
    }
}

TEST(HWHardwareServiceManagerTest, BluetoothOffStopsEveryServiceInOneNotification) {
    auto manager = HWHardwareServiceManager::defaultManager();
    auto a = cardOfPartner("77", 1);
    auto b = cardOfPartner("77", 2);
    // Held in an optional so that this first observer can be destroyed halfway, before the one
    // that records the power loss is created.
    std::optional<ManagerEvents> found(std::in_place, manager);
    manager->startPeripheralsScan();
    // A service joins the list before its notification is posted: wait for both notifications, so that none
    // lands among the events recorded below.
    ASSERT_TRUE(hwtest::waitUntil(
        [&] { return found->servicesIn(HWHardwareServiceManagerDidFindServiceNotification) == 2; }));
    found.reset();
    // This copy keeps both services alive after the manager has emptied its list, so they can be
    // compared and their states checked below.
    auto services = manager->hardwareServices();
    ASSERT_EQ(services.size(), 2u);
    ManagerEvents events(manager);

    CBSimulator::shared().setPoweredOn(false);
    // The state change is the last notification expected, so once it is recorded the full sequence
    // of names can be compared.
    ASSERT_TRUE(hwtest::waitUntil([&] { return events.count(HWHardwareServiceManagerDidChangeStateNotification) == 1; }));
    EXPECT_EQ(events.names(), (std::vector<std::string>{std::string(HWHardwareServiceManagerDidLooseServiceNotification),
                                                        std::string(HWHardwareServiceManagerDidChangeStateNotification)}));
    auto lost = events.lastServices(HWHardwareServiceManagerDidLooseServiceNotification);
    // Compared as sets, because the order of the services inside the single notification is left
    // open.
    EXPECT_EQ(std::set(lost.begin(), lost.end()), std::set(services.begin(), services.end()));
    EXPECT_EQ(manager->state(), HWHardwareServiceManagerStatePoweredOff);
    // The state is PoweredOff but the request to scan stands. That is why switching the power on
    // below brings scanning back without another start call.
    EXPECT_TRUE(manager->isScanning());
    EXPECT_TRUE(manager->hardwareServices().empty());
    for (auto& s : services) EXPECT_EQ(s->state(), HWServiceStateDisconnected);
    // The list of services is emptied but both identifiers are kept, unlike the services
    // themselves.
    EXPECT_EQ(manager->peripheralIdentifiers().size(), 2u);

    CBSimulator::shared().setPoweredOn(true);
    ASSERT_TRUE(hwtest::waitUntil([&] {
        return events.count(HWHardwareServiceManagerDidChangeStateNotification) == 2 &&
               manager->hardwareServices().size() == 2;
    }));
    EXPECT_EQ(manager->state(), HWHardwareServiceManagerStateScanning);
}
