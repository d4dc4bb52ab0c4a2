#pragma once
// NSUserDefaults: the platform's own defaults store, a Value dictionary kept as a keyed archive in
// Library/Preferences/<bundle identifier>.defaults, written atomically with mode 0600. The file is read once;
// each value stays in its encoded bytes until it is asked for, so a large value nobody reads (a queue kept for
// later) costs neither its decoding nor its encoding when other keys are read and written.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Value.h"

class NSUserDefaults {
public:
    static NSUserDefaults& standardUserDefaults();
    explicit NSUserDefaults(std::string path);

    Value objectForKey(std::string_view key) const;
    void setObject(const Value& value, std::string_view key);  // a null value removes the key
    void removeObjectForKey(std::string_view key);

    std::optional<std::string> stringForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<NSData> dataForKey(std::string_view key) const;
    void setBool(bool v, std::string_view key) { setObject(Value(v), key); }
    void setInteger(std::int64_t v, std::string_view key) { setObject(Value(v), key); }
    void setDouble(double v, std::string_view key) { setObject(Value(v), key); }

    ValueDictionary dictionaryRepresentation() const;
    // Writes now; answers whether the file was written. Every change is also written as it is made.
    bool synchronize();
    const std::string& path() const { return path_; }

private:
    // A value read from the file is kept as its encoded bytes only; a value set here keeps the value itself as
    // well (handed back as it was given), and no bytes when it cannot be archived (then it lives in memory only).
    struct Member {
        std::shared_ptr<const NSData> encoded;
        std::shared_ptr<const Value> value;
    };
    void load() const;
    bool save();
    static Value decoded(const Member& member, std::string_view key);

    std::string path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable std::map<std::string, Member, std::less<>> values_;
};
