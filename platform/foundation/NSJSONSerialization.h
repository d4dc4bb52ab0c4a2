#pragma once
// JSON to Value and back. Integers stay integers, reals become doubles, true/false become bools.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/Value.h"

namespace NSJSONSerialization {
// Arrays and objects nested deeper than this are refused like text that is not JSON.
inline constexpr int kMaximumNesting = 256;
// What the values read from one text may take in memory, as the reader counts them while it builds them
// (each value in its list, each member with its name, the bytes of each text). Text of many small values
// takes up to 85 times its size at its peak ("[0,0,…]"); the largest the application reads, a full wallet's
// card list with long texts (7 MB), about 20 MB.
inline constexpr std::size_t kMostValueBytes = std::size_t(64) << 20;
// nullopt (and the error, in NSCocoaErrorDomain 3840) for text that is not JSON, nested too deeply, or whose
// values pass kMostValueBytes.
std::optional<Value> JSONObjectWithData(std::string_view data, NSError* error = nullptr);
inline std::optional<Value> JSONObjectWithData(const NSData& data, NSError* error = nullptr) {
    return JSONObjectWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}
// nullopt for values JSON cannot hold (data, dates, objects, non-finite numbers).
std::optional<std::string> dataWithJSONObject(const Value& value, bool prettyPrinted = false,
                                              NSError* error = nullptr);
}  // namespace NSJSONSerialization
