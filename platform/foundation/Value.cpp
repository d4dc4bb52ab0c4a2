/*
 * Reads, compares and prints what a Value holds. The converting accessors try each kind they can
 * convert through the exact pointer accessors, and answer nullopt when none fits. Lookups return
 * references, and a miss leads to one shared null Value, so a chain such as v["a"]["b"] needs no
 * check between its steps. Printing walks nested arrays and dictionaries recursively and appends
 * to a single string.
 */
#include "foundation/Value.h"

#include <cmath>
#include <cstdio>

#include "foundation/NSObject.h"

Value::Value(std::shared_ptr<NSObject> o) {
    // A null pointer leaves the variant at its first alternative, so the value is Null rather than
    // an Object. The printing code dereferences an Object's pointer without a check and depends on
    // this.
    if (o) v_ = std::move(o);
}

std::shared_ptr<NSObject> Value::object() const {
    if (auto* p = std::get_if<std::shared_ptr<NSObject>>(&v_)) return *p;
    return nullptr;
}

std::optional<bool> Value::asBool() const {
    if (auto* b = boolPtr()) return *b;
    if (auto* i = integerPtr()) return *i != 0;
    // NaN compares unequal to 0.0 and so reads as true.
    if (auto* d = doublePtr()) return *d != 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
    if (auto* i = integerPtr()) return *i;
    if (auto* b = boolPtr()) return *b ? 1 : 0;
    if (auto* d = doublePtr()) {
        // Casting a double outside the int64 range is undefined, so it is refused first. The limit
        // is 2^63: that value itself is one too large, hence >=, while -2^63 is exactly the
        // smallest int64 and passes, hence <.
        if (!std::isfinite(*d) || *d >= 9.2233720368547758e18 || *d < -9.2233720368547758e18) return std::nullopt;
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (auto* d = doublePtr()) return *d;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (auto* i = integerPtr()) return static_cast<double>(*i);
    if (auto* b = boolPtr()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    if (auto* s = stringPtr()) return *s;
    return std::nullopt;
}

std::optional<NSDate> Value::asDate() const {
    if (auto* d = datePtr()) return *d;
    return std::nullopt;
}

const Value& Value::null() {
    // Created on first use and kept until the program ends, so references returned for a miss stay
    // valid.
    static const Value n;
    return n;
}

const Value& Value::operator[](std::string_view key) const {
    if (auto* d = dictionaryPtr()) {
        // The map's std::less<> comparator lets find take the string_view directly, without
        // building a std::string.
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return null();
}

const Value& Value::operator[](std::size_t index) const {
    if (auto* a = arrayPtr()) {
        // The check also covers an empty array. The reference returned points into this value, so
        // it lasts only until the array is changed or destroyed.
        if (index < a->size()) return (*a)[index];
    }
    return null();
}

std::size_t Value::size() const {
    if (auto* a = arrayPtr()) return a->size();
    if (auto* d = dictionaryPtr()) return d->size();
    return 0;
}

bool Value::operator==(const Value& other) const {
    // Kinds are not converted for comparison: Value(1), Value(1.0) and Value(true) all differ from
    // each other.
    if (v_.index() != other.v_.index()) return false;
    if (isObject()) {
        auto a = object(), b = other.object();
        // The same object, or two null pointers, is equal without asking isEqual.
        if (a == b) return true;
        return a && b && a->isEqual(*b);
    }
    // Arrays and dictionaries compare their members through this same operator, so objects nested
    // inside them are still compared with isEqual.
    return v_ == other.v_;
}

std::string_view kindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Bool: return "bool";
        case Value::Kind::Integer: return "integer";
        case Value::Kind::Double: return "double";
        case Value::Kind::String: return "string";
        case Value::Kind::Data: return "data";
        case Value::Kind::Date: return "date";
        case Value::Kind::Array: return "array";
        case Value::Kind::Dictionary: return "dictionary";
        case Value::Kind::Object: return "object";
    }
    return "?";
}

namespace {

// Only the quote, the backslash, newline and tab are escaped; other bytes, UTF-8 sequences
// included, are copied unchanged.
void quote(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
}

// Appends to out instead of returning a string, so that the recursion for nested members builds no
// intermediate strings.
void describe(std::string& out, const Value& v) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Null: out += "null"; break;
        case Value::Kind::Bool: out += *v.boolPtr() ? "true" : "false"; break;
        case Value::Kind::Integer: out += std::to_string(*v.integerPtr()); break;
        case Value::Kind::Double:
            // 17 significant digits are enough to read the same double back, so 0.1 shows as
            // 0.10000000000000001. 3.0 prints as "3" and gets ".0" below, while "1e+20", "inf" and
            // "nan" already contain a marked character.
            std::snprintf(buf, sizeof buf, "%.17g", *v.doublePtr());
            out += buf;
            // keep doubles recognisable next to integers
            if (std::string_view(buf).find_first_of(".eEn") == std::string_view::npos) out += ".0";
            break;
        case Value::Kind::String: quote(out, *v.stringPtr()); break;
        case Value::Kind::Data: {
            out += '<';
            for (auto b : *v.dataPtr()) {
                // Two digits for each byte, so 10 becomes "0a" and byte boundaries stay readable.
                std::snprintf(buf, sizeof buf, "%02x", b);
                out += buf;
            }
            out += '>';
            break;
        }
        case Value::Kind::Date:
            std::snprintf(buf, sizeof buf, "@%.3f", v.datePtr()->timeIntervalSinceReferenceDate());
            out += buf;
            break;
        case Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (auto& e : *v.arrayPtr()) {
                if (!first) out += ", ";
                first = false;
                describe(out, e);
            }
            out += ']';
            break;
        }
        case Value::Kind::Dictionary: {
            out += '{';
            bool first = true;
            // The map iterates in key order, which makes the text independent of the order of
            // insertion.
            for (auto& [k, e] : *v.dictionaryPtr()) {
                if (!first) out += ", ";
                first = false;
                quote(out, k);
                out += ": ";
                describe(out, e);
            }
            out += '}';
            break;
        }
        case Value::Kind::Object: out += v.object()->description(); break;
    }
}

}  // namespace

std::string Value::description() const {
    std::string out;
    describe(out, *this);
    return out;
}
