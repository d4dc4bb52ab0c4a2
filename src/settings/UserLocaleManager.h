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

inline constexpr std::string_view UserLocaleManagerDidChangeCurrentLocaleNotification =
    "UserLocaleManagerDidChangeCurrentLocaleNotification";

class UserLocaleManager : public NSObject {
public:
    // The one manager, created on the first call from whichever thread asks first.
    static std::shared_ptr<UserLocaleManager> sharedManager();

    // Restores the language (see restoredCurrentLocale) without storing or posting anything.
    UserLocaleManager();

    virtual std::shared_ptr<NSLocale> currentLocale() const;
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

    // Objects kept alive while a flow of the manager runs; empty at first.
    virtual ValueDictionary userInfo() const;
    virtual void setUserInfo(ValueDictionary userInfo);

private:
    // The stored choice when there is one (used as it is, accepted or not); else the accepted locale whose
    // language is the device's; else "en".
    virtual std::shared_ptr<NSLocale> restoredCurrentLocale();

    mutable std::mutex mutex_;
    std::shared_ptr<NSLocale> currentLocale_;
    std::vector<std::shared_ptr<NSLocale>> acceptedLocales_;
    bool acceptedLocalesBuilt_ = false;
    ValueDictionary userInfo_;
};

// The text of a multi-language server text in the application language; else in the development region;
// else nothing. Texts are keyed by language codes ("ru"), matched exactly.
std::optional<std::string> value(const LocalizedString& text);

// The name of a country (an ISO code such as "UA") in the locale's language; "" when the locale cannot name it.
std::string displayCountryName(const NSLocale& locale, std::string_view countryCode);
