#include "foundation/NSJSONSerialization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using json = nlohmann::json;

// What the values take in memory, as the reader counts it: the heap's own bookkeeping of a block, a value in
// its list, a member in its dictionary (the tree's node with the name and the value), the bytes of a text
// that does not fit inside its string.
constexpr std::size_t kBlockCost = 16;
constexpr std::size_t kMemberCost = kBlockCost + 4 * sizeof(void*) + sizeof(std::string) + sizeof(Value);
const std::size_t kShortText = std::string().capacity();

std::size_t textCost(const std::string& text) {
    return text.size() > kShortText ? kBlockCost + text.capacity() + 1 : 0;
}

// Builds the value while the parser reads, without recursion; containers nested deeper than the limit stop
// the reading, so that no later walk over the value (copy, comparison, destruction, writing) can exhaust
// the stack. What the values take is counted as they are built: past the budget the reading stops.
class ValueReader {
public:
    explicit ValueReader(std::size_t budget) : budget_(budget) {}

    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(number_integer_t i) { return put(Value(static_cast<std::int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) {
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return put(Value(static_cast<double>(u)));
        return put(Value(static_cast<std::int64_t>(u)));
    }
    bool number_float(number_float_t d, const string_t&) { return put(Value(d)); }
    bool string(string_t& s) { return charge(textCost(s)) && put(Value(std::move(s))); }
    bool binary(binary_t&) { return false; }  // JSON text has none
    bool start_object(std::size_t) { return open(Value(ValueDictionary{})); }
    bool key(string_t& k) {
        open_.back().key = std::move(k);
        return charge(textCost(open_.back().key));
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(ValueArray{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<Value> take() { return std::move(result_); }

private:
    struct Container {
        Value value;
        std::string key;  // of the member being read, in an object
    };

    bool put(Value v) {
        if (open_.empty()) {
            result_ = std::move(v);
            return true;
        }
        Container& top = open_.back();
        if (auto* array = top.value.arrayPtr()) {
            // A full list moves into a block twice as large, counted whole before it is taken: the old one is
            // held until the values have moved.
            if (array->size() == array->capacity()) {
                const std::size_t room = std::max<std::size_t>(1, 2 * array->capacity());
                if (!charge(kBlockCost + room * sizeof(Value))) return false;
                array->reserve(room);
            }
            array->push_back(std::move(v));
            return true;
        }
        auto* dictionary = top.value.dictionaryPtr();
        auto at = dictionary->lower_bound(top.key);
        if (at != dictionary->end() && at->first == top.key) {
            at->second = std::move(v);  // a repeated name: the last one counts
            return true;
        }
        if (!charge(kMemberCost)) return false;
        dictionary->emplace_hint(at, std::move(top.key), std::move(v));
        return true;
    }
    bool charge(std::size_t bytes) {
        used_ += bytes;
        return used_ <= budget_;
    }
    bool open(Value container) {
        if (open_.size() >= static_cast<std::size_t>(NSJSONSerialization::kMaximumNesting)) return false;
        open_.push_back(Container{std::move(container), {}});
        return true;
    }
    bool close() {
        Value done = std::move(open_.back().value);
        open_.pop_back();
        return put(std::move(done));
    }

    std::vector<Container> open_;
    std::optional<Value> result_;
    const std::size_t budget_;
    std::size_t used_ = 0;
};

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
    ValueReader reader(kMostValueBytes);
    if (!json::sax_parse(data.begin(), data.end(), &reader)) {
        if (error) *error = NSError(std::string(NSCocoaErrorDomain), 3840, "The data couldn't be read because it isn't in the correct format.");
        return std::nullopt;
    }
    return reader.take();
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
