#pragma once
// ZDDefaults, entity "Defaults": one settings row. `value` holds the setting as a keyed archive scrambled
// with the settings key (the Info dictionary's "ZDSettingsSecurityKey", 32 upper-case hexadecimal digits
// whose character codes are the key bytes).
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "store/ManagedObjectAccessors.h"

class ZDDefaults : public NSManagedObject {
public:
    static constexpr std::string_view entityName = "Defaults";
    static constexpr std::string_view securityKeyInfoKey = "ZDSettingsSecurityKey";
    // Errors of encoding and decoding a row's value.
    static constexpr std::string_view errorDomain = "ZDDefaultsErrorDomain";
    enum ErrorCode : long { MissingSecurityKey = 1, NotArchivable = 2, NotDecodable = 3 };

    ZD_STRING_ATTRIBUTE(key, setKey, "key")
    ZD_DATA_ATTRIBUTE(value, setValue, "value")
    ZD_BOOL_ATTRIBUTE(synchronized, setSynchronized, "synchronized")
    using NSManagedObject::setValue;

    // The decoded value; null when there is none or it cannot be decoded (logged with the row's key).
    Value property() const;
    // Stores the encoded value (no value for null). Answers false, leaving the row as it was, when the
    // value cannot be encoded.
    bool setProperty(const Value& property);

    // The settings key, read once from the Info dictionary; nothing (logged) when it is missing or is not
    // 32 upper-case hexadecimal digits, and then no value is written or read.
    static std::optional<std::string> securityKey();

    // Nothing for null; otherwise the scrambled keyed archive, or nothing with `error` set when the value
    // cannot be archived or there is no key.
    static std::optional<NSData> dataForValue(const Value& value, NSError* error = nullptr);
    // Null for nothing; otherwise the unscrambled archive's root, or null with `error` set.
    static Value valueForData(const std::optional<NSData>& data, NSError* error = nullptr);
};
