#pragma once
// One pending blocking request of a device service: the requester waits on the semaphore; the callback
// (or the service, when it ends the request itself) completes it once.
#include <memory>
#include <optional>

#include "bluetooth/CBService.h"
#include "dispatch/DispatchSemaphore.h"
#include "foundation/NSError.h"
#include "foundation/Value.h"

class HWHardwareResponseHandler {
public:
    explicit HWHardwareResponseHandler(std::shared_ptr<CBCharacteristic> characteristic)
        : characteristic_(std::move(characteristic)) {}

    const std::shared_ptr<CBCharacteristic>& characteristic() const { return characteristic_; }
    DispatchSemaphore& semaphore() { return semaphore_; }
    const std::optional<NSError>& error() const { return error_; }
    const std::optional<NSData>& data() const { return data_; }

    // The service calls these under its lock. The first completion wins; later ones change nothing.
    bool isCompleted() const { return completed_; }
    void complete(std::optional<NSError> error, std::optional<NSData> data) {
        if (completed_) return;
        completed_ = true;
        error_ = std::move(error);
        data_ = std::move(data);
        semaphore_.signal();
    }

private:
    std::shared_ptr<CBCharacteristic> characteristic_;
    DispatchSemaphore semaphore_{0};
    std::optional<NSError> error_;
    std::optional<NSData> data_;
    bool completed_ = false;
};
