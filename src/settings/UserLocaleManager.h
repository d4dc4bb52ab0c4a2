#pragma once
// UserLocaleManager: the holder of the application language. The language is one of the accepted locales
// "en", "ru" and "uk"; until the user has chosen one it follows the device's language anew at every start,
// and once chosen the stored identifier decides every start. Every assignment stores the choice and posts
// UserLocaleManagerDidChangeCurrentLocaleNotification synchronously on the assigning thread.
//
// The manager also answers the current-language text of multi-language server texts: creating it makes
// key-value access under "value" (and sorting by a LocalizedString) follow the application language.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSLocale.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"

class LocalizedString;
class UIViewController;

inline constexpr std::string_view UserLocaleManagerDidChangeCurrentLocaleNotification =
    "UserLocaleManagerDidChangeCurrentLocaleNotification";
inline constexpr std::string_view UserLocaleManagerDidChangeCurrentCountryCodesNotification =
    "UserLocaleManagerDidChangeCurrentCountryCodesNotification";
// Options key: the transition manager the region picker is to be shown with.
inline constexpr std::string_view UserLocaleManagerTransitionManagerKey = "UserLocaleManagerTransitionManagerKey";

class UserLocaleManager : public NSObject {
public:
    // The one manager, created on the first call from whichever thread asks first.
    static std::shared_ptr<UserLocaleManager> sharedManager();

    // Restores the language (see restoredCurrentLocale) without storing or posting anything.
    UserLocaleManager();

    virtual std::shared_ptr<NSLocale> currentLocale() const;
    // The locale dates and durations are written in: the application language with the device's region ("ru_GB"
    // for Russian on a British device), as the platform's current locale is for an application in a language
    // of its own.
    std::shared_ptr<NSLocale> formattingLocale() const;
    // Replaces the language, stores its identifier as the user's choice and posts the change notification
    // (with the manager as its object), every time, also when the language does not change. A null locale
    // is refused (logged) and changes nothing.
    virtual void setCurrentLocale(const std::shared_ptr<NSLocale>& locale);

    // The development region: the Info dictionary's "CFBundleDevelopmentRegion" when it is a text, else "en";
    // read afresh each time.
    virtual std::string nativeRegion() const;

    // "en", "ru", "uk", in this order; built on the first read.
    virtual std::vector<std::shared_ptr<NSLocale>> acceptedLocales();
    virtual void setAcceptedLocales(std::vector<std::shared_ptr<NSLocale>> locales);

    // ---- The user's regions: ISO country codes in capitals, in the order they were set.
    virtual std::vector<std::string> currentCountryCodes() const;
    // Replaces the regions, stores them and posts the change notification, on every assignment.
    virtual void setCurrentCountryCodes(std::vector<std::string> codes);
    // Every selectable country: the locale data's ISO codes, built on the first read.
    virtual std::vector<std::string> acceptedCountryCodes();
    virtual void setAcceptedCountryCodes(std::vector<std::string> codes);
    // The country of the SIM's carrier, in capitals; none without a carrier or its country. Read each time.
    virtual std::optional<std::string> cellularCountryCode() const;
    // Takes the carrier's country as the only region when no region is set.
    virtual void defineDefaultUserRegion();
    // Presents (over the screen) the region picker in a navigation stack of its own; Done stores the chosen
    // regions and the setting date. Main thread.
    virtual void startRegionPicking(UIViewController& viewController, const ValueDictionary& options = {});
    // Once per installation, and only while the regions were never set: takes the carrier's country when it
    // can, then asks the user to confirm or choose the regions. Main thread.
    virtual void proposeUserRegion(UIViewController& viewController, const ValueDictionary& options = {});

    // Objects kept alive while a flow of the manager runs; empty at first.
    virtual ValueDictionary userInfo() const;
    virtual void setUserInfo(ValueDictionary userInfo);

private:
    // The stored choice when there is one (used as it is, accepted or not); else the accepted locale whose
    // language is the device's; else "en".
    virtual std::shared_ptr<NSLocale> restoredCurrentLocale();
    // The stored regions, or none.
    virtual std::vector<std::string> restoredCurrentCountryCodes();

    mutable std::mutex mutex_;
    std::shared_ptr<NSLocale> currentLocale_;
    std::vector<std::shared_ptr<NSLocale>> acceptedLocales_;
    bool acceptedLocalesBuilt_ = false;
    std::vector<std::string> currentCountryCodes_;
    std::vector<std::string> acceptedCountryCodes_;
    bool acceptedCountryCodesBuilt_ = false;
    ValueDictionary userInfo_;
};

// The text of a multi-language server text in the application language; else in the development region;
// else nothing. Texts are keyed by language codes ("ru"), matched exactly.
std::optional<std::string> value(const LocalizedString& text);

// The name of a country (an ISO code such as "UA") in the locale's language; "" when the locale cannot name it.
std::string displayCountryName(const NSLocale& locale, std::string_view countryCode);
