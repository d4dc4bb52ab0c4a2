#pragma once
// UserDefaults: the application's settings, one row of the "Defaults" entity per key, read and written
// through the calling thread's store context with no cache. A value is a string, a date, a number (holding
// a boolean, an integer or a double) or a list of strings; it is stored as a keyed archive scrambled with
// the settings key (ZDDefaults). A write is saved up to the store file before it returns, and every later
// read on any thread sees it. The sign-in state is derived from the stored tokens on every read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSDate.h"
#include "foundation/NSLock.h"
#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "store/AuthorizationType.h"

// Posted (object: the settings) when `magnetEnabled` changes.
inline constexpr std::string_view UserDefaultsDidEnableMagnetNotification = "UserDefaultsDidEnableMagnetNotification";

inline constexpr std::string_view MagnetEnabledKey = "magneticStripesEnabled";
inline constexpr std::string_view UserCityCodeKey = "city";
inline constexpr std::string_view UserCityReminderDateKey = "cityReminderDate";
inline constexpr std::string_view UserCitySettingDateKey = "userCitySettingDate";
inline constexpr std::string_view HardwareBluetoothShownKey = "hardwareBluetoothShown";
inline constexpr std::string_view HardwareTetheredIdentifierKey = "hardwareTetheredIdentifier";
inline constexpr std::string_view UserLocaleIdentififerKey = "userLocale";
inline constexpr std::string_view UserCurrentCountryCodesKey = "userCurrentCountryCodes";
inline constexpr std::string_view UserCurrentCountrySettingDateKey = "userCurrentCountrySettingDate";
inline constexpr std::string_view UserCurrentCountryReminderDateKey = "userCurrentCountryReminderDate";
inline constexpr std::string_view BrandsFetchingDateKey = "brandsFetchingDate";
inline constexpr std::string_view CardSynchronizationDateKey = "cardSyncingDate";
inline constexpr std::string_view AuthorizationPhoneKey = "authPhone";
inline constexpr std::string_view AuthorizationCountryCodeKey = "authorizationCountryCode";
inline constexpr std::string_view ServiceTokenKey = "authToken";
inline constexpr std::string_view FacebookTokenKey = "facebookToken";
inline constexpr std::string_view FacebookUserIdKey = "facebookUserId";
inline constexpr std::string_view FacebookUserNameKey = "facebookUserName";
inline constexpr std::string_view FacebookAuthorizationDateKey = "facebookAuthorizationDate";
inline constexpr std::string_view FacebookReminderDateKey = "facebookReminderDate";
inline constexpr std::string_view AuthorizationFlushedKey = "authorizationFlushed";
inline constexpr std::string_view AnonymousAuthorizationDateKey = "anonymousAuthorizationDate";
inline constexpr std::string_view PhoneAuthorizationDateKey = "phoneAuthorizationDate";
inline constexpr std::string_view AuthorizationReminderDateKey = "authReminderDate";

class UserDefaults : public NSObject {
public:
    UserDefaults() : lock_(std::make_shared<NSLock>()) {}
    static std::shared_ptr<UserDefaults> sharedDefaults();

    std::shared_ptr<NSLock> lock() const { return lock_; }
    void setLock(std::shared_ptr<NSLock> lock) { lock_ = std::move(lock); }

    // The stored value, or null. A row that cannot be decoded reads as null (logged).
    virtual Value propertyForKey(std::string_view key);
    // Stores the value (null stores no value and keeps the row) and saves up to the file. The key keeps
    // one row, whichever threads write it. A value that cannot be stored is refused (logged).
    virtual void setProperty(const Value& value, std::string_view key);
    // Logs every setting as one line; tokens and the phone number show as "<redacted>".
    virtual void printAllProperties();

    std::optional<std::string> stringForKey(std::string_view key);
    std::optional<NSDate> dateForKey(std::string_view key);
    bool boolForKey(std::string_view key);           // false unless a number is stored
    std::int64_t integerForKey(std::string_view key);  // 0 unless a number is stored; a fraction drops toward 0
    double doubleForKey(std::string_view key);       // 0 unless a number is stored
    void setDouble(double value, std::string_view key);

    // The keys meant for synchronisation with the server: the user's city.
    std::vector<std::string> synchronizableProperties() const { return {std::string(UserCityCodeKey)}; }

    // ---- core settings
    std::optional<std::string> deviceIdentifier();
    void setDeviceIdentifier(const std::optional<std::string>& value);
    std::optional<std::string> recordedHardwareCardIdentifier();
    void setRecordedHardwareCardIdentifier(const std::optional<std::string>& value);
    std::optional<std::string> recordedMagnetCardIdentifier();
    void setRecordedMagnetCardIdentifier(const std::optional<std::string>& value);
    std::optional<NSDate> reviewBannerPresentingDate();
    void setReviewBannerPresentingDate(const std::optional<NSDate>& value);
    std::optional<NSDate> reviewBannerActionDiscardedDate();
    void setReviewBannerActionDiscardedDate(const std::optional<NSDate>& value);
    std::optional<NSDate> reviewBannerPromptIgnoredDate();
    void setReviewBannerPromptIgnoredDate(const std::optional<NSDate>& value);
    std::optional<NSDate> specialOffersPullDate();
    void setSpecialOffersPullDate(const std::optional<NSDate>& value);
    bool reviewBannerDiscarded();
    void setReviewBannerDiscarded(bool value);
    bool reviewBannerActivated();
    void setReviewBannerActivated(bool value);
    bool barcodeCardInserted();
    void setBarcodeCardInserted(bool value);
    std::optional<std::string> cardsSortOrder();
    void setCardsSortOrder(const std::optional<std::string>& value);
    bool welcomePassed();
    void setWelcomePassed(bool value);
    bool magnetEnabled();
    // Writes and posts UserDefaultsDidEnableMagnetNotification only when the value changes.
    void setMagnetEnabled(bool value);
    std::int64_t favoritesViewsCount();
    void setFavoritesViewsCount(std::int64_t value);
    std::int64_t likesActionsCount();
    void setLikesActionsCount(std::int64_t value);
    bool likesShareReminderShown();
    void setLikesShareReminderShown(bool value);
    std::optional<NSDate> offersReminderDate();
    void setOffersReminderDate(const std::optional<NSDate>& value);
    std::optional<NSDate> kelvoOffersSyncingDate();
    void setKelvoOffersSyncingDate(const std::optional<NSDate>& value);
    std::optional<NSDate> cardViewingDate();
    void setCardViewingDate(const std::optional<NSDate>& value);
    std::int64_t cardViewingDaysCount();
    void setCardViewingDaysCount(std::int64_t value);
    std::optional<std::string> installType();
    void setInstallType(const std::optional<std::string>& value);
    std::optional<std::string> installAttributes();
    void setInstallAttributes(const std::optional<std::string>& value);
    bool applicationInstalled();
    void setApplicationInstalled(bool value);
    double databaseVersion();
    void setDatabaseVersion(double value);

    // ---- the user's city
    std::optional<std::string> userCityCode();
    // Stored without any "/".
    void setUserCityCode(const std::optional<std::string>& value);
    std::optional<NSDate> userCityReminderDate();
    void setUserCityReminderDate(const std::optional<NSDate>& value);
    std::optional<NSDate> userCitySettingDate();
    void setUserCitySettingDate(const std::optional<NSDate>& value);

    // ---- the hardware card
    bool hardwareBluetoothShown();
    void setHardwareBluetoothShown(bool value);
    std::string hardwareTetheredIdentifier();  // "" when none
    void setHardwareTetheredIdentifier(const std::string& value);

    // ---- language and regions
    std::optional<std::string> userLocaleIdentifier();
    void setUserLocaleIdentifier(const std::optional<std::string>& value);
    // Absent unless a list of texts is stored.
    std::optional<std::vector<std::string>> userCurrentCountryCodes();
    void setUserCurrentCountryCodes(const std::optional<std::vector<std::string>>& value);
    std::optional<NSDate> userCurrentCountrySettingDate();
    void setUserCurrentCountrySettingDate(const std::optional<NSDate>& value);
    std::optional<NSDate> userCurrentCountryReminderDate();
    void setUserCurrentCountryReminderDate(const std::optional<NSDate>& value);

    // ---- download dates
    std::optional<NSDate> brandsFetchingDate();
    void setBrandsFetchingDate(const std::optional<NSDate>& value);
    std::optional<NSDate> cardSynchronizationDate();
    void setCardSynchronizationDate(const std::optional<NSDate>& value);

    // ---- sign-in
    std::string authPhone();  // "" when none
    void setAuthPhone(const std::string& value);
    std::optional<std::string> authCountryCode();
    void setAuthCountryCode(const std::optional<std::string>& value);
    std::optional<std::string> serviceToken();
    void setServiceToken(const std::optional<std::string>& value);
    std::optional<std::string> facebookToken();
    void setFacebookToken(const std::optional<std::string>& value);
    std::optional<std::string> facebookUserIdentifier();
    void setFacebookUserIdentifier(const std::optional<std::string>& value);
    std::optional<std::string> facebookUserName();
    void setFacebookUserName(const std::optional<std::string>& value);
    std::optional<NSDate> facebookAuthDate();
    void setFacebookAuthDate(const std::optional<NSDate>& value);
    std::optional<NSDate> facebookReminderDate();
    void setFacebookReminderDate(const std::optional<NSDate>& value);
    bool authFlushed();
    void setAuthFlushed(bool value);
    std::optional<NSDate> anonymousAuthDate();
    void setAnonymousAuthDate(const std::optional<NSDate>& value);
    std::optional<NSDate> phoneAuthDate();
    void setPhoneAuthDate(const std::optional<NSDate>& value);
    std::optional<NSDate> authReminderDate();
    void setAuthReminderDate(const std::optional<NSDate>& value);

    // The analytics user id: the stored phone number with each digit replaced by a fixed letter; absent
    // while no number is stored.
    std::optional<std::string> cypheredAuthPhone();
    AuthorizationType authType();
    AuthorizationStatus authStatus();

private:
    // Keys of the core settings.
    enum class Properties {
        KelvoOffersSyncingDate,
        SpecialOffersPullDate,
        WelcomePassed,
        DeviceIdentifier,
        OffersReminderDate,
        InstallType,
        InstallAttributes,
        ApplicationInstalled,
        DatabaseVersion,
        CardsSortOrder,
        BarcodeCardInserted,
        RecordedHardwareCardIdentifier,
        RecordedMagnetCardIdentifier,
        FavoritesViewsCount,
        LikesActionsCount,
        LikesShareReminderShown,
        CardViewingDate,
        CardViewingDaysCount,
        ReviewBannerActivated,
        ReviewBannerDiscarded,
        ReviewBannerPresentingDate,
        ReviewBannerActionDiscardedDate,
        ReviewBannerPromptIgnoredDate,
    };
    static std::string_view rawValue(Properties property);
    static std::optional<Properties> propertiesFromRawValue(std::string_view text);
    static std::string stringByReplacingDigitsInString(const std::string& text);

    std::optional<std::string> string(Properties p) { return stringForKey(rawValue(p)); }
    void setString(const std::optional<std::string>& value, std::string_view key);
    std::optional<NSDate> date(Properties p) { return dateForKey(rawValue(p)); }
    void setDate(const std::optional<NSDate>& value, std::string_view key);

    std::shared_ptr<NSLock> lock_;
};
