// The blocking GATT service: blocking reads, writes and waits against a simulated device, the order in which
// callbacks complete them, and every way a blocked caller is released.
#include <gtest/gtest.h>

#include <thread>

#include "Hardware/HWHardwareService.h"
#include "HardwareTestSupport.h"
#include "bluetooth/CBError.h"
#include "foundation/Log.h"

namespace {

using Reply = CBSimulatedPeripheral::Reply;
const CBUUID kServiceUUID = CBUUID::UUIDWith16Bit(0xAA00);
// The short form of this UUID appears in the log lines that the tests look for, as [AA01].
const CBUUID kA = CBUUID::UUIDWith16Bit(0xAA01);
const CBUUID kB = CBUUID::UUIDWith16Bit(0xAA02);

// Both characteristics allow every kind of request used here, so a refusal or a silence in a test
// comes from the handler it installs and not from the properties.
std::shared_ptr<CBSimulatedPeripheral> makeDevice() {
    constexpr unsigned all = CBCharacteristicPropertyRead | CBCharacteristicPropertyWrite |
                             CBCharacteristicPropertyWriteWithoutResponse | CBCharacteristicPropertyNotify;
    return CBSimulatedPeripheral::create("device", {{kServiceUUID, {{kA, all, NSData{'a'}}, {kB, all, NSData{'b'}}}}});
}

// The order of the members matters: the connection is built from the device, and the service is
// created in the constructor body once the characteristics are known.
struct ServiceFixture {
    std::shared_ptr<CBSimulatedPeripheral> device = makeDevice();
    hwtest::Connection connection{device};
    std::shared_ptr<HWHardwareService> service;
    std::shared_ptr<CBCharacteristic> a, b;

    ServiceFixture() {
        // Discovery has to be finished first, since at(0) throws when the peripheral has no
        // services yet.
        hwtest::discoverAll(connection.peripheral);
        // The conditional picks the member to assign to, so the order of discovery doesn't matter.
        // Whatever is not A goes to b, which is right for a device with exactly these two
        // characteristics.
        for (auto& c : connection.peripheral->services().at(0)->characteristics()) (c->UUID() == kA ? a : b) = c;
        service = HWHardwareService::create<HWHardwareService>(connection.peripheral);
        service->setRequestTimeout(30);  // releases below must not come from the time limit
    }
    // The device's notify() calls in the tests rely on this. Turning notifications on is confirmed
    // later by the device, so the helper returns only when both characteristics report it.
    void enableNotifications() {
        connection.peripheral->setNotifyValue(true, a);
        connection.peripheral->setNotifyValue(true, b);
        ASSERT_TRUE(hwtest::waitUntil([&] { return a->isNotifying() && b->isNotifying(); }));
    }
    // Shows that the reads of other threads are registered, which lets a test fix the order of
    // requests without sleeping.
    void waitForPendingReads(std::size_t n) {
        ASSERT_TRUE(hwtest::waitUntil([&] { return service->readResponseHandlers().size() == n; }));
    }
};

std::string text(const NSData& d) { return std::string(d.begin(), d.end()); }

}  // namespace

TEST(HWHardwareServiceTest, WriteWithResponseIsConfirmedOrRejected) {
    ServiceFixture f;
    // Only the value "bad" is refused; other values take the default path and are stored by the
    // device, as the check of kA's value shows.
    f.device->setWriteHandler([](const CBUUID&, const NSData& value, CBCharacteristicWriteType) {
        return text(value) == "bad" ? Reply::withError(CBMakeATTError(CBATTErrorUnlikelyError, "refused"))
                                    : Reply::byDefault();
    });
    // Starts with an old error to prove that a successful write clears the caller's variable.
    std::optional<NSError> error = NSError("stale", 1);
    EXPECT_TRUE(f.service->writeValue(NSData{'o', 'k'}, f.a, CBCharacteristicWriteWithResponse, &error));
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(f.device->value(kA), (NSData{'o', 'k'}));

    EXPECT_FALSE(f.service->writeValue(NSData{'b', 'a', 'd'}, f.a, CBCharacteristicWriteWithResponse, &error));
    ASSERT_TRUE(error.has_value());
    // The device's own ATT error reaches the caller with its domain and code intact, not replaced
    // by an error of the service.
    EXPECT_EQ(error->domain, CBATTErrorDomain);
    EXPECT_EQ(error->code, CBATTErrorUnlikelyError);
    EXPECT_TRUE(Log::capturedContains("[" + f.service->identity() + "] [AA01] writing error:"));
    EXPECT_TRUE(f.service->writeResponseHandlers().empty());
}

TEST(HWHardwareServiceTest, WriteWithoutResponseAnswersAtOnceAndLeavesNothingPending) {
    ServiceFixture f;
    // With a silent device, a call that waited for an answer would stay blocked until the
    // fixture's limit of 30.
    f.device->setWriteHandler([](const CBUUID&, const NSData&, CBCharacteristicWriteType) { return Reply::silence(); });
    EXPECT_TRUE(f.service->writeValue(NSData{'x'}, f.a, CBCharacteristicWriteWithoutResponse));
    EXPECT_TRUE(f.service->writeResponseHandlers().empty());
    // The call returns before the device has necessarily seen the value, so its arrival is
    // awaited.
    EXPECT_TRUE(hwtest::waitUntil([&] { return hwtest::writtenAddresses(*f.device).size() == 1; }));
}

TEST(HWHardwareServiceTest, TwoPendingReadsCompleteOldestFirst) {
    ServiceFixture f;
    f.enableNotifications();
    // The device stays silent, so that only the notifications sent below can complete the reads.
    f.device->setReadHandler([](const CBUUID&) { return Reply::silence(); });
    NSData first, second;
    bool ok1 = false, ok2 = false;
    std::thread older([&] { ok1 = f.service->readValue(&first, f.a); });
    f.waitForPendingReads(1);
    // Started only after the first read is registered, so there is no doubt about which of the two
    // is older.
    std::thread newer([&] { ok2 = f.service->readValue(&second, f.a); });
    f.waitForPendingReads(2);
    // Notifications complete pending reads of their characteristic, one each.
    f.device->notify(kA, NSData{'1'});
    f.device->notify(kA, NSData{'2'});
    // The results are plain variables written by the threads; joining first makes them complete
    // and readable here.
    older.join();
    newer.join();
    EXPECT_TRUE(ok1 && ok2);
    EXPECT_EQ(text(first), "1");
    EXPECT_EQ(text(second), "2");
    EXPECT_TRUE(f.service->readResponseHandlers().empty());
}

TEST(HWHardwareServiceTest, CallbacksCompleteOnlyRequestsOfTheirKindAndCharacteristic) {
    ServiceFixture f;
    f.enableNotifications();
    // A read of B that returns shows that the callbacks queued before its answer were handled.
    auto settle = [&] {
        NSData ignored;
        ASSERT_TRUE(f.service->readValue(&ignored, f.b));
    };

    // A pending wait on A: a value of B and a confirmed write of A leave it waiting; A's next value ends it.
    bool waited = false;
    // A wait is registered among the pending reads, although it sends no read of its own, so the
    // same helper can be used to see it.
    std::thread waiter([&] { waited = f.service->waitForValueOfCharacteristic(f.a); });
    f.waitForPendingReads(1);
    f.device->notify(kB, NSData{'n'});
    EXPECT_TRUE(f.service->writeValue(NSData{'v'}, f.a, CBCharacteristicWriteWithResponse));
    settle();
    // The one entry left is the wait on A: the read of B made by settle() has already been
    // answered and removed.
    ASSERT_EQ(f.service->readResponseHandlers().size(), 1u);
    EXPECT_FALSE(f.service->readResponseHandlers().at(0)->isCompleted());
    f.device->notify(kA, NSData{'x'});
    waiter.join();
    EXPECT_TRUE(waited);

    // A pending write of A: values of A and B leave it pending; only the disconnection ends it.
    f.device->setWriteHandler([](const CBUUID&, const NSData&, CBCharacteristicWriteType) { return Reply::silence(); });
    // Starts as true, so that false at the end can only have come from the write's result.
    bool wrote = true;
    std::thread writer([&] { wrote = f.service->writeValue(NSData{'w'}, f.a, CBCharacteristicWriteWithResponse); });
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.service->writeResponseHandlers().size() == 1; }));
    f.device->notify(kA, NSData{'y'});
    f.device->notify(kB, NSData{'z'});
    settle();
    ASSERT_EQ(f.service->writeResponseHandlers().size(), 1u);
    EXPECT_FALSE(f.service->writeResponseHandlers().at(0)->isCompleted());
    f.device->disconnect(std::nullopt);
    writer.join();
    EXPECT_FALSE(wrote);
}

TEST(HWHardwareServiceTest, DisconnectionReleasesABlockedCallerWithAnError) {
    ServiceFixture f;
    // Created before the disconnection, so that the single state change it causes is counted.
    hwtest::NotificationCounter changes(HWServiceStateChangedNotification, f.service);
    f.device->setReadHandler([](const CBUUID&) { return Reply::silence(); });
    std::optional<NSError> error;
    bool ok = true;
    // The null data pointer is allowed: the caller learns only whether the read succeeded, and why
    // not.
    std::thread reader([&] { ok = f.service->readValue(nullptr, f.a, &error); });
    f.waitForPendingReads(1);
    f.device->disconnect(CBMakeError(CBErrorConnectionTimeout));
    reader.join();
    // Released by the disconnection (its error below), not by the request's time limit.
    EXPECT_FALSE(ok);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, HWHardwareServiceErrorDomain);
    EXPECT_EQ(error->code, HWHardwareServiceErrorDisconnected);
    EXPECT_EQ(f.service->state(), HWServiceStateDisconnected);
    EXPECT_EQ(changes.count(), 1);
    // Further calls fail at once.
    EXPECT_FALSE(f.service->readValue(nullptr, f.a, &error));
    // The code differs from the one above: Disconnected is for a request that was pending when the
    // link went, NotConnected for one made afterwards.
    EXPECT_EQ(error->code, HWHardwareServiceErrorNotConnected);
}

TEST(HWHardwareServiceTest, ADeviceThatNeverAnswersEndsAtTheTimeLimit) {
    ServiceFixture f;
    // Replaces the fixture's long limit, since here the limit itself has to end each of the three
    // requests.
    f.service->setRequestTimeout(0.2);
    f.device->setReadHandler([](const CBUUID&) { return Reply::silence(); });
    f.device->setWriteHandler([](const CBUUID&, const NSData&, CBCharacteristicWriteType) { return Reply::silence(); });
    std::optional<NSError> error;
    EXPECT_FALSE(f.service->readValue(nullptr, f.a, &error));
    EXPECT_EQ(error->code, HWHardwareServiceErrorTimedOut);
    EXPECT_FALSE(f.service->writeValue(NSData{1}, f.a, CBCharacteristicWriteWithResponse, &error));
    EXPECT_EQ(error->code, HWHardwareServiceErrorTimedOut);
    // Nothing is asked of the device here; the wait runs out because no value of B is ever
    // notified.
    EXPECT_FALSE(f.service->waitForValueOfCharacteristic(f.b, &error));
    EXPECT_EQ(error->code, HWHardwareServiceErrorTimedOut);
    // A request that timed out takes its entry with it, so a late answer would find nothing to
    // complete.
    EXPECT_TRUE(f.service->readResponseHandlers().empty());
    EXPECT_TRUE(f.service->writeResponseHandlers().empty());
    EXPECT_TRUE(Log::capturedContains("[AA01] the device did not answer in time"));
}

TEST(HWHardwareServiceTest, CallsThatCouldNeverBeAnsweredFailAtOnce) {
    ServiceFixture f;
    std::optional<NSError> error;
    EXPECT_FALSE(f.service->readValue(nullptr, nullptr, &error));
    EXPECT_EQ(error->code, HWHardwareServiceErrorNoCharacteristic);

    // On the service's own queue the request would wait behind its caller.
    std::atomic<bool> done{false};
    f.service->operationQueue()->addOperationWithBlock([&] {
        // The error is written on the service's queue and read by the test only after the atomic
        // flag is set, which orders the two accesses.
        f.service->readValue(nullptr, f.a, &error);
        done = true;
    });
    // The limit of 2 is far below the fixture's 30, so a request that really blocked its own queue
    // would fail here instead of passing late.
    ASSERT_TRUE(hwtest::waitUntil([&] { return done.load(); }, 2.0));
    EXPECT_EQ(error->code, HWHardwareServiceErrorWrongQueue);
    // Both calls are refused before anything is sent, so the device has seen no request.
    EXPECT_TRUE(f.device->requests().empty());
}

TEST(HWHardwareServiceTest, StateFollowsThePeripheralsNonConnectedStates) {
    ServiceFixture f;
    EXPECT_EQ(f.service->state(), HWServiceStateConnected);
    std::vector<int> seen;
    std::mutex seenMutex;
    auto token = NSNotificationCenter::defaultCenter().addObserverForName(
        HWServiceStateChangedNotification, f.service, nullptr, [&](const NSNotification&) {
            // State changes are posted from more than one thread, as the block runs wherever the
            // state is set.
            std::lock_guard lock(seenMutex);
            seen.push_back(f.service->state());
        });
    f.service->setState(HWServiceStateStarted);
    f.service->setState(HWServiceStateStarted);  // equal: nothing posted
    f.connection.central->cancelPeripheralConnection(f.connection.peripheral);
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.connection.delegate->disconnections == 1; }));
    f.connection.central->connectPeripheral(f.connection.peripheral);
    // The fixture's own connection was the first, so the new one makes the count 2.
    ASSERT_TRUE(hwtest::waitUntil([&] { return f.connection.delegate->connections == 2; }));
    // Connecting again is followed; being connected again does not overwrite the service's state.
    EXPECT_EQ(f.service->state(), HWServiceStateConnecting);
    // The block refers to local variables of this test, so it has to be removed before they go out
    // of scope.
    NSNotificationCenter::defaultCenter().removeObserver(token.get());
    std::lock_guard lock(seenMutex);
    // Setting Started twice gives one entry, the cancellation gives the next two, and connecting
    // again gives Connecting. No Connected entry follows, although the link is up.
    EXPECT_EQ(seen, (std::vector<int>{HWServiceStateStarted, HWServiceStateStarting, HWServiceStateDisconnected,
                                      HWServiceStateConnecting}));
}

TEST(HWHardwareServiceTest, IdentityAndUserValues) {
    ServiceFixture f;
    // The first four characters of the peripheral's UUID mark the service's log lines; a service
    // without a peripheral uses "HW" instead.
    EXPECT_EQ(f.service->identity(), f.connection.peripheral->identifier().UUIDString().substr(0, 4));
    EXPECT_EQ(std::make_shared<HWHardwareService>()->identity(), "HW");
    EXPECT_TRUE(HWHardwareService::serviceUUIDs().empty());
    f.service->setValueForUndefinedKey(Value("tethered"), "note");
    EXPECT_EQ(f.service->valueForUndefinedKey("note"), Value("tethered"));
    // Storing a null value makes the key read like one that was never set.
    f.service->setValueForUndefinedKey(Value(), "note");
    EXPECT_TRUE(f.service->valueForUndefinedKey("note").isNull());
    EXPECT_TRUE(f.service->valueForUndefinedKey("never").isNull());
}
