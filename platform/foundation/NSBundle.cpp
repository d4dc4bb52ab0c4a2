/*
 * Finds resources, localized strings and info values in a folder on disk that serves as the
 * application's bundle. The main bundle is made at first use and shared through a pointer guarded
 * by a mutex. Info.json is parsed at the first access and then kept in memory under a separate
 * mutex. Resource lookups check the parts of the name before joining them to a path, and then
 * check that the result lies inside the bundle. String lookups build on the resource lookup.
 */
#include "foundation/NSBundle.h"

#include <cstdlib>

#include "foundation/NSFileManager.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSStringsTable.h"

#ifndef ZD_DEFAULT_BUNDLE_DIR
// A relative path, so without a build setting the folder is looked for in the working directory.
#define ZD_DEFAULT_BUNDLE_DIR "bundle"
#endif

namespace {

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<NSBundle>& mainStorage() {
    static auto* b = new std::shared_ptr<NSBundle>;  // never freed: worker threads may outlive exit
    return *b;
}

// Accepts a single path component. An empty string passes, so callers that need a name test for
// that themselves.
bool safePart(std::string_view s) {
    return s.find('/') == std::string_view::npos && s != ".." && s != "." && s.find('\0') == std::string_view::npos;
}

// Accepts a relative path such as "images/icons". "images/../x" is refused at its second
// component, and an empty string means the bundle's top folder.
bool safeSubdirectory(std::string_view s) {
    if (s.empty()) return true;
    if (s.front() == '/' || s.find('\0') != std::string_view::npos) return false;
    std::size_t i = 0;
    // The last component sets next to the size, so i becomes size + 1 and ends the loop. With a
    // trailing slash, i equals the size once more and the empty rest passes.
    while (i <= s.size()) {
        auto next = s.find('/', i);
        if (next == std::string_view::npos) next = s.size();
        auto comp = s.substr(i, next - i);
        if (comp == ".." || comp == ".") return false;
        i = next + 1;
    }
    return true;
}

}  // namespace

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    std::lock_guard lock(mainMutex());
    auto& b = mainStorage();
    if (!b) {
        const char* env = std::getenv("ZENDAROX_BUNDLE");
        // An empty variable counts as unset. The folder is not checked here, so a wrong path shows
        // only later, as lookups that find nothing.
        b = std::make_shared<NSBundle>(env && *env ? env : ZD_DEFAULT_BUNDLE_DIR);
    }
    return b;
}

void NSBundle::setMainBundlePath(std::string path) {
    std::lock_guard lock(mainMutex());
    // Callers that hold the former bundle keep it alive and go on using it; values set in its info
    // dictionary are not carried over.
    mainStorage() = std::make_shared<NSBundle>(std::move(path));
}

std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    bool dir = false;
    if (!NSFileManager::defaultManager().fileExistsAtPath(path, &dir) || !dir) return nullptr;
    return std::make_shared<NSBundle>(path);
}

// Trailing slashes go, because paths are built by adding "/" and a name: "/app/bundle//" becomes
// "/app/bundle", while "/" stays.
NSBundle::NSBundle(std::string path) : path_(std::move(path)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
}

// The caller must hold infoMutex_, as the first call fills info_. A missing file or one that holds
// no dictionary is remembered as an empty dictionary, so the file is not read again.
const Value& NSBundle::loadedInfo() const {
    if (!info_) {
        auto text = NSFileManager::defaultManager().stringContentsAtPath(path_ + "/Info.json");
        std::optional<Value> v;
        if (text) v = NSJSONSerialization::JSONObjectWithData(*text);
        info_ = (v && v->isDictionary()) ? *v : Value(ValueDictionary{});
    }
    return *info_;
}

Value NSBundle::infoDictionary() const {
    std::lock_guard lock(infoMutex_);
    return loadedInfo();
}

// One value, not a copy of the whole dictionary: every request to the back end reads its address here.
Value NSBundle::objectForInfoDictionaryKey(std::string_view key) const {
    std::lock_guard lock(infoMutex_);
    return loadedInfo()[key];
}

void NSBundle::setInfoDictionaryValue(std::string_view key, Value value) {
    std::lock_guard lock(infoMutex_);
    // Loads the file first, so the new value joins its entries and info_ is set before it is
    // dereferenced below. The change stays in memory; Info.json is not written.
    loadedInfo();
    (*info_->dictionaryPtr())[std::string(key)] = std::move(value);
}

std::string NSBundle::bundleIdentifier() const {
    return objectForInfoDictionaryKey("CFBundleIdentifier").asString().value_or("");
}

std::string NSBundle::developmentLocalization() const {
    return objectForInfoDictionaryKey("CFBundleDevelopmentRegion").asString().value_or("en");
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name, std::string_view ext,
                                                     std::string_view subdirectory) const {
    if (name.empty() || !safePart(name) || !safePart(ext) || !safeSubdirectory(subdirectory)) return std::nullopt;
    std::string file(name);
    if (!ext.empty()) {
        // The extension may come with or without its dot: "logo" with "png" or ".png" gives
        // "logo.png".
        std::string_view e = ext.front() == '.' ? ext.substr(1) : ext;
        if (e.empty()) return std::nullopt;
        file += ".";
        file += e;
    }
    std::string folder = path_;
    if (!subdirectory.empty()) folder += "/" + std::string(subdirectory);
    std::string p = folder + "/" + file;
    bool dir = false;
    if (!NSFileManager::defaultManager().fileExistsAtPath(p, &dir)) return std::nullopt;
    // A symbolic link inside the bundle must not lead out of it.
    if (!NSFileManager::isPathInside(p, path_)) return std::nullopt;
    return p;
}

std::optional<std::string> NSBundle::pathForResource(std::string_view name, std::string_view ext,
                                                     std::string_view subdirectory,
                                                     std::string_view localization) const {
    if (localization.empty()) return pathForResource(name, ext, subdirectory);
    if (!safePart(localization)) return std::nullopt;
    // Language "de" in subdirectory "help" becomes "help/de.lproj". There is no fallback to
    // another language or to the unlocalized folder.
    std::string sub = std::string(localization) + ".lproj";
    if (!subdirectory.empty()) sub = std::string(subdirectory) + "/" + sub;
    return pathForResource(name, ext, sub);
}

std::vector<std::string> NSBundle::localizations() const {
    std::vector<std::string> out;
    for (auto& name : NSFileManager::defaultManager().contentsOfDirectoryAtPath(path_)) {
        const std::string suffix = ".lproj";
        // "de.lproj" yields "de". The strict size test skips an entry named just ".lproj", which
        // would yield an empty language.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(name.substr(0, name.size() - suffix.size()));
    }
    return out;
}

// The result is a bundle rooted in the .lproj folder, so its string lookups read that language's
// tables. It is nullptr when the folder does not exist.
std::shared_ptr<NSBundle> NSBundle::localizedBundle(std::string_view language) const {
    if (language.empty() || !safePart(language)) return nullptr;
    return bundleWithPath(path_ + "/" + std::string(language) + ".lproj");
}

std::string NSBundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) const {
    if (auto path = pathForResource(table.empty() ? std::string_view("Localizable") : table, "strings")) {
        if (auto entries = NSStringsTableAtPath(*path)) {
            if (auto it = entries->find(key); it != entries->end()) return it->second;
        }
    }
    // Reached when the table or the key is missing; an entry found with empty text is returned as
    // it is. The given value comes first, then the key itself.
    return std::string(value.empty() ? key : value);
}
