/*
 * Turns asynchronous peripheral requests into blocking ones. A caller's request becomes a handler
 * in the read or write list, the operation queue issues it, and the caller sleeps on the handler's
 * semaphore until a peripheral callback, a disconnection or the time limit completes it. The
 * recursive lock guards both lists, the handlers' results, the state and the user values, so
 * whichever completion takes the lock first decides the outcome. Initialization has to come before
 * any request, since it creates the queue and attaches the peripheral.
 */
#include "Hardware/HWHardwareService.h"

#include <algorithm>
#include <mutex>

#include "Hardware/CBService+HWHardware.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"

NSError HWHardwareServiceMakeError(HWHardwareServiceError code) {
    // This text stays for a code outside the enumeration.
    const char* text = "The device request failed.";
    switch (code) {
    case HWHardwareServiceErrorNotConnected: text = "The device is not connected."; break;
    case HWHardwareServiceErrorDisconnected: text = "The device disconnected."; break;
    case HWHardwareServiceErrorStopped: text = "The device service was stopped."; break;
    case HWHardwareServiceErrorTimedOut: text = "The device did not answer in time."; break;
    case HWHardwareServiceErrorNoCharacteristic: text = "The device characteristic is not discovered."; break;
    case HWHardwareServiceErrorWrongQueue: text = "A blocking call was made on the service's own queue."; break;
    case HWHardwareServiceErrorInvalidValue: text = "The value does not fit the device."; break;
    }
    return NSError(std::string(HWHardwareServiceErrorDomain), code, text);
}

HWHardwareService::~HWHardwareService() {
    // shared_from_this() no longer works during destruction, so the observer is removed by its
    // plain address. The cast selects the NSObject base, because the class has several bases.
    if (peripheral_) peripheral_->removeObserver(static_cast<const NSObject*>(this), "state");
}

// The object must already be owned by a shared_ptr, as create() arranges, because both the
// delegate and the observer registration ask for shared ownership.
void HWHardwareService::initWithPeripheral(const std::shared_ptr<CBPeripheral>& peripheral) {
    operationQueue_ = NSOperationQueue::create("HWHardwareService");
    // One operation at a time keeps this service's requests from being issued to the peripheral
    // concurrently.
    operationQueue_->setMaxConcurrentOperationCount(1);
    peripheral_ = peripheral;
    if (!peripheral_) return;
    peripheral_->setDelegate(sharedAs<HWHardwareService>());
    state_ = static_cast<HWServiceState>(peripheral_->state());
    operationQueue_->setName("HWHardwareService." + identity());
    // The registry calls the handler only while this service lives.
    peripheral_->addObserver(shared_from_this(), "state", [this](std::string_view keyPath) {
        observeValueForKeyPath(keyPath, peripheral_);
    });
}

std::string HWHardwareService::identity() const {
    if (!peripheral_) return "HW";
    std::string text = peripheral_->identifier().UUIDString();
    return text.size() > 4 ? text.substr(0, 4) : text;
}

HWServiceState HWHardwareService::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

void HWHardwareService::setState(HWServiceState state) {
    {
        std::lock_guard guard(lock_);
        if (state_ == state) return;
        state_ = state;
    }
    // Posted after the lock is released, so a slow observer does not hold up callbacks and callers
    // on other threads.
    NSNotificationCenter::defaultCenter().postNotificationName(HWServiceStateChangedNotification, shared_from_this());
}

// Returns why a request cannot be made, or nothing when it can. The order decides which reason is
// reported: a null characteristic on a disconnected peripheral gives NoCharacteristic, not
// NotConnected.
std::optional<NSError> HWHardwareService::refusal(const std::shared_ptr<CBCharacteristic>& characteristic) const {
    if (!characteristic) return HWHardwareServiceMakeError(HWHardwareServiceErrorNoCharacteristic);
    if (operationQueue_ && NSOperationQueue::currentQueue() == operationQueue_)
        return HWHardwareServiceMakeError(HWHardwareServiceErrorWrongQueue);
    if (isStopped()) return HWHardwareServiceMakeError(HWHardwareServiceErrorStopped);
    if (!peripheral_ || peripheral_->state() != CBPeripheralStateConnected)
        return HWHardwareServiceMakeError(HWHardwareServiceErrorNotConnected);
    return std::nullopt;
}

// Shared body of the blocking calls. With issueRead it asks for a value, with writeData it writes
// one, and with neither it only waits for a value the device sends. The handler is listed before
// the request is queued, so even an immediate answer finds it.
bool HWHardwareService::perform(Pending list, const std::shared_ptr<CBCharacteristic>& characteristic, bool issueRead,
                                const NSData* writeData, NSData* value, std::optional<NSError>* errorSlot) {
    if (auto refused = refusal(characteristic)) {
        ZDLogError("[{}] request refused: {}", identity(), refused->localizedDescription());
        if (errorSlot) *errorSlot = std::move(refused);
        return false;
    }
    auto handler = std::make_shared<HWHardwareResponseHandler>(characteristic);
    auto& handlers = list == Pending::Read ? readResponseHandlers_ : writeResponseHandlers_;
    bool endedAlready = false;
    {
        std::lock_guard guard(lock_);
        handlers.push_back(handler);
        // A disconnection or stop between the check above and now has already walked the lists.
        if (auto refused = refusal(characteristic)) {
            // Completing signals the semaphore, so the wait below returns at once and the usual
            // cleanup still runs.
            handler->complete(std::move(refused), std::nullopt);
            endedAlready = true;
        }
    }
    if (!endedAlready && (issueRead || writeData)) {
        auto peripheral = peripheral_;
        if (issueRead) {
            operationQueue_->addOperationWithBlock([peripheral, characteristic] {
                peripheral->readValueForCharacteristic(characteristic);
            });
        } else {
            // The bytes are copied into the block because the caller may time out and return,
            // ending the life of its buffer, before the queue reaches this operation.
            operationQueue_->addOperationWithBlock([peripheral, characteristic, data = *writeData] {
                peripheral->writeValue(data, characteristic, CBCharacteristicWriteWithResponse);
            });
        }
    }
    // The limit also covers time the request spends queued behind earlier operations. The wait's
    // own result is not used; the completed flag, read under the lock, tells an answer from a
    // timeout.
    handler->semaphore().wait(requestTimeout());
    std::optional<NSError> error;
    std::optional<NSData> data;
    {
        std::lock_guard guard(lock_);
        // The requester alone removes its handler. An answer that arrives just after the limit but
        // before this lock is taken still counts as success.
        handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
        if (!handler->isCompleted()) {
            handler->complete(HWHardwareServiceMakeError(HWHardwareServiceErrorTimedOut), std::nullopt);
            ZDLogError("[{}] [{:X}] the device did not answer in time", identity(),
                       static_cast<std::uint32_t>(HWHardware::address(characteristic->UUID())));
        }
        error = handler->error();
        data = handler->data();
    }
    // Without data, as after a timeout, the caller's value stays untouched, while the error slot
    // is overwritten either way and so is cleared on success.
    if (value && data) *value = std::move(*data);
    if (errorSlot) *errorSlot = error;
    return !error;
}

bool HWHardwareService::writeValue(const NSData& value, const std::shared_ptr<CBCharacteristic>& characteristic,
                                   CBCharacteristicWriteType type, std::optional<NSError>* error) {
    if (type == CBCharacteristicWriteWithoutResponse) {
        // Nothing confirms such a write: it answers at once and leaves no pending request behind.
        if (auto refused = refusal(characteristic)) {
            if (error) *error = std::move(refused);
            return false;
        }
        auto peripheral = peripheral_;
        operationQueue_->addOperationWithBlock([peripheral, characteristic, value] {
            peripheral->writeValue(value, characteristic, CBCharacteristicWriteWithoutResponse);
        });
        // Clears an error left from an earlier call; true here means only that the write was
        // queued.
        if (error) error->reset();
        return true;
    }
    return perform(Pending::Write, characteristic, false, &value, nullptr, error);
}

bool HWHardwareService::readValue(NSData* value, const std::shared_ptr<CBCharacteristic>& characteristic,
                                  std::optional<NSError>* error) {
    return perform(Pending::Read, characteristic, true, nullptr, value, error);
}

// Waits in the same list as reads, so the next value reported for the characteristic can complete
// it, whoever asked for that value.
bool HWHardwareService::waitForValueOfCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic,
                                                     std::optional<NSError>* error) {
    return perform(Pending::Read, characteristic, false, nullptr, nullptr, error);
}

std::vector<std::shared_ptr<HWHardwareResponseHandler>> HWHardwareService::readResponseHandlers() const {
    std::lock_guard guard(lock_);
    return readResponseHandlers_;
}

std::vector<std::shared_ptr<HWHardwareResponseHandler>> HWHardwareService::writeResponseHandlers() const {
    std::lock_guard guard(lock_);
    return writeResponseHandlers_;
}

void HWHardwareService::peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                                  const std::shared_ptr<CBCharacteristic>& characteristic,
                                                                  const std::optional<NSError>& error) {
    std::lock_guard guard(lock_);
    for (auto& handler : readResponseHandlers_) {
        // One value releases only the oldest open request for its characteristic: with two reads
        // pending, the first answer ends the first and the second keeps waiting. Completed
        // handlers stay listed until their requesters wake, and without the skip they would
        // swallow the next answer.
        if (handler->isCompleted() || handler->characteristic() != characteristic) continue;
        handler->complete(error, characteristic->value());
        break;
    }
}

void HWHardwareService::peripheralDidWriteValueForCharacteristic(const std::shared_ptr<CBPeripheral>&,
                                                                 const std::shared_ptr<CBCharacteristic>& characteristic,
                                                                 const std::optional<NSError>& error) {
    if (error)
        ZDLogError("[{}] [{:X}] writing error: {}", identity(),
                   static_cast<std::uint32_t>(HWHardware::address(characteristic->UUID())), error->description());
    std::lock_guard guard(lock_);
    for (auto& handler : writeResponseHandlers_) {
        // Writes are matched the same way, so two writes to one characteristic are confirmed in
        // the order they were listed.
        if (handler->isCompleted() || handler->characteristic() != characteristic) continue;
        handler->complete(error, std::nullopt);
        break;
    }
}

void HWHardwareService::failPendingRequests(const NSError& error) {
    std::lock_guard guard(lock_);
    // Handlers that already have an answer keep it, because a second completion changes nothing.
    for (auto* list : {&readResponseHandlers_, &writeResponseHandlers_})
        for (auto& handler : *list) handler->complete(error, std::nullopt);
}

void HWHardwareService::observeValueForKeyPath(std::string_view keyPath, const std::shared_ptr<NSObject>&) {
    if (keyPath != "state" || !peripheral_) return;
    auto peripheralState = peripheral_->state();
    if (peripheralState == CBPeripheralStateConnected) return;
    // The state changes before the callers are released, so a caller woken by the failure does not
    // find the state from before the disconnection.
    setState(static_cast<HWServiceState>(peripheralState));
    // The platform never answers a request once its peripheral has gone: release the callers.
    failPendingRequests(HWHardwareServiceMakeError(HWHardwareServiceErrorDisconnected));
}

void HWHardwareService::setValueForUndefinedKey(Value value, std::string_view key) {
    std::lock_guard guard(lock_);
    if (value.isNull()) {
        // Removing a key that was never set does nothing.
        if (auto it = userInfo_.find(key); it != userInfo_.end()) userInfo_.erase(it);
    } else {
        userInfo_[std::string(key)] = std::move(value);
    }
}

Value HWHardwareService::valueForUndefinedKey(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto it = userInfo_.find(key);
    // An unknown key reads as a null value, the same as a removed one.
    return it == userInfo_.end() ? Value() : it->second;
}
