// The central over BlueZ, on a private bus with a fake BlueZ serving simulated devices: the adapter's state,
// discovery and its filter, connections and their losses, GATT requests and notifications, errors, signals
// from others than BlueZ, BlueZ leaving, and the choice of the radio. Every test ends with no central, the
// radio's thread gone and the bus daemon stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BlueZTestBed.h"
#include "BluetoothRecorder.h"
#include "bluetooth/CBBlueZBridge.h"
#include "bluetooth/CBBlueZModule.h"
#include "bluetooth/CBBlueZSupport.h"
#include "bluetooth/CBCentralManager.h"
#include "bluetooth/CBError.h"
#include "bluetooth/CBRadio.h"
#include "bluetooth/CBSimulatedPeripheral.h"
#include "foundation/NSBundle.h"
#include "foundation/Log.h"
#include "testing/TestSupport.h"

namespace {

using bttest::Recorder;
using zdtest::FakeBlueZ;

// In 16-bit form these are what the recorder prints, such as "AA00". BlueZ sees the same UUID as
// its full text, "0000aa00-0000-1000-8000-00805f9b34fb", so expectations on the two sides spell
// one UUID differently.
const CBUUID kService = CBUUID::UUIDWith16Bit(0xAA00);
const CBUUID kText = CBUUID::UUIDWith16Bit(0xAA01);
const CBUUID kOther = CBUUID::UUIDWith16Bit(0xAA02);
// The addresses differ in their last byte alone, which is enough to give the two devices different
// identifiers. The tests that look a device up by identifier depend on the first one's exact
// digits.
const char* const kAddress = "C4:4F:33:01:02:0A";
const char* const kOtherAddress = "C4:4F:33:01:02:0B";

// The two characteristics are unlike on purpose: AA01 can be read, written both ways and notifies,
// and starts as "hi", while AA02 can only be read and holds "o". The tests of refused writes and
// refused notifications need AA02 to stay read-only.
std::shared_ptr<CBSimulatedPeripheral> makeDevice(const std::string& name = "device", CBUUID service = kService) {
    constexpr unsigned all = CBCharacteristicPropertyRead | CBCharacteristicPropertyWrite |
                             CBCharacteristicPropertyWriteWithoutResponse | CBCharacteristicPropertyNotify;
    return CBSimulatedPeripheral::create(
        name, {{service, {{kText, all, NSData{'h', 'i'}}, {kOther, CBCharacteristicPropertyRead, NSData{'o'}}}}});
}

// The condition is never true, so this waits out the whole time. Use it before checking that
// something did not happen, since there is no event to wait for then.
bool pause(double seconds) { return zdtest::runMainUntil([] { return false; }, seconds); }

// A central on the fake BlueZ.
struct Radio {
    // Declared first and so destroyed last: the bus and the fake BlueZ outlive the central and the
    // peripheral below, which work over them.
    zdtest::BlueZTestBed bed;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::concurrent("test.bluetooth");
    std::shared_ptr<CBCentralManager> central;
    std::shared_ptr<CBSimulatedPeripheral> device = makeDevice();
    std::shared_ptr<CBPeripheral> peripheral;
    // Lets finish() run its steps once, though a test may call it and the destructor calls it
    // again.
    bool finished = false;

    explicit Radio(zdtest::PrivateBusOptions busOptions = {}, zdtest::FakeBlueZOptions options = {})
        : bed(zdtest::makeTempFolder("bluez"), busOptions, options) {}
    // A failed ASSERT returns from the test early. Cleaning up from the destructor makes sure that
    // even then no central or thread is left for the next test.
    ~Radio() { finish(); }

    // State 5 is powered on and state 4 powered off in the recorder's lines. Nothing may be
    // scanned or connected before state 5 has come. The method returns void because gtest's ASSERT
    // macros need that.
    void start() {
        central = CBCentralManager::create(recorder, queue);
        ASSERT_TRUE(recorder->waitFor("state 5"));
    }
    // Puts the device into the fake's tree, scans without a service filter and keeps the
    // peripheral reported last. A test that adds more devices cannot rely on this choice and scans
    // for itself.
    void discover(FakeBlueZ::Advertisement advertisement = {}) {
        bed.bluez->addDevice(device, kAddress, advertisement);
        central->scanForPeripheralsWithServices(std::nullopt);
        ASSERT_TRUE(recorder->waitFor("discover device"));
        // The recorder is filled from the central's queue, not from the test's thread, so its
        // lists are read under its mutex.
        std::lock_guard lock(recorder->mutex);
        peripheral = recorder->discovered.back();
    }
    // Connected, with services and characteristics discovered and the recorder as the peripheral's delegate.
    void connectAndDiscover() {
        start();
        discover();
        bttest::connectAndDiscover(*central, peripheral, recorder);
    }
    std::shared_ptr<CBCharacteristic> characteristic(const CBUUID& uuid) {
        return bttest::characteristicOf(*peripheral, uuid);
    }
    // Turns each call the fake received into one line, the method alone or followed by its detail:
    // "Device1.Connect", or "GattCharacteristic1.WriteValue AA01 request 3".
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (auto& c : bed.bluez->calls()) out.push_back(c.method + (c.detail.empty() ? "" : " " + c.detail));
        return out;
    }
    // Polls, because a call may reach the fake after the central's method has returned. The list
    // is fetched anew on each try, and the line must match in full, detail included.
    bool called(const std::string& line) {
        return zdtest::runMainUntil([&] {
            auto m = methods();
            return std::find(m.begin(), m.end(), line) != m.end();
        });
    }
    // Ends as every test must: no central, the radio's thread gone, the fake and the daemon stopped.
    void finish() {
        // The order below matters: first the peripherals the fixture and the recorder hold, then
        // the central, then the wait for the radio's thread, and only then the bus. Stopping the
        // bus earlier would make the radio see a lost connection instead of a normal end.
        if (finished) return;
        finished = true;
        peripheral.reset();
        {
            std::lock_guard lock(recorder->mutex);
            recorder->discovered.clear();
        }
        central.reset();
        // The thread does not have to be gone when reset() returns, so its end is waited for. A
        // test that still holds another reference to a central on BlueZ fails here.
        EXPECT_TRUE(zdtest::runMainUntil([] { return zdtest::threadsNamed("bluez-dbus") == 0; }));
        bed.stop();
        EXPECT_EQ(zdtest::threadsNamed("fake-bluez"), 0);
        EXPECT_FALSE(bed.bus->running());
    }
};

}  // namespace

// Runs the shared table of cases, which set the bus policy, the fake's options and whether BlueZ
// runs at all, and checks the one state the central is told for each.
TEST(BlueZRadioTest, StateFollowsTheAdapterBlueZAndTheBusPolicy) {
    // One process, one radio: each case opens the radio's connection afresh on a bus of its own.
    for (const auto& c : zdtest::radioStateCases()) {
        SCOPED_TRACE(c.name);
        Radio r(c.bus, c.bluez);
        // BlueZ has to be gone before the central is made. Otherwise the central could first
        // report the state of a running adapter, and the count of one event below would not hold.
        if (!c.bluezRuns) r.bed.bluez->stop();
        r.central = CBCentralManager::create(r.recorder, r.queue);
        ASSERT_TRUE(r.recorder->waitFor("state " + std::to_string(static_cast<long>(c.state))));
        EXPECT_EQ(r.central->state(), c.state);
        // The state is told once, not again for the same state.
        pause(0.1);
        // A new central without a scan records nothing but its state, so the size of the whole
        // list shows that the state was told once.
        EXPECT_EQ(r.recorder->snapshot().size(), 1u);
        // The radio's thread runs whatever the state is, also where BlueZ is absent or out of
        // reach.
        EXPECT_EQ(zdtest::threadsNamed("bluez-dbus"), 1);
        // Ends this case's thread and bus before the next case opens its own. The destructor then
        // finds nothing left to do.
        r.finish();
    }
    EXPECT_EQ(CBRadio::shared().name(), "bluez");
}

// Takes a connected central through power off and on again. Switching off must clear the
// connection, the services and the scan, and afterwards the same peripheral object must be usable
// again.
TEST(BlueZRadioTest, PoweringOffAndOnIsFollowed) {
    Radio r;
    r.connectAndDiscover();
    r.bed.bluez->setPowered(false);
    ASSERT_TRUE(r.recorder->waitFor("state 4"));
    EXPECT_EQ(r.peripheral->state(), CBPeripheralStateDisconnected);
    EXPECT_TRUE(r.peripheral->services().empty());
    EXPECT_FALSE(r.central->isScanning());
    // The platform tells a powered-off radio by the state alone.
    EXPECT_FALSE(r.recorder->has("disconnect none"));
    // Together with the check above, this rules out a disconnection with no error as well as one
    // with either of these two codes.
    EXPECT_EQ(r.recorder->count("disconnect 10") + r.recorder->count("disconnect 7"), 0);

    r.bed.bluez->setPowered(true);
    // The second argument is the total number of such events, not of new ones. The recorder still
    // holds "state 5" from the start, so a count of 1 would be met at once.
    ASSERT_TRUE(r.recorder->waitFor("state 5", 2));
    // The scan from before does not come back with the power, as isScanning() showed above, so a
    // new one is started before connecting.
    r.central->scanForPeripheralsWithServices(std::nullopt);
    ASSERT_TRUE(r.recorder->waitFor("discover device", 2));
    r.central->connectPeripheral(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("connect", 2));
    EXPECT_TRUE(r.bed.bluez->isConnected(kAddress));
}

// Follows one advertisement from BlueZ's properties to the platform's keys, with a second device
// of another service that the filter must keep out.
TEST(BlueZRadioTest, ScanFiltersByServiceAndReportsTheAdvertisement) {
    Radio r;
    r.start();
    FakeBlueZ::Advertisement advertisement;
    advertisement.rssi = -48;
    advertisement.manufacturerData[0x004C] = NSData{0x02, 0x15};
    advertisement.serviceData["0000aa00-0000-1000-8000-00805f9b34fb"] = NSData{0x09};
    r.bed.bluez->addDevice(r.device, kAddress, advertisement);
    r.bed.bluez->addDevice(makeDevice("stranger", CBUUID::UUIDWith16Bit(0xBB00)), kOtherAddress);

    r.central->scanForPeripheralsWithServices(std::vector<CBUUID>{kService});
    ASSERT_TRUE(r.recorder->waitFor("discover device"));
    EXPECT_TRUE(r.bed.bluez->isDiscovering());
    // The requested services reach BlueZ in its own notation, full and in lower case. Without a
    // service list the UUIDs entry is missing altogether, as the next test shows.
    EXPECT_EQ(r.bed.bluez->discoveryFilter(),
              "DuplicateData=false Transport=le UUIDs=0000aa00-0000-1000-8000-00805f9b34fb");
    {
        std::lock_guard lock(r.recorder->mutex);
        // The recorder's lists run in parallel: index 0 of advertisements, signalStrengths and
        // discovered all belong to the first report.
        auto& data = r.recorder->advertisements.at(0);
        EXPECT_EQ(data.at(std::string(CBAdvertisementDataLocalNameKey)), Value("device"));
        EXPECT_EQ(data.at(std::string(CBAdvertisementDataServiceUUIDsKey)), Value(ValueArray{Value("AA00")}));
        // Company identifier 0x004C, little-endian, before the bytes.
        EXPECT_EQ(data.at(std::string(CBAdvertisementDataManufacturerDataKey)), Value(NSData{0x4C, 0x00, 0x02, 0x15}));
        EXPECT_EQ(data.at(std::string(CBAdvertisementDataServiceDataKey)),
                  Value(ValueDictionary{{"AA00", Value(NSData{0x09})}}));
        EXPECT_EQ(r.recorder->signalStrengths.at(0), -48);
        EXPECT_EQ(r.recorder->discovered.at(0)->name(), "device");
        // The identifier is made from the address: the digits of C4:4F:33:01:02:0A fill the first
        // two groups, C44F3301-020A, and the rest is fixed.
        EXPECT_EQ(r.recorder->discovered.at(0)->identifier().UUIDString(), "C44F3301-020A-4000-8000-000000000000");
    }
    // Gives the stranger time to turn up. Without the wait, its absence right after the first
    // report would prove little.
    pause(0.1);
    EXPECT_FALSE(r.recorder->has("discover stranger"));

    r.central->stopScan();
    ASSERT_TRUE(zdtest::runMainUntil([&] { return !r.bed.bluez->isDiscovering(); }));
    EXPECT_EQ(r.bed.bluez->callCount("Adapter1.StopDiscovery"), 1u);
    // The identifier finds the device again without a scan.
    auto known = r.central->retrievePeripheralsWithIdentifiers({*NSUUID::fromString("C44F3301-020A-4000-8000-000000000000")});
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0]->name(), "device");
}

// Compares two scans, one with and one without the duplicates option, by advertising a device
// again after it was first reported.
TEST(BlueZRadioTest, RepeatedAdvertisementsAreReportedOnlyWhenDuplicatesAreAllowed) {
    Radio r;
    r.start();
    r.bed.bluez->addDevice(r.device, kAddress);
    r.bed.bluez->addDevice(makeDevice("stranger", CBUUID::UUIDWith16Bit(0xBB00)), kOtherAddress);

    r.central->scanForPeripheralsWithServices(std::nullopt);
    ASSERT_TRUE(r.recorder->waitFor("discover device"));
    ASSERT_TRUE(r.recorder->waitFor("discover stranger"));
    EXPECT_EQ(r.bed.bluez->discoveryFilter(), "DuplicateData=false Transport=le");
    r.bed.bluez->advertise(kAddress, -40);
    // The repeated advertisement at -40 must leave the count at 1, so there is nothing to wait for
    // except time.
    pause(0.2);
    EXPECT_EQ(r.recorder->count("discover device"), 1);

    r.central->stopScan();
    r.central->scanForPeripheralsWithServices(
        std::nullopt, ValueDictionary{{std::string(CBCentralManagerScanOptionAllowDuplicatesKey), Value(true)}});
    // Counts 2 because a new scan reports devices afresh: one report from the first scan and one
    // from this scan.
    ASSERT_TRUE(r.recorder->waitFor("discover device", 2));
    // Wait until BlueZ has the new filter before advertising again. Otherwise the advertisement
    // could arrive while duplicates are still dropped, and the report at -35 would never come.
    ASSERT_TRUE(zdtest::runMainUntil([&] { return r.bed.bluez->discoveryFilter() == "DuplicateData=true Transport=le"; }));
    // Each advertisement is a report, with its signal strength.
    r.bed.bluez->advertise(kAddress, -35);
    // Looks for name and strength at the same index, since reports of the stranger and of the
    // earlier scan stand in the same lists. The lock is taken anew on each try, so the recorder
    // can add events in between.
    EXPECT_TRUE(zdtest::runMainUntil([&] {
        std::lock_guard lock(r.recorder->mutex);
        for (std::size_t i = 0; i < r.recorder->discovered.size(); ++i)
            if (r.recorder->discovered[i]->name() == "device" && r.recorder->signalStrengths[i] == -35) return true;
        return false;
    }));
}

// One long session over a single connection. The steps build on each other: the values written,
// the counts of events and the notifying state all carry over from one block to the next.
TEST(BlueZRadioTest, ConnectionDiscoveryReadsWritesAndNotifications) {
    Radio r;
    r.device->setMTU(185);
    r.connectAndDiscover();
    EXPECT_TRUE(r.called("Device1.Connect"));
    // UUIDs on the Bluetooth base come back in their short form.
    EXPECT_EQ(r.peripheral->services().at(0)->UUID().UUIDString(), "AA00");
    // An MTU of 185 leaves 182 bytes for a write without response, as three bytes go to the ATT
    // opcode and handle. A write with response is not bound by the MTU here and may take 512
    // bytes, the longest an attribute value can be.
    EXPECT_EQ(r.peripheral->maximumWriteValueLengthForType(CBCharacteristicWriteWithoutResponse), 182u);
    EXPECT_EQ(r.peripheral->maximumWriteValueLengthForType(CBCharacteristicWriteWithResponse), 512u);
    EXPECT_EQ(r.central->retrieveConnectedPeripheralsWithServices({kService}).size(), 1u);

    auto text = r.characteristic(kText);
    auto other = r.characteristic(kOther);
    ASSERT_TRUE(text && other);
    EXPECT_EQ(text->properties(), unsigned(CBCharacteristicPropertyRead | CBCharacteristicPropertyWrite |
                                           CBCharacteristicPropertyWriteWithoutResponse | CBCharacteristicPropertyNotify));
    // Answers arrive in the order the device gave them.
    r.peripheral->readValueForCharacteristic(text);
    // The requests are issued back to back, without waiting for answers. This is what tests the
    // order: the first read must still give "hi", and only the read after the write gives "new".
    r.peripheral->readValueForCharacteristic(other);
    r.peripheral->writeValue(NSData{'n', 'e', 'w'}, text, CBCharacteristicWriteWithResponse);
    r.peripheral->readValueForCharacteristic(text);
    ASSERT_TRUE(r.recorder->waitFor("value AA01 new"));
    auto events = r.recorder->snapshot();
    // Connecting and discovering left events of their own, so only the last four are compared. The
    // wait above ended on the last of them.
    std::vector<std::string> tail(events.end() - 4, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"value AA01 hi", "value AA02 o", "write AA01 ok", "value AA01 new"}));
    // The detail names the characteristic, the kind of write and the number of bytes: three for
    // "new". The command below carries one byte and reads "command 1".
    EXPECT_TRUE(r.called("GattCharacteristic1.WriteValue AA01 request 3"));

    // A write without response goes as a command and is not confirmed; a read-only characteristic refuses.
    r.peripheral->writeValue(NSData{'x'}, text, CBCharacteristicWriteWithoutResponse);
    EXPECT_TRUE(r.called("GattCharacteristic1.WriteValue AA01 command 1"));
    r.peripheral->writeValue(NSData{'x'}, other, CBCharacteristicWriteWithResponse);
    ASSERT_TRUE(r.recorder->waitFor("write AA02 " + std::to_string(CBATTErrorWriteNotPermitted)));
    EXPECT_EQ(r.recorder->lastError()->domain, CBATTErrorDomain);
    // The refused write went to AA02, so AA01 still holds the "x" of the command before it. This
    // also shows that the unconfirmed write did reach the device.
    EXPECT_EQ(r.device->value(kText), (NSData{'x'}));
    // The one confirmation belongs to the write of "new". A second would mean that the command had
    // been confirmed too.
    EXPECT_EQ(r.recorder->count("write AA01 ok"), 1);

    // Notifications reach the central only once switched on.
    r.device->notify(kText, NSData{'n', '1'});
    r.peripheral->setNotifyValue(true, text);
    ASSERT_TRUE(r.recorder->waitFor("notifying AA01 ok"));
    EXPECT_TRUE(text->isNotifying());
    r.device->notify(kText, NSData{'n', '2'});
    ASSERT_TRUE(r.recorder->waitFor("value AA01 n2"));
    // Since n2, sent later, has already arrived, n1 was not merely slow: it was dropped because
    // notifications were still off.
    EXPECT_FALSE(r.recorder->has("value AA01 n1"));
    // BlueZ repeats what it read as a change of Value: one read is one answer, even while notifying.
    r.device->setValue(kText, NSData{'r'});
    r.peripheral->readValueForCharacteristic(text);
    ASSERT_TRUE(r.recorder->waitFor("value AA01 r"));
    // Leaves time for the repeated Value change, which would show up as a second "value AA01 r".
    pause(0.2);
    EXPECT_EQ(r.recorder->count("value AA01 r"), 1);
    // AA02 lacks the notify property, so switching it on ends in an error and leaves AA01's
    // notifications as they are.
    r.peripheral->setNotifyValue(true, other);
    ASSERT_TRUE(r.recorder->waitFor("notifying AA02 " + std::to_string(CBATTErrorRequestNotSupported)));
    r.peripheral->setNotifyValue(false, text);
    // Switching off is confirmed with the same line as switching on, hence the second occurrence.
    // Only after it may n3 be sent, or it could still be delivered rightfully.
    ASSERT_TRUE(r.recorder->waitFor("notifying AA01 ok", 2));
    r.device->notify(kText, NSData{'n', '3'});
    pause(0.1);
    EXPECT_FALSE(r.recorder->has("value AA01 n3"));
    // Every recorded callback must have come on the queue given to create().
    for (auto& q : r.recorder->queues) EXPECT_EQ(q, "test.bluetooth");
}

// Makes the device answer each read with a chosen error and checks that domain and code survive
// the way through BlueZ's D-Bus errors and back.
TEST(BlueZRadioTest, DeviceErrorsArriveAsTheirPlatformErrors) {
    Radio r;
    r.connectAndDiscover();
    auto text = r.characteristic(kText);
    // Atomic because the test sets it while the read handler may look at it from another thread.
    // The handler refers to this local, so it must outlive the reads.
    std::atomic<long> answer{0};
    r.device->setReadHandler([&](const CBUUID&) {
        long code = answer;
        if (code < 0) return CBSimulatedPeripheral::Reply::withError(CBMakeError(CBErrorUnknown, "odd"));
        return CBSimulatedPeripheral::Reply::withError(CBMakeATTError(static_cast<CBATTError>(code)));
    });
    struct Case {
        long deviceCode;  // negative: an error of the device that is no ATT error
        std::string_view domain;
        long code;
    };
    // Each read adds exactly one error, so the number of errors tells when the answer to the
    // latest read is in. Waiting for an error as such would be met by the one of the case before.
    long reads = 0;
    for (const Case& c : std::vector<Case>{
             {CBATTErrorReadNotPermitted, CBATTErrorDomain, CBATTErrorReadNotPermitted},
             {CBATTErrorInsufficientAuthentication, CBATTErrorDomain, CBATTErrorInsufficientAuthentication},
             {CBATTErrorInvalidOffset, CBATTErrorDomain, CBATTErrorInvalidOffset},
             {CBATTErrorInvalidAttributeValueLength, CBATTErrorDomain, CBATTErrorInvalidAttributeValueLength},
             {CBATTErrorInsufficientAuthorization, CBATTErrorDomain, CBATTErrorInsufficientAuthorization},
             {CBATTErrorRequestNotSupported, CBATTErrorDomain, CBATTErrorRequestNotSupported},
             {CBATTErrorUnlikelyError, CBATTErrorDomain, CBATTErrorUnlikelyError},
             {0x80, CBATTErrorDomain, 0x80},  // an application error of the device's own
             {-1, CBErrorDomain, CBErrorUnknown},
         }) {
        SCOPED_TRACE(c.deviceCode);
        answer = c.deviceCode;
        r.peripheral->readValueForCharacteristic(text);
        ++reads;
        ASSERT_TRUE(zdtest::runMainUntil([&] {
            std::lock_guard lock(r.recorder->mutex);
            return static_cast<long>(r.recorder->errors.size()) == reads;
        }));
        auto error = *r.recorder->lastError();
        EXPECT_EQ(error.domain, c.domain);
        EXPECT_EQ(error.code, c.code);
    }
}

// Goes through the ways a link can end: by the device with various reasons, by the central itself,
// and by the device disappearing.
TEST(BlueZRadioTest, DisconnectionsCarryTheirReasonAndCancellingNone) {
    Radio r;
    r.connectAndDiscover();
    struct Case {
        std::optional<NSError> deviceError;
        long code;
    };
    // Starts at 1 for the connection made by connectAndDiscover(). The loop raises it to 4, and
    // the reconnection after cancelling to 5, matching the total that waitFor() counts.
    int connections = 1;
    for (const Case& c : std::vector<Case>{
             {CBMakeError(CBErrorConnectionTimeout), CBErrorConnectionTimeout},
             {std::nullopt, CBErrorPeripheralDisconnected},
             {CBMakeError(CBErrorConnectionFailed), CBErrorConnectionFailed},
         }) {
        SCOPED_TRACE(c.code);
        r.device->disconnect(c.deviceError);
        // Each case has its own code, so the first occurrence is always the new one. Adding a case
        // with a repeated code would need a count here.
        ASSERT_TRUE(r.recorder->waitFor("disconnect " + std::to_string(c.code)));
        EXPECT_EQ(r.peripheral->state(), CBPeripheralStateDisconnected);
        EXPECT_TRUE(r.peripheral->services().empty());
        r.central->connectPeripheral(r.peripheral);
        ASSERT_TRUE(r.recorder->waitFor("connect", ++connections));
    }
    // A link the central closes ends without an error, and BlueZ is asked to end it.
    r.central->cancelPeripheralConnection(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("disconnect none"));
    EXPECT_TRUE(r.called("Device1.Disconnect"));
    EXPECT_TRUE(zdtest::runMainUntil([&] { return !r.bed.bluez->isConnected(kAddress); }));
    // The fake's own report of the ended link may still come in. It must not lead to a second
    // disconnection.
    pause(0.1);
    EXPECT_EQ(r.recorder->count("disconnect none"), 1);

    // Out of range: the link drops with a time-out.
    r.central->connectPeripheral(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("connect", ++connections));
    r.bed.bluez->removeDevice(kAddress);
    // The second time-out of this test, the first being the loop's first case.
    ASSERT_TRUE(r.recorder->waitFor("disconnect " + std::to_string(CBErrorConnectionTimeout), 2));
}

// Runs two radios in one process, one after the other, each on its own bus, to show that no device
// or link of the first is taken for one of the second.
TEST(BlueZRadioTest, ARadioStartedAgainKeepsNothingOfTheLastConnection) {
    {
        // The last central goes while connected: the radio's thread ends before BlueZ's answer comes.
        Radio first;
        first.connectAndDiscover();
        first.finish();
    }
    Radio second;
    second.start();
    // Known by its identifier, the device is not in this BlueZ's tree yet: no connection can be made.
    auto known = second.central->retrievePeripheralsWithIdentifiers({*bluez::identifierForAddress(kAddress)});
    // A peripheral is handed out for the identifier although this BlueZ has not shown the device.
    // Being retrieved therefore does not mean that it can be connected.
    ASSERT_EQ(known.size(), 1u);
    second.central->connectPeripheral(known[0]);
    ASSERT_TRUE(second.recorder->waitFor("fail " + std::to_string(CBErrorConnectionFailed)));
    EXPECT_FALSE(second.recorder->has("connect"));
    // Once discovery has seen it, it connects.
    second.discover();
    // Compares pointers: discovery must fill in the peripheral already handed out and not make a
    // second one for the same address.
    EXPECT_EQ(second.peripheral, known[0]);
    second.central->connectPeripheral(second.peripheral);
    ASSERT_TRUE(second.recorder->waitFor("connect"));
}

// The fake refuses the connection, which must come back as a failure and not as a disconnection,
// and must not spoil a later attempt.
TEST(BlueZRadioTest, AConnectionBlueZCannotMakeFails) {
    Radio r;
    r.start();
    r.discover();
    r.bed.bluez->refuseConnections(kAddress, true);
    r.central->connectPeripheral(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("fail " + std::to_string(CBErrorConnectionFailed)));
    EXPECT_EQ(r.peripheral->state(), CBPeripheralStateDisconnected);
    // BlueZ's own message is kept in the description, so the cause can still be read where the
    // code only says that connecting failed.
    EXPECT_NE(r.recorder->lastError()->localizedDescription().find("le-connection-abort-by-local"), std::string::npos);
    r.bed.bluez->refuseConnections(kAddress, false);
    r.central->connectPeripheral(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("connect"));
}

// Sends the same power-off change twice, first forged by another sender on the bus and then by
// BlueZ. Only the second may change the state, and its arrival shows that the radio was listening
// all along.
TEST(BlueZRadioTest, SignalsFromAnyoneButBlueZAreIgnored) {
    Radio r;
    r.start();
    r.bed.bluez->forgePowerOff();
    pause(0.2);
    EXPECT_EQ(r.central->state(), CBManagerStatePoweredOn);
    EXPECT_FALSE(r.recorder->has("state 4"));
    // The same change from BlueZ itself counts.
    r.bed.bluez->setPowered(false);
    ASSERT_TRUE(r.recorder->waitFor("state 4"));
}

TEST(BlueZRadioTest, BlueZLeavingTheBusAndComingBackIsFollowed) {
    Radio r;
    r.connectAndDiscover();
    r.bed.bluez->stop();
    ASSERT_TRUE(r.recorder->waitFor("state " + std::to_string(static_cast<long>(CBManagerStateUnsupported))));
    EXPECT_EQ(r.peripheral->state(), CBPeripheralStateDisconnected);

    // A second fake on the same bus stands for BlueZ starting again. Its device tree is empty, so
    // the device has to be added and discovered before the old peripheral can connect.
    FakeBlueZ again(r.bed.bus->address());
    ASSERT_TRUE(r.recorder->waitFor("state 5", 2));
    again.addDevice(r.device, kAddress);
    r.central->scanForPeripheralsWithServices(std::nullopt);
    ASSERT_TRUE(r.recorder->waitFor("discover device", 2));
    r.central->connectPeripheral(r.peripheral);
    ASSERT_TRUE(r.recorder->waitFor("connect", 2));
    // The fixture's finish() knows only its own fake. The central and its thread are therefore
    // ended here, before this second fake stops, and finish() later finds them already released.
    r.peripheral.reset();
    r.central.reset();
    ASSERT_TRUE(zdtest::runMainUntil([] { return zdtest::threadsNamed("bluez-dbus") == 0; }));
    again.stop();
}

// Here the whole bus daemon goes, not just BlueZ. Unlike a power-off, this does report the lost
// link as a disconnection with an error.
TEST(BlueZRadioTest, TheBusGoingAwayEndsEverything) {
    Radio r;
    r.connectAndDiscover();
    auto text = r.characteristic(kText);
    r.bed.bus->stop();
    ASSERT_TRUE(r.recorder->waitFor("state " + std::to_string(static_cast<long>(CBManagerStateUnsupported))));
    EXPECT_EQ(r.peripheral->state(), CBPeripheralStateDisconnected);
    // Checked without waiting, so the disconnection must be on record by the time the unsupported
    // state is.
    EXPECT_TRUE(r.recorder->has("disconnect " + std::to_string(CBErrorConnectionFailed)));
    EXPECT_TRUE(zdtest::runMainUntil([] { return Log::capturedContains("[D-Bus] the connection broke"); }));
    // Requests are refused, not sent into the void.
    r.peripheral->readValueForCharacteristic(text);
    EXPECT_TRUE(Log::capturedContains("API MISUSE"));
}

// The fixture asks for BlueZ through the environment variable. With that removed, the process has
// to find BlueZ on the bus by itself.
TEST(BlueZRadioTest, TheProcessTakesBlueZWhenItIsOnTheBus) {
    Radio r;
    ::unsetenv("ZENDAROX_BLUETOOTH");
    ASSERT_TRUE(bluez::loadModule());
    EXPECT_TRUE(bluez::loadModule()->isAvailable(r.bed.bus->address()));
    EXPECT_EQ(CBRadio::shared().name(), "bluez");
    EXPECT_TRUE(Log::capturedContains("using BlueZ"));
}

TEST(BlueZRadioTest, TheProcessTakesTheSimulatedRadioWithoutBlueZ) {
    Radio r;
    // BlueZ stops before shared() is asked below, while the bus keeps running, so the lookup gets
    // an answer and does not fail for want of a bus.
    r.bed.bluez->stop();
    ::unsetenv("ZENDAROX_BLUETOOTH");
    ASSERT_TRUE(bluez::loadModule());
    EXPECT_FALSE(bluez::loadModule()->isAvailable(r.bed.bus->address()));
    EXPECT_EQ(CBRadio::shared().name(), "simulated");
    EXPECT_TRUE(Log::capturedContains("BlueZ is not on the system bus: using the simulated radio"));
}

// BlueZ's radio is a module of the bundle, loaded when the radio is chosen. Without it, the process behaves as
// without BlueZ: looking for BlueZ ends on the simulated radio, and BlueZ asked for is out of reach (every
// central is told the radio is unsupported), each with the reason in the log.
TEST(BlueZRadioTest, WithoutTheModuleTheProcessTakesTheSimulatedRadio) {
    Radio r;  // BlueZ is there: only the module is missing
    ::unsetenv("ZENDAROX_BLUETOOTH");
    // The module is looked for inside the main bundle, so an empty folder as the bundle is enough
    // to make loading fail.
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("bundle-without-modules"));
    std::string reason;
    EXPECT_EQ(bluez::loadModule(&reason), nullptr);
    EXPECT_NE(reason.find("zendarox-bluez.so"), std::string::npos) << reason;
    EXPECT_EQ(CBRadio::shared().name(), "simulated");
    EXPECT_TRUE(Log::capturedContains("the BlueZ module cannot be loaded"));
    EXPECT_TRUE(Log::capturedContains("BlueZ is not on the system bus: using the simulated radio"));

    auto recorder = std::make_shared<Recorder>();
    auto central = CBCentralManager::create(recorder, DispatchQueue::concurrent("test.bluetooth"));
    // The simulated radio is usable at once: its central reports powered on, although BlueZ's
    // module could not be loaded.
    ASSERT_TRUE(recorder->waitFor("state " + std::to_string(static_cast<long>(CBManagerStatePoweredOn))));
    central.reset();
    EXPECT_EQ(zdtest::threadsNamed("bluez-dbus"), 0);
}

// The variable stays set here, which makes the difference to the test before: BlueZ was asked for
// by name, so there is no falling back to the simulated radio.
TEST(BlueZRadioTest, WithoutTheModuleBlueZAskedForIsUnsupported) {
    Radio r;  // sets ZENDAROX_BLUETOOTH=bluez
    NSBundle::setMainBundlePath(zdtest::makeTempFolder("bundle-without-modules"));
    EXPECT_EQ(CBRadio::shared().name(), "bluez");
    // A second central must get the same answer as the first. The captured log is cleared on each
    // pass, so that the reason has to be logged again and is not found from the pass before.
    for (int i = 0; i < 2; ++i) {
        Log::clearCaptured();
        auto recorder = std::make_shared<Recorder>();
        auto central = CBCentralManager::create(recorder, DispatchQueue::concurrent("test.bluetooth"));
        ASSERT_TRUE(recorder->waitFor("state " + std::to_string(static_cast<long>(CBManagerStateUnsupported))));
        EXPECT_TRUE(Log::capturedContains("BlueZ cannot be reached: its module cannot be loaded"));
        // Nothing can be found or reached.
        central->scanForPeripheralsWithServices(std::nullopt);
        EXPECT_TRUE(Log::capturedContains("API MISUSE"));
        EXPECT_TRUE(central->retrievePeripheralsWithIdentifiers({*bluez::identifierForAddress(kAddress)}).empty());
    }
    EXPECT_EQ(zdtest::threadsNamed("bluez-dbus"), 0);
    // The fake BlueZ was running all the time, so an empty list of calls shows that nothing went
    // round the missing module.
    EXPECT_TRUE(r.bed.bluez->calls().empty());
}
