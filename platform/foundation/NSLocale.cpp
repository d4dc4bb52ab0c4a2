/*
 * Answers questions about a locale by handing its identifier to ICU, and works out which locale is
 * current. The current one is the override set by the program, else the one named by the
 * environment, else en_US. Only the override is shared between threads, under a mutex; the
 * display-name functions return nullopt when ICU has no real name to give.
 */
#include "foundation/NSLocale.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}

// To be used with currentMutex() held. nullopt means that the environment decides.
std::optional<std::string>& currentOverride() {
    static auto& o = *new std::optional<std::string>;  // never freed: other threads may use it during exit
    return o;
}

// "uk_UA.UTF-8@euro" → "uk_UA"; "C" and "POSIX" name no locale.
std::optional<std::string> localeFromEnvironment() {
    // This variable goes before the system's and is taken whole, without cutting off an encoding
    // or modifier.
    if (const char* v = std::getenv("ZENDAROX_LOCALE"); v && *v) return std::string(v);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // An empty variable counts as unset. The first one with content decides: with LC_ALL=C the
        // search ends without a locale even if LANG names one.
        if (!v || !*v) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
        return s;
    }
    return std::nullopt;
}

// Accepts two or three ASCII letters or digits. This keeps separators out of the identifier that
// displayNameForCountryCode builds from the code.
bool isCountryCode(std::string_view code) {
    if (code.size() < 2 || code.size() > 3) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

NSLocale::NSLocale(std::string localeIdentifier) : identifier_(std::move(localeIdentifier)) {}

std::shared_ptr<NSLocale> NSLocale::localeWithLocaleIdentifier(std::string_view localeIdentifier) {
    return std::make_shared<NSLocale>(std::string(localeIdentifier));
}

// Each call makes a new object, so a later change of the override does not affect locales already
// handed out.
std::shared_ptr<NSLocale> NSLocale::currentLocale() {
    std::optional<std::string> identifier;
    {
        std::lock_guard lock(currentMutex());
        identifier = currentOverride();
    }
    if (!identifier) identifier = localeFromEnvironment();
    return std::make_shared<NSLocale>(identifier.value_or("en_US"));
}

void NSLocale::setCurrentLocaleIdentifier(std::optional<std::string> localeIdentifier) {
    std::lock_guard lock(currentMutex());
    currentOverride() = std::move(localeIdentifier);
}

std::string NSLocale::languageCode() const {
    // An empty name is ICU's root locale, which has no language; a name ICU cannot read is bogus.
    icu::Locale locale(identifier_.c_str());
    if (locale.isBogus()) return "";
    return locale.getLanguage();
}

// Empty as well when the identifier names no country, as in "uk".
std::string NSLocale::countryCode() const {
    icu::Locale locale(identifier_.c_str());
    if (locale.isBogus()) return "";
    return locale.getCountry();
}

std::optional<std::string> NSLocale::displayNameForCountryCode(std::string_view countryCode) const {
    if (!isCountryCode(countryCode)) return std::nullopt;
    std::string code(countryCode);
    // Upper case is needed for the comparison with ICU's answer below: "de" becomes "DE". Only
    // ASCII can occur here, so the C library's locale plays no part.
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // An identifier with an empty language part, such as "_DE", makes ICU read the code as a
    // country.
    std::string subject = "_" + code;
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    // A name longer than the buffer is reported by ICU as a failure and so gives nullopt, not a
    // shortened name.
    int32_t length = uloc_getDisplayCountry(subject.c_str(), identifier_.c_str(), buffer, 256, &status);
    // Without a name in the data ICU answers the code itself.
    if (U_FAILURE(status) || length <= 0) return std::nullopt;
    std::string name;
    icu::UnicodeString(buffer, length).toUTF8String(name);
    if (name == code) return std::nullopt;
    return name;
}

std::optional<std::string> NSLocale::displayNameForLocaleIdentifier(std::string_view localeIdentifier) const {
    if (localeIdentifier.empty()) return std::nullopt;
    std::string subject(localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    int32_t length = uloc_getDisplayName(subject.c_str(), identifier_.c_str(), buffer, 256, &status);
    // The default warning means that ICU found no data for the requested display language and fell
    // back, so the answer is not used.
    if (U_FAILURE(status) || length <= 0 || status == U_USING_DEFAULT_WARNING) return std::nullopt;
    std::string name;
    icu::UnicodeString(buffer, length).toUTF8String(name);
    // Without a name in the data ICU answers the identifier itself.
    if (name == subject) return std::nullopt;
    return name;
}

std::vector<std::string> NSLocale::ISOCountryCodes() {
    std::vector<std::string> codes;
    // ICU's list ends with a null pointer.
    for (const char* const* c = uloc_getISOCountries(); c && *c; ++c) codes.emplace_back(*c);
    return codes;
}

// Compares the identifiers as text: "en_US" and "en-US" are different here. An object of another
// class is unequal.
bool NSLocale::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const NSLocale*>(&other);
    return o && o->identifier_ == identifier_;
}
