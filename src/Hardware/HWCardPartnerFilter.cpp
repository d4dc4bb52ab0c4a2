/*
 * Decides from a device's name and two Info dictionary entries whether the device may get a
 * service; the filter block gathers the inputs, and a separate function makes the decision from
 * its arguments alone.
 */
#include "Hardware/HWCardPartnerFilter.h"

#include "Hardware/HWCardHardwareIdentifier.h"
#include "foundation/NSBundle.h"

bool HWCardPartnerFilterAccepts(const std::optional<std::string>& name, std::string_view partnerCode, bool locked) {
    auto identifier = HWCardHardwareIdentifier::cardHardwareIdentifierWithString(name.value_or(""));
    return !(identifier && locked && identifier->partner() != partnerCode);
}

HWHardwareServiceManager::FilteringBlock HWCardPartnerFilter() {
    return [](const std::shared_ptr<CBPeripheral>& peripheral) {
        auto bundle = NSBundle::mainBundle();
        std::string code = bundle->objectForInfoDictionaryKey("Partner Code").asString().value_or("");
        // A missing lock entry counts as unlocked, which accepts each device.
        bool locked = bundle->objectForInfoDictionaryKey("Card locked for partner").asBool().value_or(false);
        return HWCardPartnerFilterAccepts(peripheral ? peripheral->name() : std::nullopt, code, locked);
    };
}
