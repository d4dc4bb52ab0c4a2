/*
 * Settings pass through three layers. Named getters and setters, generated by macros or written
 * out, use the typed readers and writers, and those end in propertyForKey and setProperty, which
 * work on a row through the calling thread's context. A write encodes the value first, then has
 * the main context settle the key's row, then changes and saves that row from its own context. The
 * sign-in state has no row: it is worked out from several settings, each read by its own lookup,
 * so a write on another thread can fall between two of them.
 */
#include "store/UserDefaults.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

#include "coredata/NSManagedObjectContext.h"
#include "dispatch/NSThread.h"
#include "foundation/Log.h"
#include "foundation/NSNotificationCenter.h"
#include "store/NSManagedObjectContext+Records.h"
#include "store/ZDDefaults.h"
#include "store/ZendarManagedObjectContext.h"

namespace {

// Settings whose values must never reach a log.
bool isSecretKey(std::string_view key) {
    // Whole keys are compared, so a new setting that holds a token or a phone number is masked by
    // printAllProperties only once its key is added here.
    return key == ServiceTokenKey || key == FacebookTokenKey || key == AuthorizationPhoneKey;
}

// The same dictionary is passed both to fetches, as the condition, and to insertObject, as the new
// row's attributes, so a row is inserted under the key it will be looked up by.
ValueDictionary keyAttributes(std::string_view key) { return {{"key", Value(key)}}; }

// Makes sure the key has exactly one row, in the main context. The main context runs on the main thread
// only, so no two writers can each insert a row for a new key; rows doubled by older versions are merged
// into the first.
void ensureSingleRow(std::string_view key) {
    // The main thread's context is used whichever thread calls. The caller waits until the block
    // has run, so it must not hold anything the main thread is itself waiting for.
    auto main = ZendarManagedObjectContext::managedObjectContextForThread(NSThread::mainThread());
    NSManagedObjectContextPtr context = main;
    context->performBlockAndWait([&] {
        auto rows = fetchObjects(context, ZDDefaults::entityName, kDefaultFetchLimit, keyAttributes(key));
        // This block calls no save of its own; setProperty calls saveStack later, from the
        // caller's context.
        if (rows.empty()) {
            insertObject(context, ZDDefaults::entityName, keyAttributes(key));
        } else if (rows.size() > 1) {
            NSLog("Settings key \"{}\" had {} rows; keeping one", key, rows.size());
            // Row 0 stays and the rest go: of three rows, rows 1 and 2 are deleted. Which value
            // survives hardly matters, because setProperty goes on to overwrite it.
            deleteObjects(context, std::vector<NSManagedObjectPtr>(rows.begin() + 1, rows.end()));
        }
    });
}

}  // namespace

// The static is initialised once even if several threads make the first call together. Ownership
// by a shared_ptr matters too, since setMagnetEnabled passes shared_from_this() to its observers.
std::shared_ptr<UserDefaults> UserDefaults::sharedDefaults() {
    static const auto& shared = *new auto(std::make_shared<UserDefaults>());  // never freed: other threads may use it during exit
    return shared;
}

// ---- rows

Value UserDefaults::propertyForKey(std::string_view key) {
    NSManagedObjectContextPtr context = managedObjectContext(NSThread::currentThread());
    Value result;
    // The row is decoded inside the block, so only the finished Value leaves it and no managed
    // object is used outside its context.
    context->performBlockAndWait([&] {
        // With no ZDDefaults row for the key, result stays null. A missing row and a row with no
        // value therefore look the same to callers.
        if (auto row = std::dynamic_pointer_cast<ZDDefaults>(fetchObject(context, ZDDefaults::entityName, keyAttributes(key))))
            result = row->property();
    });
    return result;
}

void UserDefaults::setProperty(const Value& value, std::string_view key) {
    // Encoded first, so that a value that cannot be stored leaves the row as it was.
    NSError error;
    auto data = ZDDefaults::dataForValue(value, &error);
    // Success is judged by the error code alone. The log line gives the key and the reason but
    // leaves out the value, which may be a token.
    if (error.code != 0) {
        NSLog("Setting \"{}\" not written: {}", key, error.localizedDescription());
        return;
    }
    // This has to come before the lookup below, so that the row is already settled when this
    // thread's context asks for it. It also runs outside that context's block, so the thread does
    // not wait for the main context from within its own.
    ensureSingleRow(key);
    NSManagedObjectContextPtr context = managedObjectContext(NSThread::currentThread());
    context->performBlockAndWait([&] {
        auto row = std::dynamic_pointer_cast<ZDDefaults>(prepareObject(context, ZDDefaults::entityName, keyAttributes(key)));
        if (!row) return;
        row->setValue(data);
        // The mark is cleared on each write, even when the new value equals the old one, because
        // nothing here compares them.
        row->setSynchronized(false);
        // Saving in the same block as the change keeps other work on this context from coming
        // between the two.
        saveStack(context);
    });
}

void UserDefaults::printAllProperties() {
    // The local copy keeps the lock object alive until the guard has released it, even if setLock
    // replaces the member meanwhile. It is declared before the guard so that it is destroyed after
    // it.
    auto lock = lock_;
    // This only makes callers of this method take turns; propertyForKey and setProperty do not
    // take the lock, so settings can still change while the rows are gathered.
    std::lock_guard guard(*lock);
    ValueDictionary properties;
    NSManagedObjectContextPtr context = managedObjectContext(NSThread::currentThread());
    context->performBlockAndWait([&] {
        for (auto& object : fetchObjects(context, ZDDefaults::entityName)) {
            auto row = std::dynamic_pointer_cast<ZDDefaults>(object);
            if (!row) continue;
            std::string key = row->key().value_or("");
            Value value = row->property();
            // If a key has several rows, the last one read wins, and a null there removes what an
            // earlier row added: "a" followed by null leaves the key out. Secret values are
            // replaced before they enter the dictionary, so the text built from it cannot contain
            // them.
            if (value.isNull()) properties.erase(key);
            else properties.insert_or_assign(key, isSecretKey(key) ? Value("<redacted>") : std::move(value));
        }
    });
    NSLog("{}", Value(std::move(properties)).description());
}

// ---- typed readers

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) { return propertyForKey(key).asString(); }

std::optional<NSDate> UserDefaults::dateForKey(std::string_view key) { return propertyForKey(key).asDate(); }

bool UserDefaults::boolForKey(std::string_view key) {
    Value v = propertyForKey(key);
    // The kind is tested before converting, so stored text such as "1" reads as false whatever
    // asBool would make of it.
    return v.isNumber() ? v.asBool().value_or(false) : false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) {
    Value v = propertyForKey(key);
    if (!v.isNumber()) return 0;
    // Doubles are converted here by hand so that each odd case has a fixed result: 2.9 gives 2,
    // -2.9 gives -2, 1e30 gives INT64_MAX and NaN gives 0.
    if (auto* d = v.doublePtr()) {
        // Toward zero, and within the integer's range.
        if (!(*d == *d)) return 0;
        // The limit is 2^63, one above INT64_MAX, which a double cannot hold exactly. Casting a
        // double outside the integer's range is undefined behaviour, so both ends are caught
        // before the cast.
        if (*d >= 9.2233720368547758e18) return INT64_MAX;
        if (*d <= -9.2233720368547758e18) return INT64_MIN;
        return static_cast<std::int64_t>(*d);
    }
    return v.asInteger().value_or(0);
}

double UserDefaults::doubleForKey(std::string_view key) {
    Value v = propertyForKey(key);
    return v.isNumber() ? v.asDouble().value_or(0) : 0;
}

void UserDefaults::setDouble(double value, std::string_view key) { setProperty(Value(value), key); }

// An absent string becomes a null Value, while an empty string is passed on as a string, so the
// two stay distinct in the store.
void UserDefaults::setString(const std::optional<std::string>& value, std::string_view key) {
    setProperty(value ? Value(*value) : Value(), key);
}

void UserDefaults::setDate(const std::optional<NSDate>& value, std::string_view key) {
    setProperty(value ? Value(*value) : Value(), key);
}

// ---- core settings

std::string_view UserDefaults::rawValue(Properties property) {
    // These texts are the keys of stored rows, so changing one leaves the value saved under the
    // old key unread. They do not all follow the enumerator names: RecordedHardwareCardIdentifier
    // is stored as "recordedHardwareCard". With no default case, a compiler that checks enum
    // switches can report an enumerator left out.
    switch (property) {
        case Properties::KelvoOffersSyncingDate: return "kelvoOffersSyncingDate";
        case Properties::SpecialOffersPullDate: return "specialOffersPullDate";
        case Properties::WelcomePassed: return "welcomePassed";
        case Properties::DeviceIdentifier: return "deviceIdentifier";
        case Properties::OffersReminderDate: return "offersReminderDate";
        case Properties::InstallType: return "installType";
        case Properties::InstallAttributes: return "installAttributes";
        case Properties::ApplicationInstalled: return "applicationInstalled";
        case Properties::DatabaseVersion: return "databaseVersion";
        case Properties::CardsSortOrder: return "cardsSortOrder";
        case Properties::BarcodeCardInserted: return "barcodeCardInserted";
        case Properties::RecordedHardwareCardIdentifier: return "recordedHardwareCard";
        case Properties::RecordedMagnetCardIdentifier: return "recordedMagnetCard";
        case Properties::FavoritesViewsCount: return "favoritesViewsCount";
        case Properties::LikesActionsCount: return "likesActionsCount";
        case Properties::LikesShareReminderShown: return "likesShareReminderShown";
        case Properties::CardViewingDate: return "cardViewingDate";
        case Properties::CardViewingDaysCount: return "cardViewingDaysCount";
        case Properties::ReviewBannerActivated: return "reviewBannerActivated";
        case Properties::ReviewBannerDiscarded: return "reviewBannerDiscarded";
        case Properties::ReviewBannerPresentingDate: return "reviewBannerPresentingDate";
        case Properties::ReviewBannerActionDiscardedDate: return "reviewBannerActionDiscardedDate";
        case Properties::ReviewBannerPromptIgnoredDate: return "reviewBannerPromptIgnoredDate";
    }
    // Reached only by a number that matches no enumerator.
    return "";
}

std::optional<UserDefaults::Properties> UserDefaults::propertiesFromRawValue(std::string_view text) {
    for (int i = 0; i <= static_cast<int>(Properties::ReviewBannerPromptIgnoredDate); ++i) {
        auto p = static_cast<Properties>(i);
        if (rawValue(p) == text) return p;
    }
    return std::nullopt;
}

// Getter and setter are bound to the same enumerator, so they cannot drift to different keys.
#define ZD_STRING_SETTING(getter, setter, property)                                                   \
    std::optional<std::string> UserDefaults::getter() { return string(Properties::property); }       \
    void UserDefaults::setter(const std::optional<std::string>& value) { setString(value, rawValue(Properties::property)); }
#define ZD_DATE_SETTING(getter, setter, property)                                                     \
    std::optional<NSDate> UserDefaults::getter() { return date(Properties::property); }              \
    void UserDefaults::setter(const std::optional<NSDate>& value) { setDate(value, rawValue(Properties::property)); }
// The setter takes a plain bool, so it cannot clear the value; a flag that was never written reads
// as false.
#define ZD_BOOL_SETTING(getter, setter, property)                                                     \
    bool UserDefaults::getter() { return boolForKey(rawValue(Properties::property)); }               \
    void UserDefaults::setter(bool value) { setProperty(Value(value), rawValue(Properties::property)); }
#define ZD_INTEGER_SETTING(getter, setter, property)                                                  \
    std::int64_t UserDefaults::getter() { return integerForKey(rawValue(Properties::property)); }    \
    void UserDefaults::setter(std::int64_t value) { setProperty(Value(value), rawValue(Properties::property)); }

// The first two arguments must match declarations in the class, and the third must name an
// enumerator of Properties. Changing a setting's kind affects rows already stored: text read
// through an integer setting comes back as 0.
ZD_STRING_SETTING(deviceIdentifier, setDeviceIdentifier, DeviceIdentifier)
ZD_STRING_SETTING(recordedHardwareCardIdentifier, setRecordedHardwareCardIdentifier, RecordedHardwareCardIdentifier)
ZD_STRING_SETTING(recordedMagnetCardIdentifier, setRecordedMagnetCardIdentifier, RecordedMagnetCardIdentifier)
ZD_DATE_SETTING(reviewBannerPresentingDate, setReviewBannerPresentingDate, ReviewBannerPresentingDate)
ZD_DATE_SETTING(reviewBannerActionDiscardedDate, setReviewBannerActionDiscardedDate, ReviewBannerActionDiscardedDate)
ZD_DATE_SETTING(reviewBannerPromptIgnoredDate, setReviewBannerPromptIgnoredDate, ReviewBannerPromptIgnoredDate)
ZD_DATE_SETTING(specialOffersPullDate, setSpecialOffersPullDate, SpecialOffersPullDate)
ZD_BOOL_SETTING(reviewBannerDiscarded, setReviewBannerDiscarded, ReviewBannerDiscarded)
ZD_BOOL_SETTING(reviewBannerActivated, setReviewBannerActivated, ReviewBannerActivated)
ZD_BOOL_SETTING(barcodeCardInserted, setBarcodeCardInserted, BarcodeCardInserted)
ZD_STRING_SETTING(cardsSortOrder, setCardsSortOrder, CardsSortOrder)
ZD_BOOL_SETTING(welcomePassed, setWelcomePassed, WelcomePassed)
ZD_INTEGER_SETTING(favoritesViewsCount, setFavoritesViewsCount, FavoritesViewsCount)
ZD_INTEGER_SETTING(likesActionsCount, setLikesActionsCount, LikesActionsCount)
ZD_BOOL_SETTING(likesShareReminderShown, setLikesShareReminderShown, LikesShareReminderShown)
ZD_DATE_SETTING(offersReminderDate, setOffersReminderDate, OffersReminderDate)
ZD_DATE_SETTING(kelvoOffersSyncingDate, setKelvoOffersSyncingDate, KelvoOffersSyncingDate)
ZD_DATE_SETTING(cardViewingDate, setCardViewingDate, CardViewingDate)
ZD_INTEGER_SETTING(cardViewingDaysCount, setCardViewingDaysCount, CardViewingDaysCount)
ZD_STRING_SETTING(installType, setInstallType, InstallType)
ZD_STRING_SETTING(installAttributes, setInstallAttributes, InstallAttributes)
ZD_BOOL_SETTING(applicationInstalled, setApplicationInstalled, ApplicationInstalled)

double UserDefaults::databaseVersion() { return doubleForKey(rawValue(Properties::DatabaseVersion)); }
void UserDefaults::setDatabaseVersion(double value) { setDouble(value, rawValue(Properties::DatabaseVersion)); }

bool UserDefaults::magnetEnabled() { return boolForKey(MagnetEnabledKey); }

void UserDefaults::setMagnetEnabled(bool value) {
    // A key that was never written reads as false, so setting false on a fresh store writes no row
    // and posts nothing.
    if (boolForKey(MagnetEnabledKey) == value) return;
    setProperty(Value(value), MagnetEnabledKey);
    // Posted after setProperty returns, and for switching off as well as for switching on, so
    // observers have to read the value to learn which it was.
    NSNotificationCenter::defaultCenter().postNotificationName(UserDefaultsDidEnableMagnetNotification, shared_from_this());
}

// ---- feature settings

#define ZD_KEYED_STRING_SETTING(getter, setter, key)                                                  \
    std::optional<std::string> UserDefaults::getter() { return stringForKey(key); }                  \
    void UserDefaults::setter(const std::optional<std::string>& value) { setString(value, key); }
#define ZD_KEYED_DATE_SETTING(getter, setter, key)                                                    \
    std::optional<NSDate> UserDefaults::getter() { return dateForKey(key); }                         \
    void UserDefaults::setter(const std::optional<NSDate>& value) { setDate(value, key); }
#define ZD_KEYED_BOOL_SETTING(getter, setter, key)                                                    \
    bool UserDefaults::getter() { return boolForKey(key); }                                          \
    void UserDefaults::setter(bool value) { setProperty(Value(value), key); }
// The getter turns an absent value into "", and the setter can store "" but not null, so callers
// of these settings treat the empty string as "none".
#define ZD_KEYED_TEXT_SETTING(getter, setter, key)                                                    \
    std::string UserDefaults::getter() { return stringForKey(key).value_or(""); }                    \
    void UserDefaults::setter(const std::string& value) { setProperty(Value(value), key); }

std::optional<std::string> UserDefaults::userCityCode() { return stringForKey(UserCityCodeKey); }

void UserDefaults::setUserCityCode(const std::optional<std::string>& value) {
    if (!value) {
        setProperty(Value(), UserCityCodeKey);
        return;
    }
    std::string code;
    // Dropping single bytes is fine in UTF-8, where the byte of "/" never occurs inside a longer
    // character. "a/b" is stored as "ab", and "/" alone as an empty string, not as null.
    for (char c : *value)
        if (c != '/') code += c;
    setProperty(Value(code), UserCityCodeKey);
}

ZD_KEYED_DATE_SETTING(userCityReminderDate, setUserCityReminderDate, UserCityReminderDateKey)
ZD_KEYED_DATE_SETTING(userCitySettingDate, setUserCitySettingDate, UserCitySettingDateKey)
ZD_KEYED_BOOL_SETTING(hardwareBluetoothShown, setHardwareBluetoothShown, HardwareBluetoothShownKey)
ZD_KEYED_TEXT_SETTING(hardwareTetheredIdentifier, setHardwareTetheredIdentifier, HardwareTetheredIdentifierKey)
ZD_KEYED_STRING_SETTING(userLocaleIdentifier, setUserLocaleIdentifier, UserLocaleIdentififerKey)

std::optional<std::vector<std::string>> UserDefaults::userCurrentCountryCodes() {
    Value v = propertyForKey(UserCurrentCountryCodesKey);
    auto* list = v.arrayPtr();
    if (!list) return std::nullopt;
    std::vector<std::string> codes;
    codes.reserve(list->size());
    for (auto& element : *list) {
        auto* text = element.stringPtr();
        // One element that is not text rejects the whole list: "DE" followed by a number gives
        // nullopt, not a list with just "DE".
        if (!text) return std::nullopt;
        codes.push_back(*text);
    }
    return codes;
}

void UserDefaults::setUserCurrentCountryCodes(const std::optional<std::vector<std::string>>& value) {
    // Absent and empty are kept apart: nullopt stores null, while an empty vector stores an empty
    // list, which reads back as an empty vector.
    if (!value) {
        setProperty(Value(), UserCurrentCountryCodesKey);
        return;
    }
    ValueArray list;
    list.reserve(value->size());
    for (auto& code : *value) list.emplace_back(code);
    setProperty(Value(std::move(list)), UserCurrentCountryCodesKey);
}

// Each setter generated here writes its own key and nothing else. Storing a token, for example,
// neither sets a date nor clears authFlushed, so callers that need several settings to agree must
// write each of them.
ZD_KEYED_DATE_SETTING(userCurrentCountrySettingDate, setUserCurrentCountrySettingDate, UserCurrentCountrySettingDateKey)
ZD_KEYED_DATE_SETTING(userCurrentCountryReminderDate, setUserCurrentCountryReminderDate, UserCurrentCountryReminderDateKey)
ZD_KEYED_DATE_SETTING(brandsFetchingDate, setBrandsFetchingDate, BrandsFetchingDateKey)
ZD_KEYED_DATE_SETTING(cardSynchronizationDate, setCardSynchronizationDate, CardSynchronizationDateKey)
ZD_KEYED_TEXT_SETTING(authPhone, setAuthPhone, AuthorizationPhoneKey)
ZD_KEYED_STRING_SETTING(authCountryCode, setAuthCountryCode, AuthorizationCountryCodeKey)
ZD_KEYED_STRING_SETTING(serviceToken, setServiceToken, ServiceTokenKey)
ZD_KEYED_STRING_SETTING(facebookToken, setFacebookToken, FacebookTokenKey)
ZD_KEYED_STRING_SETTING(facebookUserIdentifier, setFacebookUserIdentifier, FacebookUserIdKey)
ZD_KEYED_STRING_SETTING(facebookUserName, setFacebookUserName, FacebookUserNameKey)
ZD_KEYED_DATE_SETTING(facebookAuthDate, setFacebookAuthDate, FacebookAuthorizationDateKey)
ZD_KEYED_DATE_SETTING(facebookReminderDate, setFacebookReminderDate, FacebookReminderDateKey)
ZD_KEYED_BOOL_SETTING(authFlushed, setAuthFlushed, AuthorizationFlushedKey)
ZD_KEYED_DATE_SETTING(anonymousAuthDate, setAnonymousAuthDate, AnonymousAuthorizationDateKey)
ZD_KEYED_DATE_SETTING(phoneAuthDate, setPhoneAuthDate, PhoneAuthorizationDateKey)
ZD_KEYED_DATE_SETTING(authReminderDate, setAuthReminderDate, AuthorizationReminderDateKey)

// ---- the derived sign-in state

std::string UserDefaults::stringByReplacingDigitsInString(const std::string& text) {
    // One letter per digit, different for different digits, fixed for the life of the application.
    static const auto& cypherMap = *new std::map<std::string, std::string, std::less<>>([] {
        std::map<std::string, std::string, std::less<>> m;
        // The digit is the index into this text, so 0 becomes q, 1 becomes w and 2 becomes e:
        // "+1202" turns into "+weqe". Reordering the letters would give the same phone number a
        // different id.
        const char* letters = "qwertyuiop";
        for (int d = 0; d < 10; ++d) m.emplace(std::string(1, static_cast<char>('0' + d)), std::string(1, letters[d]));
        return m;
    }());  // never freed: other threads may use it during exit

    // Character by character (a digit carrying a combining mark is a character of its own and stays).
    auto unicode = icu::UnicodeString::fromUTF8(text);
    // ICU calls do nothing when handed a status that already reports failure, so it must start as
    // U_ZERO_ERROR. The root locale keeps the character boundaries independent of the device's
    // language.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text;
    // The iterator goes on referring to this string, so unicode must stay alive and unchanged
    // until the loop ends.
    characters->setText(unicode);
    std::string out;
    // Each pair of neighbouring boundaries, counted in UTF-16 units, encloses one character. For
    // empty text next() returns DONE at once and the result is empty.
    for (int32_t start = characters->first(), end = characters->next(); end != icu::BreakIterator::DONE;
         start = end, end = characters->next()) {
        std::string character;
        // toUTF8String appends to its target, which is why character is a fresh string in each
        // round.
        unicode.tempSubStringBetween(start, end).toUTF8String(character);
        auto it = cypherMap.find(character);
        // Only the ASCII digits are in the map, so a plus sign, spaces and digits of other scripts
        // are copied as they are.
        out += it == cypherMap.end() ? character : it->second;
    }
    return out;
}

std::optional<std::string> UserDefaults::cypheredAuthPhone() {
    auto phone = authPhone();
    // authPhone returns "" for a missing number as well as an empty one, so this test covers both.
    if (phone.empty()) return std::nullopt;
    return stringByReplacingDigitsInString(phone);
}

// The order of the tests decides the result. Without a service token nothing else counts, and the
// flushed flag outranks the stored identities: a token, a phone number and authFlushed together
// give Anonimous with Flushed, not Mobile.
AuthorizationType UserDefaults::authType() {
    auto token = serviceToken();
    if (!token || token->empty()) return AuthorizationType::Unauthorized;
    if (authFlushed()) return {AuthorizationType::Anonimous, AuthorizationType::Flushed};
    bool facebook = !facebookToken().value_or("").empty();
    bool mobile = !authPhone().empty();
    if (facebook && mobile) return {AuthorizationType::Mobile, AuthorizationType::Facebook};
    if (facebook) return AuthorizationType::Facebook;
    if (mobile) return AuthorizationType::Mobile;
    return AuthorizationType::Anonimous;
}

AuthorizationStatus UserDefaults::authStatus() {
    // The type is read once and then tested, so the answers below all refer to the same state. A
    // flushed sign-in comes out as Anonimous, because its type contains that member.
    auto type = authType();
    if (type.contains(AuthorizationType::Mobile) || type.contains(AuthorizationType::Facebook))
        return AuthorizationStatus::Authorized;
    if (type.contains(AuthorizationType::Anonimous)) return AuthorizationStatus::Anonimous;
    return AuthorizationStatus::Unauthorized;
}
