#pragma once
// What the phone-number module (libphonenumber behind one entry, in the bundle's lib/ folder) offers the
// program. The module holds no state of the program's; both sides share the C++ standard library.
#include <string>

struct PhoneNumberModule {
    int version;
    // The digits laid out by the rules of the region (an upper-case ISO code): fed to the as-you-type
    // formatter behind the region's dialling code, which is cut off again (the digits alone when the
    // formatter gives up). False when the region has no dialling code.
    bool (*formatNational)(const char* region, const char* digits, std::string* formatted);
    // "+" and the digits as an international number in the library's international format; false when they
    // are no possible number.
    bool (*formatInternational)(const char* digits, std::string* formatted);
};

inline constexpr int kPhoneNumberModuleVersion = 1;
inline constexpr const char* kPhoneNumberModuleFile = "zendarox-phonenumber.so";
inline constexpr const char* kPhoneNumberModuleEntry = "zd_phonenumber_module";
using PhoneNumberModuleEntry = const PhoneNumberModule* (*)();
