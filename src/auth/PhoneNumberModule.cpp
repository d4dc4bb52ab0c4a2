// The phone-number module: the only code that calls libphonenumber (which brings protobuf and abseil), so
// that the program maps them when a number is first formatted rather than at every start.
#include "auth/PhoneNumberModule.h"

#include <memory>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

bool formatNational(const char* region, const char* digits, std::string* formatted) {
    auto* util = PhoneNumberUtil::GetInstance();
    // Zero is the library's answer for a region it does not know.
    const int callingCode = util->GetCountryCodeForRegion(region);
    if (callingCode == 0) return false;
    // "ZZ" is the library's unknown region: no country is assumed, and the "+" and calling code
    // fed first select the rules.
    std::unique_ptr<AsYouTypeFormatter> formatter(util->GetAsYouTypeFormatter("ZZ"));
    const std::string prefix = "+" + std::to_string(callingCode);
    std::string result;
    // Each call rewrites result with the whole text so far, so the last one leaves the complete
    // layout.
    for (char c : prefix + digits) formatter->InputDigit(static_cast<unsigned char>(c), &result);
    // For US and 2015550123 the result "+1 201-555-0123" loses three characters and leaves
    // "201-555-0123". The form with the space is tested first, or the space would stay in front.
    if (result.rfind(prefix + " ", 0) == 0)
        *formatted = result.substr(prefix.size() + 1);
    else if (result.rfind(prefix, 0) == 0)
        *formatted = result.substr(prefix.size());
    else
        *formatted = digits;
    return true;
}

bool formatInternational(const char* digits, std::string* formatted) {
    auto* util = PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    // The leading "+" lets the number parse without a default region. IsPossibleNumber judges by
    // length, not by whether the number is assigned.
    if (util->Parse(std::string("+") + digits, "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR ||
        !util->IsPossibleNumber(parsed))
        return false;
    util->Format(parsed, PhoneNumberUtil::INTERNATIONAL, formatted);
    return true;
}

const PhoneNumberModule kModule{kPhoneNumberModuleVersion, &formatNational, &formatInternational};

}  // namespace

// C linkage keeps the symbol equal to kPhoneNumberModuleEntry, by which it is looked up.
extern "C" __attribute__((visibility("default"))) const PhoneNumberModule* zd_phonenumber_module() { return &kModule; }
