#pragma once
// The phone-number parser and formatter of the sign-in, over libphonenumber, which lives in a module of the
// bundle (see PhoneNumberModule.h) opened by the first number formatted. Without the module every number
// comes back as its digits (after one log line).
#include <string>

// The national number laid out by the rules of the country (ISO code, either case): its digits are fed to
// the as-you-type formatter behind the country's dialling code, so that national rules needing a trunk
// prefix still apply, and the dialling code is cut off again. The text comes back unchanged for a country
// without rules, "" for a text without digits, and as its digits when it has more than any phone number.
std::string formatNationalPhoneNumber(const std::string& number, const std::string& countryCode);

// "+" and the digits parsed as an international number, in the library's international format; the digits
// unchanged when they are no possible number (or more digits than any phone number has).
std::string internationalPhoneNumber(const std::string& digits);
