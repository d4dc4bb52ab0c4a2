#pragma once
// UserCityManager: the list of cities the user chooses a home city from, and the current city. The list is
// read from Library/allCities.json (written by the back-end service after each fetch), or from the copy
// shipped in the bundle while that file cannot be read; the current city is found again in every list read
// by the city code kept in the settings. Readers on any thread see a whole list: the list and the current
// city are swapped under a lock.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "settings/City.h"

// Posted (object: the manager) after every assignment of the current city.
inline constexpr std::string_view UserCityManagerDidChangeCurrentCityNotification =
    "UserCityManagerDidChangeCurrentCityNotification";
// Posted (object: the manager) after every reading of a parsable list.
inline constexpr std::string_view UserCityManagerDidReloadCitiesNotification =
    "UserCityManagerDidReloadCitiesNotification";

class UIViewController;

class UserCityManager : public NSObject {
public:
    static std::shared_ptr<UserCityManager> sharedManager();

    std::vector<std::shared_ptr<City>> allCities() const;
    // Replaces the list and nothing else.
    void setAllCities(std::vector<std::shared_ptr<City>> cities);

    std::shared_ptr<City> currentCity() const;
    // Sets the city, stores its code (none clears it) and the time, and posts the change notification.
    void setCurrentCity(const std::shared_ptr<City>& city);

    // The first city of the list, in list order, for which the predicate holds; an exception thrown by the
    // predicate reaches the caller. Every city is asked, also after a match.
    std::shared_ptr<City> findCity(const std::function<bool(const City&)>& predicate) const;

    // Reads the list file, replaces the list, restores the current city from the stored code and posts the
    // reload notification. A file that cannot be read, parsed, or is not a JSON object changes nothing; a
    // downloaded list that citiesFromDocument refuses gives way to the shipped copy.
    void reloadData();

    // The cities of a list document: its "cities" must be a list of objects, each with the texts "uniqIdent"
    // and "name". Nothing when the document breaks that anywhere: half a list would lose the user's city.
    static std::optional<std::vector<std::shared_ptr<City>>> citiesFromDocument(const Value& document);

    // Presents the city picker (storyboard "Settings", "userCityPicker") over the screen. Options are not read.
    void startUserCityPicking(UIViewController& viewController, const ValueDictionary& options = {});
    // Asked after the user has added a card; the application proposes no city.
    void proposeUserCity(UIViewController& viewController, const ValueDictionary& options = {});

    // The downloaded list file.
    static std::string citiesFilePath();
    static constexpr std::string_view kCitiesFileName = "allCities.json";

    UserCityManager() = default;

private:
    std::shared_ptr<City> restoredCurrentCity() const;
    // The cities of the downloaded file, else of the shipped copy; nothing when the file that was read
    // cannot be parsed as a JSON object or neither list is taken.
    std::optional<std::vector<std::shared_ptr<City>>> fetchCities() const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<City>> allCities_;
    std::shared_ptr<City> currentCity_;
};
