/*
 * Holds the application language and spreads each change of it to the platform's texts, the
 * settings and the observers. The constructor restores the language and hooks LocalizedString to
 * it; after that setCurrentLocale is the way it changes. One mutex guards the fields, and it is
 * released before other objects are called.
 */
#include "settings/UserLocaleManager.h"

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSNotificationCenter.h"
#include "store/LocalizedString.h"
#include "store/UserDefaults.h"
#include "uikit/UIKitLocalization.h"

std::shared_ptr<UserLocaleManager> UserLocaleManager::sharedManager() {
    // Never freed: texts may be looked up on worker threads while the process exits.
    static auto* manager = new std::shared_ptr<UserLocaleManager>(std::make_shared<UserLocaleManager>());
    return *manager;
}

UserLocaleManager::UserLocaleManager() : currentLocale_(NSLocale::currentLocale()) {
    // A virtual call in a constructor runs this class's version, so an override in a subclass has
    // no effect here.
    currentLocale_ = restoredCurrentLocale();
    // The platform's own texts (system items, the share sheet, ...) speak the application's language.
    UIKitLocalization::setLanguage(currentLocale_->languageCode());
    currentCountryCodes_ = restoredCurrentCountryCodes();
    // The resolver is just registered here. It must not run during construction: value() asks
    // sharedManager(), whose static is still being initialised at that point.
    LocalizedString::setCurrentValueResolver([](const LocalizedString& text) { return value(text); });
}

std::shared_ptr<NSLocale> UserLocaleManager::currentLocale() const {
    std::lock_guard lock(mutex_);
    return currentLocale_;
}

std::shared_ptr<NSLocale> UserLocaleManager::formattingLocale() const {
    const std::string language = currentLocale()->languageCode();
    const std::string region = NSLocale::currentLocale()->countryCode();
    // The region kept in the application locale is dropped in favour of the device's: "en_US" on a
    // British device gives "en_GB". A device without a region leaves the bare language, "en".
    return NSLocale::localeWithLocaleIdentifier(region.empty() ? language : language + "_" + region);
}

void UserLocaleManager::setCurrentLocale(const std::shared_ptr<NSLocale>& locale) {
    if (!locale) {
        ZDLogError("The application language cannot be set to no locale");
        return;
    }
    {
        // The lock covers the swap alone. The platform language and the stored identifier are
        // updated before the post, so observers find the new language in each of these places and
        // can call currentLocale() without blocking.
        std::lock_guard lock(mutex_);
        currentLocale_ = locale;
    }
    UIKitLocalization::setLanguage(locale->languageCode());
    UserDefaults::sharedDefaults()->setUserLocaleIdentifier(locale->localeIdentifier());
    NSNotificationCenter::defaultCenter().postNotificationName(UserLocaleManagerDidChangeCurrentLocaleNotification,
                                                               shared_from_this());
}

std::string UserLocaleManager::nativeRegion() const { return NSBundle::mainBundle()->developmentLocalization(); }

std::vector<std::shared_ptr<NSLocale>> UserLocaleManager::acceptedLocales() {
    std::lock_guard lock(mutex_);
    // As with the country codes, the flag lets a list set earlier, even an empty one, stand.
    if (!acceptedLocalesBuilt_) {
        acceptedLocales_ = {NSLocale::localeWithLocaleIdentifier("en"), NSLocale::localeWithLocaleIdentifier("ru"),
                            NSLocale::localeWithLocaleIdentifier("uk")};
        acceptedLocalesBuilt_ = true;
    }
    return acceptedLocales_;
}

void UserLocaleManager::setAcceptedLocales(std::vector<std::shared_ptr<NSLocale>> locales) {
    std::lock_guard lock(mutex_);
    acceptedLocales_ = std::move(locales);
    acceptedLocalesBuilt_ = true;
}

ValueDictionary UserLocaleManager::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_;
}

void UserLocaleManager::setUserInfo(ValueDictionary userInfo) {
    std::lock_guard lock(mutex_);
    userInfo_ = std::move(userInfo);
}

std::shared_ptr<NSLocale> UserLocaleManager::restoredCurrentLocale() {
    if (auto identifier = UserDefaults::sharedDefaults()->userLocaleIdentifier())
        return NSLocale::localeWithLocaleIdentifier(*identifier);
    auto deviceLanguage = NSLocale::currentLocale()->languageCode();
    // Language codes alone are compared, so a device set to "uk_UA" gets the accepted "uk", and
    // one set to German falls through to "en". The result is not stored, which leaves the next
    // start free to follow the device again.
    for (auto& locale : acceptedLocales())
        if (locale && locale->languageCode() == deviceLanguage) return locale;
    return NSLocale::localeWithLocaleIdentifier("en");
}

std::optional<std::string> value(const LocalizedString& text) {
    auto manager = UserLocaleManager::sharedManager();
    // A text that has just "en", read while the application speaks "uk", is answered in English if
    // the development region is "en"; with neither language present the result is empty.
    if (auto inLanguage = text.value(manager->currentLocale()->languageCode())) return inLanguage;
    return text.value(manager->nativeRegion());
}

std::string displayCountryName(const NSLocale& locale, std::string_view countryCode) {
    return locale.displayNameForCountryCode(countryCode).value_or("");
}
