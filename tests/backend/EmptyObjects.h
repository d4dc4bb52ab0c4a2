#pragma once
// JSON text of many empty objects, the shape that costs a JSON reader most per byte: in a list, in a list
// inside a list, or as the members of an object.
#include <cstddef>
#include <string>

namespace zdtest {

enum class EmptyObjectsShape { List, ListInList, Object };

// As many empty objects as fit in `bytes` bytes, brackets included.
inline std::string emptyObjects(EmptyObjectsShape shape, std::size_t bytes) {
    using Shape = EmptyObjectsShape;
    const std::string open = shape == Shape::List ? "[" : shape == Shape::ListInList ? "[[" : "{";
    const std::string close = shape == Shape::List ? "]" : shape == Shape::ListInList ? "]]" : "}";
    std::string text = open;
    for (std::size_t i = 0;; ++i) {
        const std::string item = (i ? "," : "") + (shape == Shape::Object ? "\"k" + std::to_string(i) + "\":" : "") + "{}";
        if (text.size() + item.size() + close.size() > bytes) break;
        text += item;
    }
    return text + close;
}

}  // namespace zdtest
