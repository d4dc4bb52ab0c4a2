/*
 * Runs the calls after a confirmed sign-in in two separately guarded groups, cards first and then
 * the device record, turning what each throws into a log line.
 */
#include "auth/SignInFollowUp.h"

#include <exception>
#include <optional>
#include <string>

#include "api/ServiceManager.h"
#include "foundation/Log.h"
#include "foundation/NSError.h"

namespace {

// What the call threw, as text for the log; nothing when it went through.
template <class F>
std::optional<std::string> failureOf(F&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const NSErrorException& exception) {
        return exception.error().description();
    } catch (const std::exception& exception) {
        return std::string(exception.what());
    }
}

}  // namespace

void completeSignedIn() {
    auto manager = ServiceManager::sharedManager();
    // Guarded on its own, so a failure with the cards does not keep the device record from being
    // sent.
    if (auto failure = failureOf([&] { manager->synchronizeCards(); }))
        ZDLogError("Cards not synchronised after the sign-in: {}", *failure);
    // The order matters: the record is read back only after it was sent, and a throwing sendDevice
    // skips fetchDevice.
    if (auto failure = failureOf([&] {
            manager->sendDevice();
            manager->fetchDevice();
        }))
        ZDLogError("Device record not updated after the sign-in; the next synchronisation sends it: {}", *failure);
}
