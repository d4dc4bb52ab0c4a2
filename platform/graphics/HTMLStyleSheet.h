#pragma once
// The styles of the HTML import (internal to it): what an element's text looks like, the CSS declarations that
// change it, and the rules of a document's style blocks. A declaration block is read once, however many
// selectors share it; an element is matched against each distinct selector once, through an index by tag and
// class, and a sheet with more selectors than a limit is refused.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graphics/NSParagraphStyle.h"
#include "graphics/UIColor.h"

namespace html {

inline constexpr double kDefaultFontSize = 12;

// Without the white space at either end; in ASCII lower case.
std::string_view trimmed(std::string_view s);
std::string lower(std::string_view s);

// Text whose face the document does not set takes the system's, as every other text on the screen does.
std::string systemFamily();

struct Style {
    std::string family = systemFamily();
    double size = kDefaultFontSize;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::shared_ptr<UIColor> color = UIColor::blackColor();
    std::string link;
    NSTextAlignment alignment = NSTextAlignment::Natural;
    int listDepth = 0;
    double paragraphSpacing = 0;
    bool pre = false;
};

std::shared_ptr<UIColor> parseColor(std::string_view value);
// The first family of a font-family list, with the generic names mapped to faces; empty when none.
std::string parseFamily(std::string_view value);

// A font size as written, resolved against the parent's size where it is relative.
struct FontSize {
    enum class Unit { Absolute, Em, Percent, Smaller, Larger };
    Unit unit = Unit::Absolute;
    double value = 0;
    double resolve(double parentSize) const;
};
std::optional<FontSize> parseFontSize(std::string_view value);

// A declaration block: each property it sets, as its last valid declaration of that property left it.
// Applying it sets those properties and leaves the others as they were.
struct Declarations {
    enum Field { Alignment, Family, Size, Color, Bold, Italic, Underline, Strike, FieldCount };

    std::optional<NSTextAlignment> alignment;
    std::optional<std::string> family;
    std::optional<FontSize> size;
    std::shared_ptr<UIColor> color;
    std::optional<bool> bold, italic, underline, strike;

    static Declarations parse(std::string_view block);
    bool sets(Field field) const;
    void applyField(Field field, Style& style, double parentSize) const;
    void applyTo(Style& style, double parentSize) const;
};

// The rules of a document's style blocks whose selectors are a tag, classes, or a tag with classes; other
// selectors and at-rules are skipped.
class StyleSheet {
public:
    // Nothing when the sheet has more such selectors than maxSelectors.
    static std::optional<StyleSheet> parse(std::string_view css, std::size_t maxSelectors);

    bool empty() const { return groups_.empty(); }
    // Applies the rules that match an element (its tag in lower case, empty when unknown; its class attribute):
    // each property as the matching rule of the highest specificity, then the latest, sets it.
    void applyTo(Style& style, std::string_view tag, std::string_view classAttribute, double parentSize) const;

private:
    // The rules of one selector: for each property, the block of the latest rule that sets it.
    struct Group {
        std::string tag;            // empty: any
        std::vector<int> classes;   // class numbers, sorted, each once
        int specificity = 0;
        std::array<const Declarations*, Declarations::FieldCount> source{};
        std::array<std::size_t, Declarations::FieldCount> order{};
    };

    std::vector<std::unique_ptr<Declarations>> blocks_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, int> classNumbers_;
    std::optional<std::size_t> universal_;
    std::unordered_map<std::string, std::size_t> byTag_;
    std::unordered_map<int, std::vector<std::size_t>> byFirstClass_;
};

}  // namespace html
