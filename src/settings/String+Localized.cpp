#include "settings/String+Localized.h"

#include "foundation/NSBundle.h"
#include "settings/UserLocaleManager.h"

std::string localized(std::string_view key, std::string_view table) {
    auto manager = UserLocaleManager::sharedManager();
    auto bundle = NSBundle::mainBundle();
    // The folder of the language serves the whole look-up: a key it lacks is not looked for elsewhere.
    for (const auto& language : {manager->currentLocale()->languageCode(), manager->nativeRegion()}) {
        if (auto folder = bundle->localizedBundle(language))
            return folder->localizedStringForKey(key, {}, table.empty() ? std::string_view("Localizable") : table);
    }
    return "";
}
