#pragma once
// NSBundle: a folder of resources with an Info dictionary (Info.json) and <lang>.lproj sub-bundles.
// Resources are looked up inside the bundle only: names with "/" or ".." are refused.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"

class NSBundle : public NSObject {
public:
    // The application bundle: ZENDAROX_BUNDLE, else the folder the build assembled.
    static std::shared_ptr<NSBundle> mainBundle();
    static void setMainBundlePath(std::string path);
    // nullptr when the folder does not exist.
    static std::shared_ptr<NSBundle> bundleWithPath(const std::string& path);

    explicit NSBundle(std::string path);

    const std::string& bundlePath() const { return path_; }
    Value infoDictionary() const;
    Value objectForInfoDictionaryKey(std::string_view key) const;
    std::string bundleIdentifier() const;

    // The path of "<name>.<ext>" (or of name alone when ext is empty) in the bundle, or in a sub-folder of
    // it; nullopt when it is missing or a part climbs out.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view ext,
                                               std::string_view subdirectory = {}) const;
    // The same inside "<localization>.lproj".
    std::optional<std::string> pathForResource(std::string_view name, std::string_view ext,
                                               std::string_view subdirectory, std::string_view localization) const;
    // Languages for which a "<lang>.lproj" folder exists, sorted.
    std::vector<std::string> localizations() const;
    // The sub-bundle "<lang>.lproj", or nullptr.
    std::shared_ptr<NSBundle> localizedBundle(std::string_view language) const;
    std::string developmentLocalization() const;

    // The text of the key in the string table "<table>.strings" of this bundle's own folder ("Localizable"
    // when table is empty): when the table or the key is missing, `value` when it is not empty, else the key.
    // A malformed table counts as missing (and is logged once).
    std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                      std::string_view table = {}) const;

    // Replaces the Info dictionary in memory (tests point the application elsewhere).
    void setInfoDictionaryValue(std::string_view key, Value value);

private:
    std::string path_;
    const Value& loadedInfo() const;  // with infoMutex_ held
    mutable std::mutex infoMutex_;
    mutable std::optional<Value> info_;
};
