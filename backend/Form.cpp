/*
 * Splits a form-encoded body into decoded names and values, then offers them as text, numbers and
 * Booleans. parse() refuses faults of the body at once, and only after the whole body is in does
 * it hand each JSON rule to readJson(), whose result, a value or a refusal, waits in json_.
 * integer(), number() and boolean() fetch through text(), which turns away missing, empty and
 * overlong fields before they convert.
 */
#include "Form.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Support.h"

namespace backend {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs on a piece already split, so an escaped "&" or "=" stays part of the text. UTF-8 is checked
// on the finished string, as one character may span escapes: "%C3%A9" gives two bytes that are
// valid only together.
std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: "%41" has size 3 and passes with 2 < 3, while
            // "%4" is refused before text[i + 2] is read.
            if (i + 2 >= text.size()) throw badRequest("bad percent escape in form body");
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) throw badRequest("bad percent escape in form body");
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!isValidUtf8(out)) throw badRequest("form body is not UTF-8");
    return out;
}
}  // namespace

Form Form::parse(std::string_view body, const FormRules& rules) {
    Form form;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view piece = body.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        // Only the first "=" separates: "a=b=c" gives "b=c", and "a=" gives an empty value.
        if (eq == std::string_view::npos || eq == 0) throw badRequest("malformed form body");
        std::string name = decode(piece.substr(0, eq));
        std::string value = decode(piece.substr(eq + 1));
        if (name.size() > rules.maxFieldLength) throw unprocessable("a field name is too long");
        if (value.size() > rules.maxFieldLength &&
            std::none_of(rules.json.begin(), rules.json.end(), [&](const JsonFieldRule& rule) { return rule.name == name; }))
            throw unprocessable("field \"" + name + "\" is too long");
        // emplace may have moved from name even when it inserts nothing, so the refusal cannot
        // quote it.
        if (!form.fields_.emplace(std::move(name), std::move(value)).second)
            throw badRequest("field repeated in form body");
        if (form.fields_.size() > rules.maxFields) throw unprocessable("too many fields");
    }
    // Each rule gets an entry, sent or not; names must differ, since a second rule of the same
    // name would find the text already emptied.
    for (const auto& rule : rules.json) {
        form.json_[rule.name] = form.readJson(rule);
        // A large text goes now, not with the form: the form may wait for the data a long while.
        if (auto text = form.fields_.find(rule.name); text != form.fields_.end()) std::string().swap(text->second);
    }
    return form;
}

// Its own refusals are caught here too, so that a bad JSON field does not stop parse(); exceptions
// other than the three kinds below pass through.
PendingJson Form::readJson(const JsonFieldRule& rule) const {
    PendingJson read;
    try {
        // Read where it is: the text of a card list may be megabytes.
        auto field = fields_.find(rule.name);
        if (field == fields_.end() || field->second.empty()) {
            if (rule.required) throw unprocessable("missing field \"" + rule.name + "\"");
            return read;
        }
        if (field->second.size() > rule.maxLength) throw unprocessable("field \"" + rule.name + "\" is too long");
        const JsonShape shape{rule.maxValues, rule.top, rule.elements, rule.maxElements};
        read.value = std::make_shared<const nlohmann::json>(parseClientJson(field->second, shape));
    } catch (const HttpError& e) {
        read.refusal = e;
    } catch (const nlohmann::json::exception&) {
        read.refusal = unprocessable("\"" + rule.name + "\" is not JSON");
    } catch (const JsonOutOfShape& e) {
        using Reason = JsonOutOfShape::Reason;
        switch (e.reason()) {
            case Reason::TooManyValues:
                read.refusal = unprocessable("\"" + rule.name + "\" holds too many values");
                break;
            case Reason::WrongTop: read.refusal = unprocessable(rule.wrongTop); break;
            case Reason::WrongElement:
                read.refusal =
                    unprocessable(rule.name + "[" + std::to_string(e.element()) + "] " + rule.wrongElement);
                break;
            case Reason::TooManyElements: read.refusal = unprocessable(rule.tooManyElements); break;
        }
    }
    return read;
}

const nlohmann::json* Form::jsonField(const std::string& name) const {
    auto it = json_.find(name);
    // A name that no rule listed is a mistake in the calling code, hence no HttpError.
    if (it == json_.end()) throw std::logic_error("\"" + name + "\" is no JSON field of the call's form");
    return it->second.get();
}

std::string Form::text(const std::string& name, std::size_t maxLength) const {
    auto it = fields_.find(name);
    if (it == fields_.end() || it->second.empty()) throw unprocessable("missing field \"" + name + "\"");
    if (it->second.size() > maxLength) throw unprocessable("field \"" + name + "\" is too long");
    return it->second;
}

std::optional<std::string> Form::optionalText(const std::string& name, std::size_t maxLength) const {
    auto it = fields_.find(name);
    if (it == fields_.end()) return std::nullopt;
    if (it->second.size() > maxLength) throw unprocessable("field \"" + name + "\" is too long");
    return it->second;
}

std::int64_t Form::integer(const std::string& name, std::int64_t min, std::int64_t max) const {
    std::string value = text(name, 32);
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // strtoll would skip leading blanks and stop at a stray character, so the text is checked
    // first and needs no end pointer.
    if (!isDigits(digits)) throw unprocessable("field \"" + name + "\" must be an integer");
    errno = 0;
    long long parsed = std::strtoll(value.c_str(), nullptr, 10);
    // Past its range strtoll answers the nearest limit, which could equal max; only errno tells
    // the two apart, and it must be cleared first.
    if (errno == ERANGE || parsed < min || parsed > max)
        throw unprocessable("field \"" + name + "\" is out of range");
    return parsed;
}

double Form::number(const std::string& name) const {
    std::string value = text(name, 64);
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(value.c_str(), &end);
    // The end must be that of the whole text, which refuses "1.5x"; "inf" and "nan" do read to the
    // end and are caught by isfinite.
    if (end != value.c_str() + value.size() || errno == ERANGE || !std::isfinite(parsed))
        throw unprocessable("field \"" + name + "\" must be a number");
    return parsed;
}

std::optional<double> Form::optionalNumber(const std::string& name) const {
    // A field sent empty counts as present, so number() refuses it.
    if (!has(name)) return std::nullopt;
    return number(name);
}

bool Form::boolean(const std::string& name) const {
    std::string value = text(name, 8);
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    throw unprocessable("field \"" + name + "\" must be 1 or 0");
}

}  // namespace backend
