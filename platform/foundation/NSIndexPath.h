#pragma once
// NSIndexPath: a row (or item) within a section, as lists and fetched-results controllers address their
// entries. A plain value.
#include <compare>
#include <string>

class NSIndexPath {
public:
    constexpr NSIndexPath() = default;
    static constexpr NSIndexPath indexPathForRow(long row, long section) { return NSIndexPath(section, row); }
    static constexpr NSIndexPath indexPathForItem(long item, long section) { return NSIndexPath(section, item); }

    constexpr long section() const { return section_; }
    constexpr long row() const { return row_; }
    constexpr long item() const { return row_; }

    // Section first, then row.
    constexpr auto operator<=>(const NSIndexPath&) const = default;

    std::string description() const { return "[" + std::to_string(section_) + ", " + std::to_string(row_) + "]"; }

private:
    constexpr NSIndexPath(long section, long row) : section_(section), row_(row) {}
    long section_ = 0;
    long row_ = 0;
};
