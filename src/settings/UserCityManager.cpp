#include "settings/UserCityManager.h"

#include "dispatch/DispatchQueue.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNotificationCenter.h"
#include "store/UserDefaults.h"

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
        std::lock_guard lock(mutex_);
        currentCity_ = city;
    }
    auto defaults = UserDefaults::sharedDefaults();
    defaults->setUserCityCode(city ? std::optional<std::string>(city->nick()) : std::nullopt);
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

std::optional<NSData> UserCityManager::fetchContentData() const {
    if (auto data = NSFileManager::defaultManager().contentsAtPath(citiesFilePath())) return data;
    auto shipped = NSBundle::mainBundle()->pathForResource("allCities", "json");
    if (!shipped) return std::nullopt;
    return NSFileManager::defaultManager().contentsAtPath(*shipped);
}

std::shared_ptr<City> UserCityManager::restoredCurrentCity() const {
    auto code = UserDefaults::sharedDefaults()->userCityCode();
    if (!code) return nullptr;
    for (auto& city : allCities())
        if (city->nick() == *code) return city;
    return nullptr;
}

void UserCityManager::reloadData() {
    auto data = fetchContentData();
    if (!data) return;
    auto parsed = NSJSONSerialization::JSONObjectWithData(*data);
    if (!parsed || !parsed->isDictionary()) return;
    // A list that does not hold cities as the back end writes them is not taken at all: a half-read list
    // would lose the user's city.
    const Value& cities = (*parsed)["cities"];
    if (!cities.isArray()) {
        NSLog("The city list has no list of cities; the cities stay as they were");
        return;
    }
    std::vector<std::shared_ptr<City>> list;
    for (const Value& item : *cities.arrayPtr()) {
        const std::string* nick = item["uniqIdent"].stringPtr();
        const std::string* name = item["name"].stringPtr();
        if (!item.isDictionary() || !nick || !name) {
            NSLog("The city list holds a city without a code or a name; the cities stay as they were");
            return;
        }
        auto city = std::make_shared<City>();
        city->setNick(*nick);
        city->setName(*name);
        list.push_back(std::move(city));
    }
    setAllCities(std::move(list));
    if (auto restored = restoredCurrentCity()) setCurrentCity(restored);
    NSNotificationCenter::defaultCenter().postNotificationName(UserCityManagerDidReloadCitiesNotification,
                                                               sharedAs<UserCityManager>());
}
