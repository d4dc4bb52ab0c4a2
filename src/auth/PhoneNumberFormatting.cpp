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
const PhoneNumberModule* phoneNumberModule() {
    static const PhoneNumberModule* const module = [] {
        std::string error;
        auto* m = SharedLibrary::openModuleEntry<PhoneNumberModule>(kPhoneNumberModuleFile, kPhoneNumberModuleEntry,
                                                                    kPhoneNumberModuleVersion, &error);
        if (!m) ZDLogError("Phone numbers are shown unformatted: the phone-number module does not load ({})", error);
        return m;
    }();
    return module;
}

// No phone number has more digits than this, its country code included (E.164); the as-you-type formatter
// costs more than linearly in what it is fed, so longer texts are never handed to it.
constexpr std::size_t kMaximumDigits = 15;

}  // namespace

std::string formatNationalPhoneNumber(const std::string& number, const std::string& countryCode) {
    std::string region = countryCode;
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string digits = digitsString(number);
    const PhoneNumberModule* module = phoneNumberModule();
    if (!module || digits.size() > kMaximumDigits) return digits;
    std::string formatted;
    if (!module->formatNational(region.c_str(), digits.c_str(), &formatted)) return number;
    return digits.empty() ? "" : formatted;
}

std::string internationalPhoneNumber(const std::string& digits) {
    if (digits.empty()) return digits;
    const PhoneNumberModule* module = phoneNumberModule();
    std::string formatted;
    if (!module || digits.size() > kMaximumDigits || !module->formatInternational(digits.c_str(), &formatted))
        return digits;
    return formatted;
}
