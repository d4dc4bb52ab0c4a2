#pragma once
// Keyed archiving of Values: a self-describing binary form that gives back exactly what went in (bool,
// integer and double apart). Objects take part when they implement NSCoding and their class is registered.
// Damaged bytes are reported as an error (NSCocoaErrorDomain 4864), never read past their end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/NSError.h"
#include "foundation/Value.h"

class NSObject;

class NSCoding {
public:
    virtual ~NSCoding() = default;
    virtual std::string archiveClassName() const = 0;
    virtual ValueDictionary encodeWithCoder() const = 0;
};

namespace NSKeyedArchiver {
std::optional<NSData> archivedDataWithRootObject(const Value& root, NSError* error = nullptr);
using Decoder = std::function<std::shared_ptr<NSObject>(const ValueDictionary&)>;
// Makes objects of a class readable from archives.
void registerClass(const std::string& className, Decoder decoder);

// A dictionary archive member by member, for stores that decode a value only when it is asked for: one value's
// encoded bytes, and an archive assembled from such bytes (the same form archivedDataWithRootObject writes for
// a dictionary with these members, in the order given).
std::optional<NSData> encodedValue(const Value& value, NSError* error = nullptr);
NSData archivedDataWithEncodedMembers(const std::vector<std::pair<std::string_view, const NSData*>>& members);
}  // namespace NSKeyedArchiver

namespace NSKeyedUnarchiver {
std::optional<Value> unarchiveObjectWithData(const NSData& data, NSError* error = nullptr);
// The members of an archive whose root is a dictionary, each as its encoded bytes: the whole archive is checked
// (frame, structure, known classes) as unarchiveObjectWithData checks it, but no value is built.
std::optional<std::vector<std::pair<std::string, NSData>>> encodedMembersWithData(const NSData& data,
                                                                                  NSError* error = nullptr);
// One value from its encoded bytes.
std::optional<Value> decodedValue(const NSData& encoded, NSError* error = nullptr);
}
