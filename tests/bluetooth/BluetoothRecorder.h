/*
 * Turns every delegate callback of a test's central and peripheral into a line that the test can
 * wait for, count or compare. Callbacks come in on the central's queue while the test body runs
 * the main loop, so the records are shared between threads and guarded by one mutex. A callback
 * stores its objects or error first and adds its line last, which makes the line the signal that
 * the rest is in place. The helper at the end drives a peripheral through connecting, service
 * discovery and characteristic discovery, waiting for the line of each step because the next step
 * needs its result.
 */
#pragma once
// What the Bluetooth tests share: a delegate of the central and its peripherals that records every callback
// as a line of text, with the label of the queue it ran on.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bluetooth/CBCentralManager.h"
#include "testing/TestSupport.h"

namespace bttest {

class Recorder : public CBCentralManagerDelegate, public CBPeripheralDelegate {
public:
    void centralManagerDidUpdateState(CBCentralManager& central) override {
        add("state " + std::to_string(static_cast<long>(central.state())));
    }
    void centralManagerDidDiscoverPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>& p,
                                             const ValueDictionary& advertisement, int RSSI) override {
        {
            // The inner block releases the lock before add() runs, since add() takes the same
            // non-recursive mutex and would deadlock.
            std::lock_guard lock(mutex);
            discovered.push_back(p);
            advertisements.push_back(advertisement);
            signalStrengths.push_back(RSSI);
        }
        auto name = advertisement.find(CBAdvertisementDataLocalNameKey);
        // A missing name and a name that is not a string both give "discover ?".
        add("discover " + (name == advertisement.end() ? std::string("?") : name->second.asString().value_or("?")));
    }
    void centralManagerDidConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&) override {
        add("connect");
    }
    void centralManagerDidFailToConnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                                  const std::optional<NSError>& error) override {
        keep(error);
        add("fail " + (error ? std::to_string(error->code) : std::string("none")));
    }
    void centralManagerDidDisconnectPeripheral(CBCentralManager&, const std::shared_ptr<CBPeripheral>&,
                                               const std::optional<NSError>& error) override {
        keep(error);
        add("disconnect " + (error ? std::to_string(error->code) : std::string("none")));
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<CBPeripheral>& p, const std::optional<NSError>&) override {
        add("services " + std::to_string(p->services().size()));
    }
    void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<CBPeripheral>&,
                                                        const std::shared_ptr<CBService>& s,
                                                        const std::optional<NSError>&) override {
        add("characteristics " + s->UUID().UUIDString() + " " + std::to_string(s->characteristics().size()));
    }
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                   const std::shared_ptr<CBCharacteristic>& c,
                                                   const std::optional<NSError>& error) override {
        keep(error);
        NSData value = c->value().value_or(NSData());
        // An error takes the place of the bytes, so a value of 'h', 'i' gives "value AA01 hi" and
        // a failed read gives "value AA01 error" with the code.
        std::string v = error ? "error " + std::to_string(error->code) : std::string(value.begin(), value.end());
        add("value " + c->UUID().UUIDString() + " " + v);
    }
    void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                  const std::shared_ptr<CBCharacteristic>& c,
                                                  const std::optional<NSError>& error) override {
        keep(error);
        add("write " + c->UUID().UUIDString() + " " + (error ? std::to_string(error->code) : std::string("ok")));
    }
    void peripheralDidUpdateNotificationStateForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                               const std::shared_ptr<CBCharacteristic>& c,
                                                               const std::optional<NSError>& error) override {
        keep(error);
        add("notifying " + c->UUID().UUIDString() + " " + (error ? std::to_string(error->code) : std::string("ok")));
    }

    // Takes the lock by itself, so callers must not hold it. A callback without an error leaves
    // the list as it was.
    void keep(const std::optional<NSError>& error) {
        if (!error) return;
        std::lock_guard lock(mutex);
        errors.push_back(*error);
    }
    std::optional<NSError> lastError() {
        std::lock_guard lock(mutex);
        if (errors.empty()) return std::nullopt;
        return errors.back();
    }
    void add(const std::string& line) {
        // The queue has to be asked here, on the thread of the callback. Outside any queue the
        // label is empty, which still keeps both lists the same length.
        auto q = DispatchQueue::current();
        std::lock_guard lock(mutex);
        events.push_back(line);
        queues.push_back(q ? q->label() : "");
    }
    // Returns a copy, so has() and count() search it without holding up callbacks.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool has(const std::string& line) {
        auto e = snapshot();
        return std::find(e.begin(), e.end(), line) != e.end();
    }
    long count(const std::string& line) {
        auto e = snapshot();
        return std::count(e.begin(), e.end(), line);
    }
    // Counts from the start of the recording, not from this call. Waiting for a second "state 5"
    // therefore needs times = 2, or the first one satisfies it at once.
    bool waitFor(const std::string& line, long times = 1) {
        return zdtest::runMainUntil([&] { return count(line) >= times; });
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> queues;
    // This list and the next two grow together under one lock: the same index means the same
    // discovery.
    std::vector<std::shared_ptr<CBPeripheral>> discovered;
    std::vector<ValueDictionary> advertisements;
    std::vector<int> signalStrengths;
    std::vector<NSError> errors;
};

// Connects the peripheral of the test device (service AA00 with two characteristics) and discovers its services
// and characteristics, with the recorder as the peripheral's delegate.
inline void connectAndDiscover(CBCentralManager& central, const std::shared_ptr<CBPeripheral>& peripheral,
                               const std::shared_ptr<Recorder>& recorder) {
    peripheral->setDelegate(recorder);
    central.connectPeripheral(peripheral);
    // A failed ASSERT leaves only this function, so the caller carries on and meets the missing
    // state later.
    ASSERT_TRUE(recorder->waitFor("connect"));
    peripheral->discoverServices(std::nullopt);
    // Needs a recorder that has not seen these lines before, as an earlier "services 1" would end
    // the wait too soon.
    ASSERT_TRUE(recorder->waitFor("services 1"));
    peripheral->discoverCharacteristics(std::nullopt, peripheral->services().at(0));
    ASSERT_TRUE(recorder->waitFor("characteristics AA00 2"));
}

// The characteristic of the peripheral's first service with that UUID, or null.
inline std::shared_ptr<CBCharacteristic> characteristicOf(const CBPeripheral& peripheral, const CBUUID& uuid) {
    // Call it only after service discovery, because at(0) needs a first service.
    for (auto& c : peripheral.services().at(0)->characteristics())
        if (c->UUID() == uuid) return c;
    return nullptr;
}

}  // namespace bttest
