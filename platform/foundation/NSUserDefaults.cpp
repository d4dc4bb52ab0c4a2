/*
 * Keeps a map from keys to members in step with one file. The first access reads the file without
 * decoding its values; a getter copies the member under the mutex and decodes the copy after
 * releasing it. A change encodes the new value before taking the mutex, then updates the map and
 * rewrites the whole file while holding it. load and save take no lock themselves, so their
 * callers must hold mutex_.
 */
#include "foundation/NSUserDefaults.h"

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSKeyedArchiver.h"

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
    // Built once, on the first call, and never deleted, so the reference stays valid while other
    // static objects are destroyed at exit.
    static NSUserDefaults* d = [] {
        auto& fm = NSFileManager::defaultManager();
        std::string folder = fm.libraryDirectory() + "/Preferences";
        fm.createDirectoryAtPath(folder, true);
        std::string id = NSBundle::mainBundle()->bundleIdentifier();
        // The identifier becomes part of a file name, so an empty or unsuitable one gives way to a
        // fixed name.
        if (id.empty() || !NSFileManager::isSafeFileName(id)) id = "defaults";
        return new NSUserDefaults(folder + "/" + id + ".defaults");
    }();
    return *d;
}

NSUserDefaults::NSUserDefaults(std::string path) : path_(std::move(path)) {}

void NSUserDefaults::load() const {
    if (loaded_) return;
    // Set before the read, so a missing or unreadable file is not tried again on every access; the
    // store then simply starts empty.
    loaded_ = true;
    auto data = NSFileManager::defaultManager().contentsAtPath(path_);
    if (!data) return;
    NSError error;
    auto members = NSKeyedUnarchiver::encodedMembersWithData(*data, &error);
    if (!members) {
        ZDLogError("Defaults file {} unreadable, starting empty: {}", path_, error.localizedDescription());
        return;
    }
    for (auto& [key, encoded] : *members)
        values_[std::move(key)] = Member{std::make_shared<const NSData>(std::move(encoded)), nullptr};
}

// Prefers the value kept in memory and decodes the bytes only without one. The result is not
// stored back, so a member that came from the file is decoded anew at each read.
Value NSUserDefaults::decoded(const Member& member, std::string_view key) {
    if (member.value) return *member.value;
    if (!member.encoded) return Value();
    NSError error;
    auto value = NSKeyedUnarchiver::decodedValue(*member.encoded, &error);
    if (value) return std::move(*value);
    // The file was checked when it was read; only an object whose class cannot rebuild it comes here.
    ZDLogError("Defaults value {} unreadable, read as absent: {}", key, error.localizedDescription());
    return Value();
}

bool NSUserDefaults::save() {
    // These views and pointers borrow from values_, which is why the mutex must stay held until
    // the archive is built.
    std::vector<std::pair<std::string_view, const NSData*>> members;
    members.reserve(values_.size());
    for (auto& [key, member] : values_) {
        if (!member.encoded) return false;  // a value that cannot be archived: the file keeps its last form
        members.emplace_back(key, member.encoded.get());
    }
    auto data = NSKeyedArchiver::archivedDataWithEncodedMembers(members);
    NSError error;
    if (!NSFileManager::defaultManager().writeAtomically(path_, data, &error, 0600)) {
        ZDLogError("Defaults file {} not written: {}", path_, error.localizedDescription());
        return false;
    }
    return true;
}

Value NSUserDefaults::objectForKey(std::string_view key) const {
    // Copying a member copies two shared pointers, not the data, and keeps both alive if another
    // thread replaces or removes the key meanwhile.
    Member member;
    {
        std::lock_guard lock(mutex_);
        load();
        auto it = values_.find(key);
        if (it == values_.end()) return Value();
        member = it->second;
    }
    // Decoded outside the lock: a large value read on one thread does not hold up the others.
    return decoded(member, key);
}

void NSUserDefaults::setObject(const Value& value, std::string_view key) {
    Member member;
    if (!value.isNull()) {
        if (auto encoded = NSKeyedArchiver::encodedValue(value)) member.encoded = std::make_shared<const NSData>(std::move(*encoded));
        member.value = std::make_shared<const Value>(value);
    }
    std::lock_guard lock(mutex_);
    load();
    if (value.isNull()) {
        auto it = values_.find(key);
        // Removing a key that is not there leaves the file unwritten.
        if (it == values_.end()) return;
        values_.erase(it);
    } else {
        auto it = values_.find(key);
        if (it != values_.end()) {
            // The same bytes again change nothing on disk.
            bool same = it->second.encoded && member.encoded && *it->second.encoded == *member.encoded;
            // The comparison has to come before this move, which empties member. The entry is
            // replaced even for equal bytes, so one read from the file gains its ready value and
            // later reads skip the decoding.
            it->second = std::move(member);
            if (same) return;
        } else {
            values_.emplace(std::string(key), std::move(member));
        }
    }
    save();
}

void NSUserDefaults::removeObjectForKey(std::string_view key) { setObject(Value(), key); }

std::optional<std::string> NSUserDefaults::stringForKey(std::string_view key) const {
    return objectForKey(key).asString();
}
// An absent key and a value that does not convert both read as false; the integer and double
// getters answer 0 in the same way.
bool NSUserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).asBool().value_or(false); }
std::int64_t NSUserDefaults::integerForKey(std::string_view key) const {
    return objectForKey(key).asInteger().value_or(0);
}
double NSUserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).asDouble().value_or(0); }
std::optional<NSData> NSUserDefaults::dataForKey(std::string_view key) const {
    auto v = objectForKey(key);
    // The pointer leads into v, so the data is copied out before v goes away.
    if (auto* d = v.dataPtr()) return *d;
    return std::nullopt;
}

ValueDictionary NSUserDefaults::dictionaryRepresentation() const {
    std::map<std::string, Member, std::less<>> members;
    {
        std::lock_guard lock(mutex_);
        load();
        members = values_;
    }
    ValueDictionary out;
    for (auto& [key, member] : members) {
        Value value = decoded(member, key);
        // A member that fails to decode comes back null and is left out of the result.
        if (!value.isNull()) out.emplace(key, std::move(value));
    }
    return out;
}

bool NSUserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    load();
    return save();
}
