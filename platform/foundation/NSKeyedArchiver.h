#pragma once
// Keyed archiving of Values: a self-describing binary form that gives back exactly what went in (bool,
// integer and double apart). Objects take part when they implement NSCoding and their class is registered.
// Damaged bytes are reported as an error (NSCocoaErrorDomain 4864), never read past their end.
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
}  // namespace NSKeyedArchiver

namespace NSKeyedUnarchiver {
std::optional<Value> unarchiveObjectWithData(const NSData& data, NSError* error = nullptr);
}
