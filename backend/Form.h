#pragma once
// The fields of a form-encoded body, read with the checks every call applies: a missing or malformed field
// is a 422 with the field's name, a body that is not form encoding at all is a 400.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

class Form {
public:
    Form() = default;
    // Parses "a=1&b=x%20y" (percent escapes in either case, "+" as a blank). Throws HttpError 400 for a bad
    // escape, a piece without "=", a repeated name or text that is not UTF-8.
    static Form parse(std::string_view body);

    bool has(const std::string& name) const { return fields_.count(name) != 0; }
    const std::map<std::string, std::string>& fields() const { return fields_; }

    // A non-empty text of at most maxLength bytes.
    std::string text(const std::string& name, std::size_t maxLength = 4096) const;
    // Absent gives no value; present (empty allowed) must be at most maxLength bytes.
    std::optional<std::string> optionalText(const std::string& name, std::size_t maxLength = 4096) const;
    std::int64_t integer(const std::string& name, std::int64_t min, std::int64_t max) const;
    double number(const std::string& name) const;
    std::optional<double> optionalNumber(const std::string& name) const;
    // "1"/"0" as the application writes Booleans, and "true"/"false".
    bool boolean(const std::string& name) const;

private:
    std::map<std::string, std::string> fields_;
};

}  // namespace backend
