#pragma once
// HWHardwareService: the base of every device service object, one GATT service protocol spoken with one
// peripheral. It turns the platform's asynchronous requests into blocking calls: the request is issued
// from the service's serial operation queue and the caller waits until the callback on the central's queue
// answers it. Every blocking call ends: with the answer, or with a failure when the peripheral is not
// connected or disconnects, the service is stopped, the characteristic is unknown, or the time limit passes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hardware/HWHardwareResponseHandler.h"
#include "bluetooth/CBPeripheral.h"
#include "bluetooth/CBUUID.h"
#include "foundation/KeyValueObservable.h"
#include "dispatch/NSOperationQueue.h"
#include "foundation/NSError.h"
#include "foundation/NSLock.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

enum HWServiceState : std::int32_t {
    HWServiceStateDisconnected = 0,
    HWServiceStateConnecting = 1,
    HWServiceStateConnected = 2,
    HWServiceStateStarting = 3,
    HWServiceStateStarted = 4,
};

inline constexpr std::string_view HWServiceStateChangedNotification = "HWServiceStateChangedNotification";
inline constexpr std::string_view HWServiceValueChangedNotification = "HWServiceValueChangedNotification";

// Why a blocking call failed without an answer from the device.
inline constexpr std::string_view HWHardwareServiceErrorDomain = "HWHardwareServiceErrorDomain";
enum HWHardwareServiceError : long {
    HWHardwareServiceErrorNotConnected = 1,     // the peripheral was not connected
    HWHardwareServiceErrorDisconnected = 2,     // the peripheral disconnected while the call waited
    HWHardwareServiceErrorStopped = 3,          // the service was stopped
    HWHardwareServiceErrorTimedOut = 4,         // the device did not answer in time
    HWHardwareServiceErrorNoCharacteristic = 5, // the characteristic is not (yet) discovered
    HWHardwareServiceErrorWrongQueue = 6,       // called on the service's own operation queue
    HWHardwareServiceErrorInvalidValue = 7,     // the value does not fit the device
};
NSError HWHardwareServiceMakeError(HWHardwareServiceError code);

class HWHardwareService : public NSObject, public CBPeripheralDelegate, public KeyValueObservable {
public:
    // How long a blocking call waits for the device by default, in seconds.
    static constexpr double kDefaultRequestTimeout = 10.0;

    // Creates a service of class T for the peripheral.
    template <class T>
    static std::shared_ptr<T> create(const std::shared_ptr<CBPeripheral>& peripheral) {
        auto service = std::make_shared<T>();
        service->initWithPeripheral(peripheral);
        return service;
    }

    HWHardwareService() = default;
    ~HWHardwareService() override;

    // The UUIDs a peripheral must offer for this class; none in the base.
    static std::vector<CBUUID> serviceUUIDs() { return {}; }

    // Makes the service the peripheral's delegate and follows the peripheral's state.
    virtual void initWithPeripheral(const std::shared_ptr<CBPeripheral>& peripheral);
    virtual void start() {}
    virtual void stop() {}
    virtual void restart() {}

    // The log tag: the first four characters of the peripheral's identifier, "HW" without a peripheral.
    std::string identity() const;
    HWServiceState state() const;
    // Stores a changed state and posts HWServiceStateChangedNotification; an equal value is ignored.
    void setState(HWServiceState state);
    const std::shared_ptr<CBPeripheral>& peripheral() const { return peripheral_; }
    const std::shared_ptr<NSOperationQueue>& operationQueue() const { return operationQueue_; }

    // Blocking calls; each answers true exactly when the request ended without an error. Callers make them
    // from a queue of their own, not the main thread; made on the operation queue they fail at once, since
    // their own request would wait behind them.
    bool writeValue(const NSData& value, const std::shared_ptr<CBCharacteristic>& characteristic,
                    CBCharacteristicWriteType type, std::optional<NSError>* error = nullptr);
    bool readValue(NSData* value, const std::shared_ptr<CBCharacteristic>& characteristic,
                   std::optional<NSError>* error = nullptr);
    bool waitForValueOfCharacteristic(const std::shared_ptr<CBCharacteristic>& characteristic,
                                      std::optional<NSError>* error = nullptr);

    double requestTimeout() const { return requestTimeout_.load(); }
    void setRequestTimeout(double seconds) { requestTimeout_.store(seconds); }

    // Pending requests, oldest first (copies).
    std::vector<std::shared_ptr<HWHardwareResponseHandler>> readResponseHandlers() const;
    std::vector<std::shared_ptr<HWHardwareResponseHandler>> writeResponseHandlers() const;

    // Platform callbacks (on the central's queue).
    void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<CBPeripheral>& peripheral,
                                                   const std::shared_ptr<CBCharacteristic>& characteristic,
                                                   const std::optional<NSError>& error) override;
    void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<CBPeripheral>& peripheral,
                                                  const std::shared_ptr<CBCharacteristic>& characteristic,
                                                  const std::optional<NSError>& error) override;
    // Follows the peripheral's connection state.
    virtual void observeValueForKeyPath(std::string_view keyPath, const std::shared_ptr<NSObject>& object);

    // Values users attach to the service under their own keys; a null value removes the key.
    void setValueForUndefinedKey(Value value, std::string_view key);
    Value valueForUndefinedKey(std::string_view key) const;

protected:
    NSRecursiveLock& lock() const { return lock_; }
    // Ends every pending request with the error; used when the service stops or the peripheral disconnects.
    void failPendingRequests(const NSError& error);
    // While the service is stopped, blocking calls fail at once.
    void setStopped(bool stopped) { stopped_.store(stopped); }
    bool isStopped() const { return stopped_.load(); }

private:
    enum class Pending { Read, Write };
    bool perform(Pending list, const std::shared_ptr<CBCharacteristic>& characteristic, bool issueRead,
                 const NSData* writeValue, NSData* value, std::optional<NSError>* errorSlot);
    std::optional<NSError> refusal(const std::shared_ptr<CBCharacteristic>& characteristic) const;

    mutable NSRecursiveLock lock_;
    HWServiceState state_ = HWServiceStateDisconnected;
    std::shared_ptr<CBPeripheral> peripheral_;
    std::shared_ptr<NSOperationQueue> operationQueue_;
    std::vector<std::shared_ptr<HWHardwareResponseHandler>> readResponseHandlers_;
    std::vector<std::shared_ptr<HWHardwareResponseHandler>> writeResponseHandlers_;
    ValueDictionary userInfo_;
    std::atomic<double> requestTimeout_{kDefaultRequestTimeout};
    std::atomic<bool> stopped_{false};
};
