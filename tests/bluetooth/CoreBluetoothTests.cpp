// The Bluetooth stand-in: UUIDs, the central against simulated devices, callback order and queue,
// connection states, faults of the device and the radio switched off.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "BluetoothRecorder.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBSimulatedPeripheral.h"
#include "bluetooth/CBSimulator.h"
#include "foundation/Log.h"
#include "testing/TestSupport.h"

namespace {

using bttest::Recorder;

// The recorder prints these in their short form, so the expected lines below speak of AA00, AA01
// and AA02.
const CBUUID kService = CBUUID::UUIDWith16Bit(0xAA00);
const CBUUID kText = CBUUID::UUIDWith16Bit(0xAA01);
const CBUUID kOther = CBUUID::UUIDWith16Bit(0xAA02);

// The first characteristic allows everything and holds "hi"; the second can only be read and holds
// "o", which makes it the one for testing refused writes and notifications. The name is what turns
// up in the "discover" lines.
std::shared_ptr<CBSimulatedPeripheral> makeDevice(const std::string& name = "device") {
    constexpr unsigned all = CBCharacteristicPropertyRead | CBCharacteristicPropertyWrite |
                             CBCharacteristicPropertyWriteWithoutResponse | CBCharacteristicPropertyNotify;
    return CBSimulatedPeripheral::create(
        name, {{kService, {{kText, all, NSData{'h', 'i'}}, {kOther, CBCharacteristicPropertyRead, NSData{'o'}}}}});
}

// Members are initialised in the order they are declared, so the recorder, the queue and the
// device exist before the constructor's body uses them. The peripheral stays null until a test
// retrieves it.
struct Fixture {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // The tests compare this label with the one recorded for each callback.
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::concurrent("test.bluetooth");
    std::shared_ptr<CBCentralManager> central;
    std::shared_ptr<CBSimulatedPeripheral> device = makeDevice();
    std::shared_ptr<CBPeripheral> peripheral;

    Fixture() {
        CBSimulator::shared().addPeripheral(device);
        central = CBCentralManager::create(recorder, queue);
        // Nothing may be asked of the central before it reports that it is powered on, which is
        // state 5. It is an EXPECT because the ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(recorder->waitFor("state 5"));
    }
    // Connected, with services and characteristics discovered and the recorder as the peripheral's delegate.
    void connectAndDiscover() {
        // Finds the peripheral by its identifier, without a scan, so no "discover" line gets into
        // the record.
        peripheral = central->retrievePeripheralsWithIdentifiers({device->identifier()}).at(0);
        bttest::connectAndDiscover(*central, peripheral, recorder);
    }
    std::shared_ptr<CBCharacteristic> characteristic(const CBUUID& uuid) {
        return bttest::characteristicOf(*peripheral, uuid);
    }
};

}  // namespace

TEST(CBUUIDTest, ShortAndFullFormsAreEqualAndKeepTheirText) {
    struct Case {
        const char* text;
        bool valid;
        const char* uuidString;
    };
    // Valid texts come back in upper case and at their own length, with a "0x" prefix dropped. The
    // refused ones have three digits, letters that are not hexadecimal, and an underscore where
    // the last dash belongs.
    for (const Case& c : std::vector<Case>{
             {"180f", true, "180F"},
             {"0xFF01", true, "FF01"},
             {"0000FF01", true, "0000FF01"},
             {"0000ff01-0000-1000-8000-00805f9b34fb", true, "0000FF01-0000-1000-8000-00805F9B34FB"},
             {"FF0", false, ""},
             {"GG01", false, ""},
             {"0000FF01-0000-1000-8000_00805F9B34FB", false, ""},
         }) {
        auto u = CBUUID::fromString(c.text);
        EXPECT_EQ(u.has_value(), c.valid) << c.text;
        if (u) {
            EXPECT_EQ(u->UUIDString(), c.uuidString) << c.text;
        }
    }
    // Equality goes by the full 128 bits: FF01 stands for 0000FF01 in the Bluetooth base UUID,
    // though UUIDString() still gives the short text.
    EXPECT_EQ(CBUUID::UUIDWithString("FF01"), CBUUID::UUIDWithString("0000FF01-0000-1000-8000-00805F9B34FB"));
    EXPECT_EQ(CBUUID::UUIDWithString("FF01"), CBUUID::UUIDWithString("0000FF01"));
    EXPECT_NE(CBUUID::UUIDWithString("FF01"), CBUUID::UUIDWithString("FF02"));
}

TEST(CBCentralManagerTest, ScanReportsEachAdvertisingDeviceOnceOnTheCentralsQueue) {
    Fixture f;
    auto silentOne = makeDevice("hidden");
    // Switched off before the device is added, so there is no moment in which the scan could see
    // it.
    silentOne->setAdvertising(false);
    CBSimulator::shared().addPeripheral(silentOne);
    f.central->scanForPeripheralsWithServices(std::nullopt);
    ASSERT_TRUE(f.recorder->waitFor("discover device"));
    // A device that comes in range or starts advertising during the scan is reported too.
    auto later = makeDevice("later");
    CBSimulator::shared().addPeripheral(later);
    ASSERT_TRUE(f.recorder->waitFor("discover later"));
    silentOne->setAdvertising(true);
    ASSERT_TRUE(f.recorder->waitFor("discover hidden"));
    // A second report within one scan does not happen.
    CBSimulator::shared().addPeripheral(f.device);
    // Together with adding the device again, this gives the scan two more occasions to report it.
    f.device->setAdvertising(false);
    f.device->setAdvertising(true);
    // The condition cannot come true, so the main loop runs for the whole 0.1 seconds. A report
    // that must not come cannot be waited for, only given time to show up.
    zdtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_EQ(f.recorder->count("discover device"), 1);
    for (auto& q : f.recorder->queues) EXPECT_EQ(q, "test.bluetooth");

    // A service filter leaves out devices that do not advertise one of the services.
    f.central->stopScan();
    auto other = CBSimulatedPeripheral::create("other", {{CBUUID::UUIDWith16Bit(0xBB00), {}}});
    CBSimulator::shared().addPeripheral(other);
    f.central->scanForPeripheralsWithServices(std::vector<CBUUID>{CBUUID::UUIDWith16Bit(0xBB00)});
    ASSERT_TRUE(f.recorder->waitFor("discover other"));
    // The first device still advertises, but with AA00, so the BB00 filter keeps its count at the
    // one report from the first scan.
    EXPECT_EQ(f.recorder->count("discover device"), 1);
}

TEST(CBCentralManagerTest, ConnectionDiscoveryReadsWritesAndNotificationsInOrder) {
    Fixture f;
    std::vector<long> states;
    std::mutex statesMutex;
    auto observer = std::make_shared<NSObject>();
    // Retrieved ahead of connectAndDiscover() so that the observer is in place before the first
    // change of state. The helper retrieves it again by the same identifier, and the states
    // expected below hold only if that gives the same object.
    f.peripheral = f.central->retrievePeripheralsWithIdentifiers({f.device->identifier()}).at(0);
    f.peripheral->addObserver(observer, "state", [&](std::string_view) {
        // The observer may run on another thread than the test body, hence a lock on both sides.
        std::lock_guard lock(statesMutex);
        states.push_back(f.peripheral->state());
    });
    EXPECT_TRUE(f.peripheral->services().empty());
    f.connectAndDiscover();
    {
        std::lock_guard lock(statesMutex);
        EXPECT_EQ(states, (std::vector<long>{CBPeripheralStateConnecting, CBPeripheralStateConnected}));
    }
    EXPECT_EQ(f.peripheral->name(), "device");

    auto text = f.characteristic(kText);
    auto other = f.characteristic(kOther);
    ASSERT_TRUE(text && other);
    // Answers arrive in the order the device gave them.
    f.peripheral->readValueForCharacteristic(text);
    // Four requests go out without waiting in between, so their order is what is tested. The
    // second read of AA01 must see the write before it and give "new" instead of "hi".
    f.peripheral->readValueForCharacteristic(other);
    f.peripheral->writeValue(NSData{'n', 'e', 'w'}, text, CBCharacteristicWriteWithResponse);
    f.peripheral->readValueForCharacteristic(text);
    ASSERT_TRUE(f.recorder->waitFor("value AA01 new"));
    auto events = f.recorder->snapshot();
    // Before these four answers the record holds "state 5", "connect", "services 1" and
    // "characteristics AA00 2", so there are eight lines and the last four are the answers.
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"value AA01 hi", "value AA02 o", "write AA01 ok", "value AA01 new"}));

    // A write without response is not confirmed; a characteristic without the write property refuses.
    f.peripheral->writeValue(NSData{'x'}, text, CBCharacteristicWriteWithoutResponse);
    // The refused write also serves as a marker. Its answer comes after the unconfirmed write has
    // been handled, so the device's value can be checked right after it.
    f.peripheral->writeValue(NSData{'x'}, other, CBCharacteristicWriteWithResponse);
    ASSERT_TRUE(f.recorder->waitFor("write AA02 " + std::to_string(CBATTErrorWriteNotPermitted)));
    EXPECT_EQ(f.device->value(kText), (NSData{'x'}));
    // The one confirmation is that of the earlier write of "new".
    EXPECT_EQ(f.recorder->count("write AA01 ok"), 1);

    // Notifications reach the central only once switched on.
    f.device->notify(kText, NSData{'n', '1'});
    f.peripheral->setNotifyValue(true, text);
    ASSERT_TRUE(f.recorder->waitFor("notifying AA01 ok"));
    f.device->notify(kText, NSData{'n', '2'});
    // Once "n2" has arrived, an "n1" sent before it would be in the record too, so no extra
    // waiting is needed to show that it was dropped.
    ASSERT_TRUE(f.recorder->waitFor("value AA01 n2"));
    EXPECT_FALSE(f.recorder->has("value AA01 n1"));
    f.peripheral->setNotifyValue(true, other);
    // The second characteristic has no notify property, so the request itself is answered with an
    // error.
    ASSERT_TRUE(f.recorder->waitFor("notifying AA02 " + std::to_string(CBATTErrorRequestNotSupported)));
    for (auto& q : f.recorder->queues) EXPECT_EQ(q, "test.bluetooth");
}

TEST(CBCentralManagerTest, DeviceHooksAnswerWithErrorsSilenceOrADroppedLink) {
    Fixture f;
    f.connectAndDiscover();
    // Atomic because the handler may run on another thread than the test. It counts the reads of
    // both characteristics.
    std::atomic<int> reads{0};
    f.device->setReadHandler([&](const CBUUID& uuid) {
        ++reads;
        // Read 1 gives an error and read 2 gives "z". Read 3 is the one of AA02 and stays silent,
        // but it has been counted, so the next read of AA01 is number 4 and falls through to the
        // dropped link.
        if (uuid == kOther) return CBSimulatedPeripheral::Reply::silence();
        if (reads == 1) return CBSimulatedPeripheral::Reply::withError(CBMakeATTError(CBATTErrorReadNotPermitted));
        if (reads == 2) return CBSimulatedPeripheral::Reply::withValue(NSData{'z'});
        return CBSimulatedPeripheral::Reply::dropLink(CBMakeError(CBErrorConnectionFailed));
    });
    auto text = f.characteristic(kText);
    auto other = f.characteristic(kOther);
    f.peripheral->readValueForCharacteristic(text);
    f.peripheral->readValueForCharacteristic(text);
    f.peripheral->readValueForCharacteristic(other);  // never answered
    ASSERT_TRUE(f.recorder->waitFor("value AA01 z"));
    EXPECT_TRUE(f.recorder->has("value AA01 error " + std::to_string(CBATTErrorReadNotPermitted)));

    f.peripheral->readValueForCharacteristic(text);  // the device drops the link instead
    // The 10 is the code of CBErrorConnectionFailed, passed on from the handler to the disconnect
    // callback.
    ASSERT_TRUE(f.recorder->waitFor("disconnect 10"));
    EXPECT_EQ(f.peripheral->state(), CBPeripheralStateDisconnected);
    EXPECT_TRUE(f.peripheral->services().empty());
    EXPECT_FALSE(f.device->isConnected());
    // Requests on a disconnected peripheral are refused as a misuse, not sent.
    auto before = f.device->requests().size();
    // The services are gone with the link, but the test's own pointer keeps the characteristic
    // alive, so it can still be passed in.
    f.peripheral->readValueForCharacteristic(text);
    EXPECT_EQ(f.device->requests().size(), before);
    EXPECT_TRUE(Log::capturedContains("API MISUSE"));
    auto events = f.recorder->snapshot();
    // Matches the start of the line, so an answer for AA02 with a value or with an error would be
    // counted.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.rfind("value AA02", 0) == 0; }), 0);
}

TEST(CBCentralManagerTest, CancellingGoesThroughDisconnectingAndReportsNoError) {
    Fixture f;
    f.connectAndDiscover();
    std::vector<long> states;
    std::mutex statesMutex;
    auto observer = std::make_shared<NSObject>();
    // Added only after the connection is up, so the list holds nothing but the changes that
    // cancelling makes.
    f.peripheral->addObserver(observer, "state", [&](std::string_view) {
        std::lock_guard lock(statesMutex);
        states.push_back(f.peripheral->state());
    });
    f.central->cancelPeripheralConnection(f.peripheral);
    // A disconnect the app asked for itself carries no error, unlike a dropped link or a time-out.
    ASSERT_TRUE(f.recorder->waitFor("disconnect none"));
    std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<long>{CBPeripheralStateDisconnecting, CBPeripheralStateDisconnected}));
}

TEST(CBCentralManagerTest, PendingConnectionCompletesWhenTheDeviceComesInRange) {
    Fixture f;
    auto away = makeDevice("away");
    CBSimulator::shared().addPeripheral(away);
    auto p = f.central->retrievePeripheralsWithIdentifiers({away->identifier()}).at(0);
    CBSimulator::shared().removePeripheral(away);
    // Out of range, it is still known to this central by its identifier.
    EXPECT_EQ(f.central->retrievePeripheralsWithIdentifiers({away->identifier()}).at(0), p);
    // A new identifier belongs to no device, and the result is an empty list, not an error.
    EXPECT_TRUE(f.central->retrievePeripheralsWithIdentifiers({NSUUID()}).empty());
    f.central->connectPeripheral(p);
    // The state changes within the call itself, before any answer, and stays so while the device
    // is away.
    EXPECT_EQ(p->state(), CBPeripheralStateConnecting);
    // Gives a wrong "connect" 0.05 seconds to appear.
    zdtest::runMainUntil([] { return false; }, 0.05);
    EXPECT_FALSE(f.recorder->has("connect"));
    CBSimulator::shared().addPeripheral(away);
    ASSERT_TRUE(f.recorder->waitFor("connect"));
    EXPECT_EQ(p->state(), CBPeripheralStateConnected);
    // Only connected peripherals count: the fixture's own device offers the same service, but this
    // test does not connect it.
    EXPECT_EQ(f.central->retrieveConnectedPeripheralsWithServices({kService}).size(), 1u);

    // Out of range while connected: the link drops with a time-out.
    CBSimulator::shared().removePeripheral(away);
    ASSERT_TRUE(f.recorder->waitFor("disconnect " + std::to_string(CBErrorConnectionTimeout)));
}

TEST(CBCentralManagerTest, PoweringOffDisconnectsEverythingAndReportsTheState) {
    Fixture f;
    f.connectAndDiscover();
    // A running scan is needed here, or the later check of isScanning() would hold for no reason.
    f.central->scanForPeripheralsWithServices(std::nullopt);
    CBSimulator::shared().setPoweredOn(false);
    // The checks after this do not wait, so the link, the scan and the peripheral's state must all
    // be cleared by the time the new state is reported.
    ASSERT_TRUE(f.recorder->waitFor("state 4"));
    EXPECT_EQ(f.central->state(), CBManagerStatePoweredOff);
    EXPECT_EQ(f.peripheral->state(), CBPeripheralStateDisconnected);
    EXPECT_FALSE(f.central->isScanning());
    EXPECT_FALSE(f.device->isConnected());
    // If the disconnect is reported, it has to carry an error, because the app did not ask for it.
    EXPECT_FALSE(f.recorder->has("disconnect none"));
    // Nothing can be started while off.
    f.central->connectPeripheral(f.peripheral);
    EXPECT_EQ(f.peripheral->state(), CBPeripheralStateDisconnected);

    CBSimulator::shared().setPoweredOn(true);
    // The fixture's constructor has already recorded one "state 5", so the second one is the sign
    // of the radio coming back. The same goes for "connect" below.
    ASSERT_TRUE(f.recorder->waitFor("state 5", 2));
    f.central->connectPeripheral(f.peripheral);
    EXPECT_TRUE(f.recorder->waitFor("connect", 2));
}
