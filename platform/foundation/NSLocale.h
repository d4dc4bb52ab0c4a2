#pragma once
// NSLocale: a locale named by its identifier ("ru", "uk_UA", "en-US"), with its components and display names
// from ICU's data. The device's current locale is a setting of the stand-in: ZENDAROX_LOCALE when set, else
// the process's LC_ALL, LC_MESSAGES or LANG ("uk_UA.UTF-8" gives "uk_UA"), else "en_US"; tests replace it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"

class NSLocale : public NSObject {
public:
    explicit NSLocale(std::string localeIdentifier);
    static std::shared_ptr<NSLocale> localeWithLocaleIdentifier(std::string_view localeIdentifier);

    // A new locale object for the device's locale, read on every call.
    static std::shared_ptr<NSLocale> currentLocale();
    // Replaces the device's locale for the rest of the process; nullopt goes back to the environment.
    static void setCurrentLocaleIdentifier(std::optional<std::string> localeIdentifier);

    // The identifier as given.
    const std::string& localeIdentifier() const { return identifier_; }
    // The language component in lower case ("ru" for "ru_RU"); "" when the identifier has none.
    std::string languageCode() const;
    // The region component in upper case ("RU" for "ru_RU"); "" when the identifier has none.
    std::string countryCode() const;

    // The name of the country in this locale's language ("Украина" for "UA" in "ru"); nullopt when the
    // locale's data has no name for the code.
    std::optional<std::string> displayNameForCountryCode(std::string_view countryCode) const;

    // The name of a locale ("русский" for "ru" in "ru"), as the locale's data gives it; nullopt when it has none.
    std::optional<std::string> displayNameForLocaleIdentifier(std::string_view localeIdentifier) const;

    // Every two-letter ISO 3166 country code the locale data knows, in capitals, in the data's order.
    static std::vector<std::string> ISOCountryCodes();

    // Equal when the identifiers are.
    bool isEqual(const NSObject& other) const override;
    std::string description() const override { return identifier_; }

private:
    std::string identifier_;
};
