#pragma once
// The fields of a form-encoded body, read with the checks every call applies: a missing or malformed field
// is a 422 with the field's name, a body that is not form encoding at all is a 400.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Support.h"

namespace backend {

// A field of a form that holds JSON, read with the form.
struct JsonFieldRule {
    std::string name;
    std::size_t maxLength = 4096;  // of its text
    // Whether it must be sent; one that need not be reads as nothing when it is absent or empty.
    bool required = true;
    // The elements a list at its top may hold, counted while it is read, and the refusal (422) past them.
    std::size_t maxElements = kUnlimited;
    std::string tooManyElements = {};
    // Every value it may start, at any depth: what the field can hold, so that its whole value is bounded
    // while it is read, however it nests (422 "... holds too many values" past it).
    std::size_t maxValues = kUnlimited;
    // What its top value and each element of a list at its top must be, refused (422) at their start: the
    // refusal of a top value of another kind, and what follows "name[i] " in that of an element.
    JsonShape::Kind top = JsonShape::Kind::Any;
    std::string wrongTop = {};
    JsonShape::Kind elements = JsonShape::Kind::Any;
    std::string wrongElement = {};
};

// What a call's form may hold, checked while it is read.
struct FormRules {
    std::size_t maxFields = kUnlimited;  // more fields: 422 "too many fields"
    std::vector<JsonFieldRule> json;
    // The bytes of each name and of each value but the JSON fields' (which have their own), decoded; a longer
    // one: 422 "field ... is too long".
    std::size_t maxFieldLength = kUnlimited;
    // The body, as sent; a larger one: 413. None: the largest form any call takes.
    std::size_t maxBody = kUnlimited;
};

class Form {
public:
    Form() = default;
    // Parses "a=1&b=x%20y" (percent escapes in either case, "+" as a blank), and then the JSON fields the rules
    // name. Throws HttpError 400 for a bad escape, a piece without "=", a repeated name or text that is not
    // UTF-8, 422 for more fields than the rules allow or a field longer than they allow. What is wrong with a
    // JSON field is kept for jsonField(). The text of a JSON field is not kept once it is read (it reads as
    // empty): its value, or its refusal, stands for it.
    static Form parse(std::string_view body, const FormRules& rules = {});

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
    // A JSON field of the rules, as read: null for one not required that was not sent. Throws HttpError 422
    // for one required and missing, too long, not JSON (or nested too deeply), or a list that is too long.
    const nlohmann::json* jsonField(const std::string& name) const;

private:
    PendingJson readJson(const JsonFieldRule& rule) const;

    std::map<std::string, std::string> fields_;
    std::map<std::string, PendingJson> json_;
};

}  // namespace backend
