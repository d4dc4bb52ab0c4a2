#include "foundation/NSJSONSerialization.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

Value fromJSON(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return Value();
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(j.get<std::int64_t>());
        case json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
            return Value(static_cast<std::int64_t>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(j.get<std::string>());
        case json::value_t::array: {
            ValueArray a;
            a.reserve(j.size());
            for (auto& e : j) a.push_back(fromJSON(e));
            return Value(std::move(a));
        }
        case json::value_t::object: {
            ValueDictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d.emplace(it.key(), fromJSON(it.value()));
            return Value(std::move(d));
        }
        default: return Value();
    }
}

bool toJSON(const Value& v, json& out) {
    switch (v.kind()) {
        case Value::Kind::Null: out = nullptr; return true;
        case Value::Kind::Bool: out = *v.boolPtr(); return true;
        case Value::Kind::Integer: out = *v.integerPtr(); return true;
        case Value::Kind::Double:
            if (!std::isfinite(*v.doublePtr())) return false;
            out = *v.doublePtr();
            return true;
        case Value::Kind::String: out = *v.stringPtr(); return true;
        case Value::Kind::Array: {
            out = json::array();
            for (auto& e : *v.arrayPtr()) {
                json je;
                if (!toJSON(e, je)) return false;
                out.push_back(std::move(je));
            }
            return true;
        }
        case Value::Kind::Dictionary: {
            out = json::object();
            for (auto& [k, e] : *v.dictionaryPtr()) {
                json je;
                if (!toJSON(e, je)) return false;
                out[k] = std::move(je);
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace

namespace NSJSONSerialization {

std::optional<Value> JSONObjectWithData(std::string_view data, NSError* error) {
    json j = json::parse(data.begin(), data.end(), nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), 3840, "The data couldn't be read because it isn't in the correct format.");
        return std::nullopt;
    }
    return fromJSON(j);
}

std::optional<std::string> dataWithJSONObject(const Value& value, bool pretty, NSError* error) {
    json j;
    if (!toJSON(value, j)) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), 3851, "Invalid type in JSON write.");
        return std::nullopt;
    }
    return j.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace NSJSONSerialization
