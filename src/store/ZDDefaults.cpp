/*
 * Encodes a settings value into a row's data and decodes it again. Writing goes from value to
 * keyed archive to scrambled bytes, and reading runs the same steps backwards with the same key.
 * The static functions report failures through an error, while property() and setProperty() log
 * them with the row's key and give null or false.
 */
#include "store/ZDDefaults.h"

#include <mutex>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSKeyedArchiver.h"
#include "store/NSData+Obfuscation.h"

namespace {

bool isSecurityKey(const std::string& key) {
    if (key.size() != 32) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

std::optional<std::string> ZDDefaults::securityKey() {
    static std::once_flag once;
    static auto& key = *new std::optional<std::string>;  // never freed: other threads may use it during exit
    // The outcome is settled on the first call, failure included: the message is logged once and
    // later calls give the same answer.
    std::call_once(once, [] {
        auto text = NSBundle::mainBundle()->objectForInfoDictionaryKey(securityKeyInfoKey).asString();
        if (text && isSecurityKey(*text)) key = *text;
        else NSLog("The Info dictionary has no valid {}: settings can be neither written nor read", securityKeyInfoKey);
    });
    return key;
}

std::optional<NSData> ZDDefaults::dataForValue(const Value& value, NSError* error) {
    // No error is set here, so callers can tell a null value from a failure.
    if (value.isNull()) return std::nullopt;
    auto key = securityKey();
    if (!key) {
        if (error) *error = NSError(std::string(errorDomain), MissingSecurityKey, "No settings key");
        return std::nullopt;
    }
    NSError archiveError;
    auto archive = NSKeyedArchiver::archivedDataWithRootObject(value, &archiveError);
    if (!archive) {
        if (error)
            *error = NSError(std::string(errorDomain), NotArchivable, "The value cannot be archived",
                             {{std::string(NSUnderlyingErrorKey), Value(archiveError.description())}});
        return std::nullopt;
    }
    return obfuscate(*archive, *key);
}

Value ZDDefaults::valueForData(const std::optional<NSData>& data, NSError* error) {
    if (!data) return Value();
    auto key = securityKey();
    if (!key) {
        if (error) *error = NSError(std::string(errorDomain), MissingSecurityKey, "No settings key");
        return Value();
    }
    NSError archiveError;
    auto value = NSKeyedUnarchiver::unarchiveObjectWithData(obfuscate(*data, *key), &archiveError);
    if (!value) {
        if (error)
            *error = NSError(std::string(errorDomain), NotDecodable, "The stored value cannot be decoded",
                             {{std::string(NSUnderlyingErrorKey), Value(archiveError.description())}});
        return Value();
    }
    return *value;
}

Value ZDDefaults::property() const {
    NSError error;
    Value result = valueForData(value(), &error);
    // An empty row is null without an error and is not logged.
    if (error.code != 0)
        NSLog("Settings row \"{}\" reads as absent: {}", key().value_or(""), error.localizedDescription());
    return result;
}

bool ZDDefaults::setProperty(const Value& property) {
    NSError error;
    auto data = dataForValue(property, &error);
    // Tests the error, not the data: null also gives no data, yet must go on to clear the row.
    if (error.code != 0) {
        NSLog("Settings row \"{}\" not written: {}", key().value_or(""), error.localizedDescription());
        return false;
    }
    setValue(data);
    return true;
}
