#pragma once
// NSIndexPath: a position in a sectioned list or a fetched-results list (a section and a row, or an item of a collection), both
// counted from 0. A value type; paths order by section, then row.
#include <compare>
#include <string>

using NSInteger = long;

struct NSIndexPath {
    NSInteger section = 0;
    NSInteger row = 0;

    static constexpr NSIndexPath indexPathForRow(NSInteger row, NSInteger section) { return {section, row}; }
    static constexpr NSIndexPath indexPathForItem(NSInteger item, NSInteger section) { return {section, item}; }
    constexpr NSInteger item() const { return row; }

    auto operator<=>(const NSIndexPath&) const = default;
    std::string description() const {
        return "{" + std::to_string(section) + ", " + std::to_string(row) + "}";
    }
};
