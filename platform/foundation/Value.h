/*
 * Keeps one of ten alternatives in a std::variant and hands it out by kind. Implicit constructors
 * pick the alternative from the argument's type, the exact accessors return pointers into the
 * stored value, and the converting ones return copies. Arrays and dictionaries hold further
 * Values, so data can nest; copying a Value copies those containers whole but shares its objects.
 */
#pragma once
// Value: the one variant type for dictionaries of mixed values (user info, options, the Info dictionary,
// the platform defaults store, keyed archives). Bool, integer and double stay apart.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/NSDate.h"

class NSObject;
class Value;

using NSData = std::vector<std::uint8_t>;
using ValueArray = std::vector<Value>;
using ValueDictionary = std::map<std::string, Value, std::less<>>;

class Value {
public:
    // The order must match the alternatives of v_, because kind() casts the variant's index: index
    // 2 is std::int64_t and so Integer. Change both lists together, and kindName with them.
    enum class Kind { Null, Bool, Integer, Double, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    // Without this overload nullptr would select the const char* constructor.
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    // int, long and long long are distinct types, each with its own overload. With one int64
    // overload alone, a plain int would be ambiguous between the conversions to bool, int64 and
    // double.
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    // Widening is exact but keeps the float's own error: 0.1f is stored as about 0.10000000149.
    Value(float d) : v_(static_cast<double>(d)) {}
    // Without this overload a string literal would become a bool, since C++ prefers the built-in
    // pointer-to-bool conversion to building a std::string.
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(NSData d) : v_(std::move(d)) {}
    Value(NSDate d) : v_(d) {}
    Value(ValueArray a) : v_(std::move(a)) {}
    Value(ValueDictionary d) : v_(std::move(d)) {}
    Value(std::shared_ptr<NSObject> o);
    // Lets a pointer to a subclass convert to Value in one step; going through
    // shared_ptr<NSObject> would take two user-defined conversions, which C++ does not chain
    // implicitly. The condition keeps unrelated pointer types out.
    template <class T, class = std::enable_if_t<std::is_base_of_v<NSObject, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<NSObject>(std::move(o))) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isDouble() const { return kind() == Kind::Double; }
    // Bool counts as a number, in line with the converting accessors.
    bool isNumber() const { return isInteger() || isDouble() || isBool(); }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isObject() const { return kind() == Kind::Object; }

    // Exact accessors: null when the value holds another kind.
    const bool* boolPtr() const { return std::get_if<bool>(&v_); }
    // Nothing is converted here: a Double holding 3.0 gives null, whereas asInteger() gives 3.
    const std::int64_t* integerPtr() const { return std::get_if<std::int64_t>(&v_); }
    const double* doublePtr() const { return std::get_if<double>(&v_); }
    const std::string* stringPtr() const { return std::get_if<std::string>(&v_); }
    const NSData* dataPtr() const { return std::get_if<NSData>(&v_); }
    const NSDate* datePtr() const { return std::get_if<NSDate>(&v_); }
    const ValueArray* arrayPtr() const { return std::get_if<ValueArray>(&v_); }
    // Allows changing the array in place. The pointer is valid only while this value keeps holding
    // that array.
    ValueArray* arrayPtr() { return std::get_if<ValueArray>(&v_); }
    const ValueDictionary* dictionaryPtr() const { return std::get_if<ValueDictionary>(&v_); }
    ValueDictionary* dictionaryPtr() { return std::get_if<ValueDictionary>(&v_); }
    std::shared_ptr<NSObject> object() const;
    // Null both when the value is not an Object and when the object is not a T.
    template <class T>
    std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(object()); }

    // Converting accessors in the manner of NSNumber: bool, integer and double convert into each other.
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asDouble() const;
    std::optional<std::string> asString() const;  // strings only
    std::optional<NSDate> asDate() const;          // dates only

    // Dictionary and array access; a missing member reads as null.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;
    std::size_t size() const;  // members of an array or dictionary, otherwise 0

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    // A readable, deterministic description (dictionaries in key order).
    std::string description() const;

    static const Value& null();

private:
    // std::monostate comes first so that a default-constructed Value is Null.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, NSData, NSDate, ValueArray,
                 ValueDictionary, std::shared_ptr<NSObject>>
        v_;
};

std::string_view kindName(Value::Kind kind);
