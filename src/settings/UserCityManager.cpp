/*
 * Keeps the cities and the current one behind one mutex and rebuilds them from a JSON list.
 * reloadData drives the path: fetchCities picks a file, citiesFromDocument turns it into City
 * objects, then restoredCurrentCity looks the stored code up in the new list. Each City guards its
 * own texts with its own mutex. Settings are written and notifications posted after the manager's
 * lock is released.
 */
#include "settings/UserCityManager.h"

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNotificationCenter.h"
#include "store/UserDefaults.h"

// The text is returned as a copy made under the lock, so a caller holds no reference that a setter
// on another thread could change.
std::string City::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}
void City::setName(std::string value) {
    std::lock_guard lock(mutex_);
    name_ = std::move(value);
}
std::string City::baseUrl() const {
    std::lock_guard lock(mutex_);
    return baseUrl_;
}
void City::setBaseUrl(std::string value) {
    std::lock_guard lock(mutex_);
    baseUrl_ = std::move(value);
}
std::string City::nick() const {
    std::lock_guard lock(mutex_);
    return nick_;
}
void City::setNick(std::string value) {
    std::lock_guard lock(mutex_);
    nick_ = std::move(value);
}

std::shared_ptr<UserCityManager> UserCityManager::sharedManager() {
    static DispatchOnceToken once;
    static auto& shared = *new std::shared_ptr<UserCityManager>;  // never freed: other threads may use it during exit
    dispatchOnce(once, [] { shared = std::make_shared<UserCityManager>(); });
    return shared;
}

// The vector is copied but the City objects are shared: a later setAllCities does not disturb a
// caller's loop, while a renamed city shows in it.
std::vector<std::shared_ptr<City>> UserCityManager::allCities() const {
    std::lock_guard lock(mutex_);
    return allCities_;
}

void UserCityManager::setAllCities(std::vector<std::shared_ptr<City>> cities) {
    std::lock_guard lock(mutex_);
    allCities_ = std::move(cities);
}

std::shared_ptr<City> UserCityManager::currentCity() const {
    std::lock_guard lock(mutex_);
    return currentCity_;
}

void UserCityManager::setCurrentCity(const std::shared_ptr<City>& city) {
    {
        // The lock ends with this block. The mutex is not recursive, so an observer that calls
        // currentCity() while the notification is posted would otherwise block on it.
        std::lock_guard lock(mutex_);
        currentCity_ = city;
    }
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setUserCityCode(city ? std::optional<std::string>(city->nick()) : std::nullopt);
    // The time is stamped for a cleared city too, not just for a chosen one.
    defaults->setUserCitySettingDate(NSDate::now());
    NSNotificationCenter::defaultCenter().postNotificationName(UserCityManagerDidChangeCurrentCityNotification,
                                                               sharedAs<UserCityManager>());
}

std::shared_ptr<City> UserCityManager::findCity(const std::function<bool(const City&)>& predicate) const {
    std::shared_ptr<City> found;
    for (auto& city : allCities())
        if (predicate(*city) && !found) found = city;
    return found;
}

std::string UserCityManager::citiesFilePath() {
    return NSFileManager::joinPath(NSFileManager::defaultManager().libraryDirectory(), kCitiesFileName);
}

std::optional<std::vector<std::shared_ptr<City>>> UserCityManager::citiesFromDocument(const Value& document) {
    const ValueArray* items = document["cities"].arrayPtr();
    if (!document.isDictionary() || !items) return std::nullopt;
    std::vector<std::shared_ptr<City>> list;
    for (const Value& item : *items) {
        const std::string* nick = item["uniqIdent"].stringPtr();
        const std::string* name = item["name"].stringPtr();
        // One bad item refuses the whole document: of three cities with the second lacking "name",
        // none is returned. An empty "cities" list is still a valid, empty result.
        if (!item.isDictionary() || !nick || !name) return std::nullopt;
        auto city = std::make_shared<City>();
        city->setNick(*nick);
        city->setName(*name);
        list.push_back(std::move(city));
    }
    return list;
}

std::optional<std::vector<std::shared_ptr<City>>> UserCityManager::fetchCities() const {
    auto& fm = NSFileManager::defaultManager();
    auto shippedData = [&]() -> std::optional<NSData> {
        auto shipped = NSBundle::mainBundle()->pathForResource("allCities", "json");
        return shipped ? fm.contentsAtPath(*shipped) : std::nullopt;
    };
    const std::optional<NSData> downloaded = fm.contentsAtPath(citiesFilePath());
    // The choice of file depends on whether the download can be read, not on what it holds. A
    // readable download that is not a JSON object ends the fetch below, with no turn to the
    // shipped copy.
    const std::optional<NSData> data = downloaded ? downloaded : shippedData();
    if (!data) return std::nullopt;
    auto document = NSJSONSerialization::JSONObjectWithData(*data);
    if (!document || !document->isDictionary()) return std::nullopt;
    if (auto cities = citiesFromDocument(*document)) return cities;
    // Without a download the refused list was already the shipped one, so reading it again would
    // gain nothing.
    if (!downloaded) {
        NSLog("The shipped city list holds no usable list of cities; the cities stay as they were");
        return std::nullopt;
    }
    // A downloaded list the reader refuses would leave the user without any city until the next fetch; the
    // shipped copy stands in, as it does before the first fetch.
    NSLog("The downloaded city list holds no usable list of cities; the shipped copy is read");
    auto shipped = shippedData();
    auto shippedDocument = shipped ? NSJSONSerialization::JSONObjectWithData(*shipped) : std::nullopt;
    return shippedDocument ? citiesFromDocument(*shippedDocument) : std::nullopt;
}

std::shared_ptr<City> UserCityManager::restoredCurrentCity() const {
    auto code = UserDefaults::sharedDefaults()->userCityCode();
    if (!code) return nullptr;
    // Codes are compared exactly and the first match wins; a code the list lacks gives null, the
    // same as no stored code.
    for (auto& city : allCities())
        if (city->nick() == *code) return city;
    return nullptr;
}

void UserCityManager::reloadData() {
    auto list = fetchCities();
    if (!list) return;
    setAllCities(std::move(*list));
    // This must follow setAllCities, since the search runs over the new list. A match goes through
    // setCurrentCity, so each such reload renews the setting date and posts the city change before
    // the reload notification. Without a match the current city stays the object it was.
    if (auto restored = restoredCurrentCity()) setCurrentCity(restored);
    NSNotificationCenter::defaultCenter().postNotificationName(UserCityManagerDidReloadCitiesNotification,
                                                               sharedAs<UserCityManager>());
}
