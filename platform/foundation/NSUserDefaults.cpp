#include "foundation/NSUserDefaults.h"

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSKeyedArchiver.h"

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    static NSUserDefaults* d = [] {
        auto& fm = NSFileManager::defaultManager();
        std::string folder = fm.libraryDirectory() + "/Preferences";
        fm.createDirectoryAtPath(folder, true);
        std::string id = NSBundle::mainBundle()->bundleIdentifier();
        if (id.empty() || !NSFileManager::isSafeFileName(id)) id = "defaults";
        return new NSUserDefaults(folder + "/" + id + ".defaults");
    }();
    return *d;
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {}

void NSUserDefaults::load() const {
    if (loaded_) return;
    loaded_ = true;
    auto data = NSFileManager::defaultManager().contentsAtPath(path_);
    if (!data) return;
    NSError error;
    auto v = NSKeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    if (v && v->isDictionary()) values_ = *v->dictionaryPtr();
    else ZDLogError("Defaults file {} unreadable, starting empty: {}", path_, error.localizedDescription());
}

bool NSUserDefaults::save() {
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(values_));
    if (!data) return false;
    NSError error;
    if (!NSFileManager::defaultManager().writeAtomically(path_, *data, &error, 0600)) {
        ZDLogError("Defaults file {} not written: {}", path_, error.localizedDescription());
        return false;
    }
    return true;
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    load();
    auto it = values_.find(key);
    return it == values_.end() ? Value() : it->second;
}

void NSUserDefaults::setObject(const Value& value, std::string_view key) {
    std::lock_guard lock(mutex_);
    load();
    if (value.isNull()) values_.erase(std::string(key));
    else values_[std::string(key)] = value;
    save();
}

void NSUserDefaults::removeObjectForKey(std::string_view key) { setObject(Value(), key); }

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
    return objectForKey(key).asString();
}
bool NSUserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).asBool().value_or(false); }
std::int64_t NSUserDefaults::integerForKey(std::string_view key) const {
    return objectForKey(key).asInteger().value_or(0);
}
double NSUserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).asDouble().value_or(0); }
std::optional<NSData> NSUserDefaults::dataForKey(std::string_view key) const {
    auto v = objectForKey(key);
    if (auto* d = v.dataPtr()) return *d;
    return std::nullopt;
}

ValueDictionary NSUserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    load();
    return values_;
}

bool NSUserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    load();
    return save();
}
