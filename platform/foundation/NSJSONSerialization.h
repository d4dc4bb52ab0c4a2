#pragma once
// JSON to Value and back. Integers stay integers, reals become doubles, true/false become bools.
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/Value.h"

namespace NSJSONSerialization {
// Arrays and objects nested deeper than this are refused like text that is not JSON.
inline constexpr int kMaximumNesting = 256;
// nullopt (and the error, in NSCocoaErrorDomain 3840) for text that is not JSON, or nested too deeply.
std::optional<Value> JSONObjectWithData(std::string_view data, NSError* error = nullptr);
inline std::optional<Value> JSONObjectWithData(const NSData& data, NSError* error = nullptr) {
    return JSONObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}
// nullopt for values JSON cannot hold (data, dates, objects, non-finite numbers).
std::optional<std::string> dataWithJSONObject(const Value& value, bool prettyPrinted = false,
                                              NSError* error = nullptr);
}  // namespace NSJSONSerialization
