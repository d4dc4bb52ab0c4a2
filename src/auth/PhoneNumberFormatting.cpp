#include "auth/PhoneNumberFormatting.h"

#include <algorithm>
#include <cctype>

#include "auth/PhoneNumberModule.h"
#include "foundation/Log.h"
#include "foundation/SharedLibrary.h"
#include "util/String+Extensions.h"

namespace {

// The module is opened by the first number formatted: the first screen formats none. Without it numbers
// are shown as their digits, after one log line.
struct LoadedModule {
    std::shared_ptr<SharedLibrary> library;
    const PhoneNumberModule* module = nullptr;
};

const PhoneNumberModule* phoneNumberModule() {
    static const LoadedModule* const loaded = [] {
        auto* l = new LoadedModule;  // kept open to the end of the process
        std::string error;
        l->library = SharedLibrary::openModule(kPhoneNumberModuleFile, &error);
        PhoneNumberModuleEntry entry = nullptr;
        if (l->library && l->library->bind(entry, kPhoneNumberModuleEntry)) l->module = entry();
        if (l->library && (!l->module || l->module->version != kPhoneNumberModuleVersion)) {
            error = l->library->name() + " is not this program's phone-number module";
            l->module = nullptr;
        }
        if (!l->module) ZDLogError("Phone numbers are shown unformatted: the phone-number module does not load ({})", error);
        return l;
    }();
    return loaded->module;
}

}  // namespace

std::string formatNationalPhoneNumber(const std::string& number, const std::string& countryCode) {
    std::string region = countryCode;
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string digits = digitsString(number);
    const PhoneNumberModule* module = phoneNumberModule();
    if (!module) return digits;
    std::string formatted;
    if (!module->formatNational(region.c_str(), digits.c_str(), &formatted)) return number;
    return digits.empty() ? "" : formatted;
}

std::string internationalPhoneNumber(const std::string& digits) {
    if (digits.empty()) return digits;
    const PhoneNumberModule* module = phoneNumberModule();
    std::string formatted;
    if (!module || !module->formatInternational(digits.c_str(), &formatted)) return digits;
    return formatted;
}
