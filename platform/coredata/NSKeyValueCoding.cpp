/*
 * Follows key paths through nested values one component at a time; the string form splits the path
 * and hands it to the component form, which callers reading many values can use with a path split
 * once.
 */
#include "coredata/NSKeyValueCoding.h"

#include "foundation/NSObject.h"

// Empty components are kept: "a..b" gives "a", "" and "b", and an empty path gives one empty
// component.
std::vector<std::string> splitKeyPath(std::string_view keyPath) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto dot = keyPath.find('.', start);
        out.emplace_back(keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

Value valueForKeyPathComponents(const Value& start, const std::vector<std::string>& components, std::size_t from) {
    Value current = start;
    for (std::size_t i = from; i < components.size(); ++i) {
        if (current.isNull()) return Value();
        if (auto* array = current.arrayPtr()) {
            ValueArray out;
            out.reserve(array->size());
            // Passing i, not i + 1, applies the current component to each element; the recursion
            // finishes the path, so the loop ends here.
            for (auto& element : *array) out.push_back(valueForKeyPathComponents(element, components, i));
            return Value(std::move(out));
        }
        if (auto* dictionary = current.dictionaryPtr()) {
            auto it = dictionary->find(components[i]);
            if (it == dictionary->end()) return Value();
            // Copied out first, because the entry lives in the dictionary that current is about to
            // let go.
            Value next = it->second;
            current = std::move(next);
            continue;
        }
        if (!current.isObject()) return Value();
        auto object = current.object();
        auto* kvc = dynamic_cast<const NSKeyValueCoding*>(object.get());
        if (!kvc) return Value();
        current = kvc->valueForKey(components[i]);
    }
    return current;
}

Value valueForKeyPathOfValue(const Value& start, std::string_view keyPath) {
    return valueForKeyPathComponents(start, splitKeyPath(keyPath));
}
