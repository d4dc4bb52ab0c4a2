#include "auth/PhoneNumberFormatting.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include <phonenumbers/asyoutypeformatter.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include "util/String+Extensions.h"

using i18n::phonenumbers::AsYouTypeFormatter;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::string formatNationalPhoneNumber(const std::string& number, const std::string& countryCode) {
    std::string region = countryCode;
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return std::toupper(c); });
    auto* util = PhoneNumberUtil::GetInstance();
    const int callingCode = util->GetCountryCodeForRegion(region);
    if (callingCode == 0) return number;
    const std::string digits = digitsString(number);
    if (digits.empty()) return "";

    std::unique_ptr<AsYouTypeFormatter> formatter(util->GetAsYouTypeFormatter("ZZ"));
    const std::string prefix = "+" + std::to_string(callingCode);
    std::string result;
    for (char c : prefix + digits) formatter->InputDigit(static_cast<unsigned char>(c), &result);
    if (result.rfind(prefix + " ", 0) == 0) return result.substr(prefix.size() + 1);
    if (result.rfind(prefix, 0) == 0) return result.substr(prefix.size());
    return digits;
}

std::string internationalPhoneNumber(const std::string& digits) {
    auto* util = PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    if (digits.empty() || util->Parse("+" + digits, "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR ||
        !util->IsPossibleNumber(parsed))
        return digits;
    std::string formatted;
    util->Format(parsed, PhoneNumberUtil::INTERNATIONAL, &formatted);
    return formatted;
}
