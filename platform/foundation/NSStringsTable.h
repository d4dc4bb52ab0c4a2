#pragma once
// String tables: files of `"key" = "value";` entries in UTF-8, as the application's <lang>.lproj folders hold
// them. The reader is strict: only quoted keys and values, the escapes \" \\ \n \t \r \0 \' and \uXXXX
// (\UXXXX too; a pair of surrogates gives one character), comments in /* */ and after //, and an optional
// byte-order mark. Anything else (a missing ";", an unknown escape, a key given twice, bytes that are not
// UTF-8) makes the whole file unreadable.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSError.h"

using NSStringsTable = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view NSStringsTableErrorDomain = "NSStringsTableErrorDomain";
// The file could not be read.
inline constexpr long NSStringsTableReadError = 1;
// The text is not a string table; the description names the line.
inline constexpr long NSStringsTableFormatError = 2;

// The entries of a table text; nullopt with the reason in *error when the text is malformed.
std::optional<NSStringsTable> NSStringsTableParse(std::string_view text, NSError* error = nullptr);

// The table of a file, read once and kept until the file changes (its size or modification time). A file
// that is missing gives null; one that cannot be read or parsed gives null and is logged once.
std::shared_ptr<const NSStringsTable> NSStringsTableAtPath(const std::string& path);
