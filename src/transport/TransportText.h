#pragma once
// Text helpers of the transport: splitting and stripping texts, lenient base64, UTF-8 checks and the masking of
// secrets in failure logs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Value.h"

namespace transport {

// Base64, skipping every character outside the alphabet (line breaks, blanks); nullopt for a broken tail.
std::optional<NSData> decodeBase64Lenient(std::string_view text);

bool isValidUTF8(std::string_view bytes);
// The first `units` UTF-16 code units of valid UTF-8 text (a surrogate pair is never split).
std::string prefixUTF16Units(std::string_view text, std::size_t units);
// A body as failure logs show it: "none" when absent or not UTF-8, else its first 256 characters.
std::string logBodyText(const std::optional<NSData>& body);

// Secrets never reach a log: the listed fields and the Authorization header are replaced by a fixed word, also
// inside texts that hold JSON.
inline constexpr std::string_view kMasked = "<masked>";
bool isSecretField(std::string_view name);
Value maskedValue(const Value& value);
ValueDictionary maskedParameters(const ValueDictionary& parameters);
// A JSON body with its secret members masked; nullopt for other bodies. Masking reads the whole body and
// writes it again, for the 256 characters a log shows: a JSON body longer than this is told by its length.
inline constexpr std::size_t kMostMaskedBytes = 64 * 1024;
std::optional<NSData> maskedJSONBody(const std::optional<NSData>& body);

}  // namespace transport
