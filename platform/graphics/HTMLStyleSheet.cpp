/*
 * Turns CSS text into typed values and lays them onto a Style. Colours, sizes and families each
 * have a parser that reports failure by an empty result, so Declarations::parse can leave an
 * earlier valid value in place. StyleSheet::parse strips comments, splits the text into rules and
 * files each simple selector under a Group, which remembers, for each property, the last block
 * that set it. StyleSheet::applyTo then looks up the groups an element matches, picks one winner
 * per property and applies only those. Groups hold plain pointers to blocks owned by the same
 * sheet, so they are good only while that sheet, or the one it was moved into, lives.
 */
#include "graphics/HTMLStyleSheet.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "graphics/UIFont.h"

namespace html {

namespace {

const char* const kSerifFamily = "Times New Roman";
// No face has a longer name; a longer one would only be copied into every element's style.
constexpr std::size_t kMaxFamilyName = 256;

// The cast matters: where char is signed, a byte of a UTF-8 sequence is negative, and std::isspace
// is undefined for negative values other than EOF.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// The result is a view into the caller's text, so that text must outlive it. Text of white space
// alone gives an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Works byte by byte, so the result is as long as the input and positions found in one hold in the
// other.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Asked of UIFont at each call, and Style's default initializer calls it, so every
// default-constructed Style pays for a font lookup.
std::string systemFamily() { return UIFont::systemFontOfSize(kDefaultFontSize)->fontName(); }

// A null result means "not a colour"; Declarations::parse then keeps whatever colour the block had
// set before. The forms are tried in turn: hexadecimal, rgb()/rgba(), transparent, then the names.
std::shared_ptr<UIColor> parseColor(std::string_view v0) {
    std::string v = lower(trimmed(v0));
    if (v.empty()) return nullptr;
    if (v[0] == '#') {
        std::string h = v.substr(1);
        // The digits are checked here because strtoul would stop quietly at the first bad one, and
        // at most eight of them keep the value within 32 bits.
        if (h.empty() || h.size() > 8 || !std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(c); }))
            return nullptr;
        unsigned long x = std::strtoul(h.c_str(), nullptr, 16);
        // Dividing a single digit by 15 gives the same as writing it twice and dividing by 255: 8
        // / 15 and 0x88 / 255 are both about 0.533.
        auto f4 = [](unsigned long c) { return static_cast<CGFloat>(c) / 15; };
        auto f8 = [](unsigned long c) { return static_cast<CGFloat>(c) / 255; };
        switch (h.size()) {
            case 3: return UIColor::colorWithRed(f4((x >> 8) & 15), f4((x >> 4) & 15), f4(x & 15), 1);
            // The last digit is the alpha: #f008 is red at 8 / 15, about half opaque.
            case 4: return UIColor::colorWithRed(f4((x >> 12) & 15), f4((x >> 8) & 15), f4((x >> 4) & 15), f4(x & 15));
            case 6: return UIColor::colorWithRed(f8((x >> 16) & 255), f8((x >> 8) & 255), f8(x & 255), 1);
            case 8:
                return UIColor::colorWithRed(f8((x >> 24) & 255), f8((x >> 16) & 255), f8((x >> 8) & 255), f8(x & 255));
            default: return nullptr;
        }
    }
    // The prefix test takes rgba( as well; the number of parts, not the name, decides whether
    // there is an alpha.
    if (v.rfind("rgb", 0) == 0) {
        auto open = v.find('('), close = v.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
        std::string inside = v.substr(open + 1, close - open - 1);
        // With commas and slashes turned into spaces, "rgb(255, 0, 0)" and "rgb(255 0 0 / 50%)"
        // both split into plain words, three for the first and four for the second.
        std::replace(inside.begin(), inside.end(), ',', ' ');
        std::replace(inside.begin(), inside.end(), '/', ' ');
        std::istringstream in(inside);
        std::vector<std::string> parts;
        for (std::string p; in >> p;) parts.push_back(p);
        if (parts.size() < 3 || parts.size() > 4) return nullptr;
        // The alpha starts at 1, so a colour of three parts comes out opaque.
        CGFloat c[4] = {0, 0, 0, 1};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            char* end = nullptr;
            double n = std::strtod(parts[i].c_str(), &end);
            if (end == parts[i].c_str()) return nullptr;
            // strtod stops at the percent sign, which tells the two scales apart. For a colour
            // part "50%" gives 0.5 and "51" gives 51 / 255 = 0.2; a plain alpha is already a
            // fraction and is taken as it is. The clamp below brings "300" down to 1.
            bool percent = *end == '%';
            double value = i < 3 ? (percent ? n / 100 : n / 255) : (percent ? n / 100 : n);
            c[i] = static_cast<CGFloat>(std::clamp(value, 0.0, 1.0));
        }
        return UIColor::colorWithRed(c[0], c[1], c[2], c[3]);
    }
    static const auto& named = *new std::map<std::string, unsigned>({
        {"black", 0x000000},  {"white", 0xFFFFFF}, {"red", 0xFF0000},    {"green", 0x008000}, {"blue", 0x0000FF},
        {"gray", 0x808080},   {"grey", 0x808080},  {"silver", 0xC0C0C0}, {"maroon", 0x800000}, {"purple", 0x800080},
        {"fuchsia", 0xFF00FF}, {"lime", 0x00FF00}, {"olive", 0x808000},  {"yellow", 0xFFFF00}, {"navy", 0x000080},
        {"teal", 0x008080},   {"aqua", 0x00FFFF},  {"orange", 0xFFA500}, {"darkgray", 0xA9A9A9},
        {"lightgray", 0xD3D3D3}});  // never freed: other threads may use it during exit
    // Kept out of the table, whose entries hold no alpha and are all made opaque.
    if (v == "transparent") return UIColor::clearColor();
    if (auto it = named.find(v); it != named.end())
        return UIColor::colorWithRed(((it->second >> 16) & 255) / 255.0f, ((it->second >> 8) & 255) / 255.0f,
                                     (it->second & 255) / 255.0f, 1);
    return nullptr;
}

// Points and pixels count alike here, as the platform's importer treats a CSS pixel as a point.
std::optional<FontSize> parseFontSize(std::string_view v0) {
    std::string v = lower(trimmed(v0));
    static const auto& keywords = *new std::map<std::string, double>(
        {{"xx-small", 7.5}, {"x-small", 9}, {"small", 10}, {"medium", 12}, {"large", 14}, {"x-large", 18},
         {"xx-large", 24}});  // never freed: other threads may use it during exit
    if (auto it = keywords.find(v); it != keywords.end()) return FontSize{FontSize::Unit::Absolute, it->second};
    // The value is 0 for the two relative keywords since resolve works from the parent's size
    // alone for them.
    if (v == "smaller") return FontSize{FontSize::Unit::Smaller, 0};
    if (v == "larger") return FontSize{FontSize::Unit::Larger, 0};
    char* end = nullptr;
    double n = std::strtod(v.c_str(), &end);
    // strtod also reads "inf" and "nan", so a finite check is needed besides the one for no number
    // at all. What passes is above zero.
    if (end == v.c_str() || !std::isfinite(n) || n <= 0) return std::nullopt;
    // The unit is a view into v, good until this function returns. Trimming it lets "12 px"
    // through like "12px".
    std::string_view unit = trimmed(end);
    if (unit.empty() || unit == "px") return FontSize{FontSize::Unit::Absolute, n};
    // 12pt gives 16 and 9pt gives 12, while px and bare numbers keep the value written.
    if (unit == "pt") return FontSize{FontSize::Unit::Absolute, n * 4 / 3};
    if (unit == "em" || unit == "rem") return FontSize{FontSize::Unit::Em, n};
    if (unit == "%") return FontSize{FontSize::Unit::Percent, n};
    return std::nullopt;
}

// Needs the parent's size only for the relative units. With a parent of 12, 1.5em and 150% both
// give 18, smaller gives 10 and larger gives 14.4.
double FontSize::resolve(double parent) const {
    double size = value;
    switch (unit) {
        case Unit::Absolute: break;
        case Unit::Em: size = value * parent; break;
        case Unit::Percent: size = value * parent / 100; break;
        case Unit::Smaller: size = parent / 1.2; break;
        case Unit::Larger: size = parent * 1.2; break;
    }
    // The cap holds for every unit, so relative sizes nested in one another stop growing at 500
    // instead of multiplying without end.
    return std::min(size, 500.0);
}

// Reads up to the first comma and drops a matching pair of quotes: "'Arial', serif" gives Arial.
// The length test for quotes keeps a single quote character from counting as both ends. Generic
// names are compared in lower case, but another name is returned in the case it was written in.
std::string parseFamily(std::string_view v) {
    std::string_view first = trimmed(v.substr(0, v.find(',')));
    if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'') && first.back() == first.front())
        first = first.substr(1, first.size() - 2);
    // Callers read an empty name as no family, so the value is passed over and the style keeps its
    // face.
    if (first.size() > kMaxFamilyName) return {};
    std::string l = lower(first);
    if (l == "serif") return kSerifFamily;
    if (l == "sans-serif") return "Helvetica";
    if (l == "monospace") return "Courier";
    if (l == "-apple-system" || l == "system-ui") return systemFamily();
    return std::string(first);
}

// ---- declarations ----

namespace {

// The comparison is exact, so callers pass words already in lower case.
bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The `font` shorthand: [style || variant || weight || stretch]? size[/line-height] family, or the name of a
// system font. It sets the face, the size, the weight and the slant together, each part it leaves out to its
// initial value; a value that is not of that form sets nothing.
bool parseFontShorthand(std::string_view value, Declarations& d) {
    const std::string all = lower(trimmed(value));
    // The whole value is compared, so a system font's name counts only when it stands alone.
    if (isOneOf(all, {"caption", "icon", "menu", "message-box", "small-caption", "status-bar"})) {
        d.family = systemFamily();
        d.size = FontSize{FontSize::Unit::Absolute, kDefaultFontSize};
        d.bold = d.italic = false;
        return true;
    }
    std::string_view rest = trimmed(value);
    // Takes the next word off the front of rest and leaves rest trimmed at the following one; at
    // the end it gives an empty word. Only the word is put in lower case, so the family, read from
    // rest later, keeps its own.
    auto nextWord = [&] {
        std::size_t end = 0;
        while (end < rest.size() && !isSpace(rest[end])) ++end;
        std::string word = lower(rest.substr(0, end));
        rest = trimmed(rest.substr(end));
        return word;
    };
    bool bold = false, italic = false;
    std::string word = nextWord();
    // When the loop ends, word is the first one not taken as a style, variant, weight or stretch,
    // and so must be the size. For "italic bold 14px/1.2 Arial" two turns leave word at "14px/1.2"
    // and rest at "Arial". An empty rest ends it too, as no family could follow.
    for (int parts = 0; parts < 4 && !rest.empty(); ++parts, word = nextWord()) {
        if (word == "italic" || word == "oblique") italic = true;
        else if (word == "bold" || word == "bolder") bold = true;
        else if (word == "lighter") bold = false;
        else if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // A number without a unit is a weight here, never a size: "14 Arial" is left with
            // "Arial" as its size word and sets nothing.
            const int weight = std::atoi(word.c_str());
            if (weight < 1 || weight > 1000) return false;
            // The same threshold as font-weight uses in Declarations::parse; the two must stay
            // equal for both spellings to agree.
            bold = weight >= 600;
        } else if (!isOneOf(word, {"normal", "small-caps", "ultra-condensed", "extra-condensed", "condensed",
                                   "semi-condensed", "semi-expanded", "expanded", "extra-expanded", "ultra-expanded"})) {
            break;
        }
    }
    // The size, with the line height after a slash, in the same word or apart.
    std::string_view sizeWord = word;
    const std::size_t slash = sizeWord.find('/');
    // Without a slash the position is npos, and substr then takes the whole word.
    auto size = parseFontSize(sizeWord.substr(0, slash));
    if (!size) return false;
    // Covers "12px /1.5 Arial" and "12px / 1.5 Arial": once the slash is gone, the next word is
    // the line height and is dropped, unless a quote shows that it already begins the family.
    if (slash == std::string_view::npos && !rest.empty() && rest.front() == '/') {
        rest = trimmed(rest.substr(1));
        if (!rest.empty() && rest.front() != '"' && rest.front() != '\'') nextWord();  // a line height alone
    } else if (slash != std::string_view::npos && slash + 1 == sizeWord.size()) {
        nextWord();  // "12px/ 1.5"
    }
    std::string family = parseFamily(rest);
    // The last test comes before the first write to d, so a value that fails leaves every earlier
    // declaration of the block intact.
    if (family.empty()) return false;
    d.family = std::move(family);
    d.size = size;
    d.bold = bold;
    d.italic = italic;
    return true;
}

}  // namespace

// Later declarations overwrite earlier ones field by field, and an unknown property is passed
// over. The last declaration needs no semicolon.
Declarations Declarations::parse(std::string_view block) {
    Declarations d;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t semi = block.find(';', pos);
        std::string_view decl = block.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos);
        pos = semi == std::string_view::npos ? block.size() : semi + 1;
        auto colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        std::string prop = lower(trimmed(decl.substr(0, colon)));
        std::string_view value = trimmed(decl.substr(colon + 1));
        // The mark is cut off so that the value still parses, and it gives no precedence: "red
        // !important" counts as "red".
        if (auto bang = value.find("!important"); bang != std::string_view::npos) value = trimmed(value.substr(0, bang));
        // Keywords are compared in this lower-case copy; the family parsers get value itself,
        // since a face's name keeps its case.
        std::string lv = lower(value);
        if (prop == "text-align") {
            if (lv == "center") d.alignment = NSTextAlignment::Center;
            else if (lv == "right" || lv == "end") d.alignment = NSTextAlignment::Right;
            else if (lv == "left" || lv == "start") d.alignment = NSTextAlignment::Left;
            else if (lv == "justify") d.alignment = NSTextAlignment::Justified;
        } else if (prop == "font") {
            // The result can be ignored: on failure d is unchanged.
            parseFontShorthand(value, d);
        } else if (prop == "font-family") {
            std::string f = parseFamily(value);
            if (!f.empty()) d.family = std::move(f);
        } else if (prop == "font-size") {
            if (auto s = parseFontSize(value)) d.size = s;
        } else if (prop == "color") {
            if (auto c = parseColor(value)) d.color = c;
        } else if (prop == "font-weight") {
            // Numbers from 600 up are bold and from 100 to 599 are not. For an unknown word atoi
            // gives 0, which is below 100, so the field stays as it was.
            if (lv == "bold" || lv == "bolder") d.bold = true;
            else if (lv == "normal" || lv == "lighter") d.bold = false;
            else if (int w = std::atoi(lv.c_str()); w >= 100) d.bold = w >= 600;
        } else if (prop == "font-style") {
            // Written in both cases, so that normal can undo a slant the element took from its
            // parent.
            d.italic = lv == "italic" || lv == "oblique";
        } else if (prop == "text-decoration" || prop == "text-decoration-line") {
            // The value may hold several words, such as "underline line-through", hence a search
            // in place of a comparison. None is handled first so that it cannot clear a line set
            // by the tests after it.
            if (lv.find("none") != std::string::npos) d.underline = d.strike = false;
            if (lv.find("underline") != std::string::npos) d.underline = true;
            if (lv.find("line-through") != std::string::npos) d.strike = true;
        }
    }
    return d;
}

// Must agree with applyField on when a field counts as set: StyleSheet::parse records a block as a
// property's source on this answer alone. A new Field needs a case in both.
bool Declarations::sets(Field field) const {
    switch (field) {
        case Alignment: return alignment.has_value();
        case Family: return family.has_value();
        case Size: return size.has_value();
        case Color: return color != nullptr;
        case Bold: return bold.has_value();
        case Italic: return italic.has_value();
        case Underline: return underline.has_value();
        case Strike: return strike.has_value();
        case FieldCount: break;
    }
    return false;
}

void Declarations::applyField(Field field, Style& st, double parentSize) const {
    switch (field) {
        case Alignment: if (alignment) st.alignment = *alignment; break;
        case Family: if (family) st.family = *family; break;
        case Size:
            // An unset size counts as 0 here, and so is skipped together with a relative size that
            // resolves to 0 against a parent of 0; the style then keeps the size it had.
            if (double resolved = size ? size->resolve(parentSize) : 0; resolved > 0) st.size = resolved;
            break;
        case Color: if (color) st.color = color; break;
        case Bold: if (bold) st.bold = *bold; break;
        case Italic: if (italic) st.italic = *italic; break;
        case Underline: if (underline) st.underline = *underline; break;
        case Strike: if (strike) st.strike = *strike; break;
        case FieldCount: break;
    }
}

void Declarations::applyTo(Style& st, double parentSize) const {
    for (int f = 0; f < FieldCount; ++f) applyField(static_cast<Field>(f), st, parentSize);
}

// ---- the sheet ----

std::optional<StyleSheet> StyleSheet::parse(std::string_view input, std::size_t maxSelectors) {
    // Comments out, in one pass.
    std::string css;
    // Removing comments only shortens the text, so one allocation is enough.
    css.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        std::size_t open = input.find("/*", i);
        css.append(input.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
        if (open == std::string_view::npos) break;
        std::size_t close = input.find("*/", open + 2);
        i = close == std::string_view::npos ? input.size() : close + 2;
    }

    StyleSheet sheet;
    // Finds the group of a selector met before. The specificity is part of the key because ".a.a"
    // and ".a" name the same set of classes but weigh 20 and 10. Indexes are stored, not pointers,
    // as groups_ moves its elements when it grows.
    std::map<std::tuple<std::string, std::vector<int>, int>, std::size_t> groupOf;
    std::size_t selectorCount = 0, order = 0;
    std::string_view text(css);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        std::string_view selectors = text.substr(pos, open - pos);
        std::string_view body = text.substr(open + 1, close - open - 1);
        pos = close + 1;
        if (selectors.find('@') != std::string_view::npos) continue;  // at-rules (imports, fonts, media) are ignored
        const Declarations* block = nullptr;  // read once, for the first selector that keeps it
        std::size_t s = 0;
        // The end is marked by a position one past the length, so the selector after the last
        // comma is still read; an empty one, as after a trailing comma, is skipped.
        while (s <= selectors.size()) {
            std::size_t comma = selectors.find(',', s);
            std::string_view sel =
                trimmed(selectors.substr(s, comma == std::string_view::npos ? std::string_view::npos : comma - s));
            s = comma == std::string_view::npos ? selectors.size() + 1 : comma + 1;
            if (sel.empty()) continue;
            // Only simple selectors: anything with combinators, ids, attributes or pseudo-classes is skipped.
            if (sel.find_first_of(" >+~#[:") != std::string_view::npos) continue;
            // Only selectors that passed the test above count, and a single one too many refuses
            // the whole sheet, not just the remainder.
            if (++selectorCount > maxSelectors) return std::nullopt;
            if (!block) {
                // Each block has its own allocation so that the pointers kept in the groups stay
                // valid while blocks_ grows.
                sheet.blocks_.push_back(std::make_unique<Declarations>(Declarations::parse(body)));
                block = sheet.blocks_.back().get();
            }
            std::size_t dot = sel.find('.');
            // "P.note.big" gives the tag "p" and the classes note and big. A selector without a
            // dot is a tag whole, and "*" becomes the empty tag, which matches any element.
            std::string tag = lower(sel.substr(0, dot));
            if (tag == "*") tag.clear();
            std::vector<int> classes;
            int classCount = 0;
            while (dot != std::string_view::npos) {
                std::size_t next = sel.find('.', dot + 1);
                std::string_view cls =
                    sel.substr(dot + 1, next == std::string_view::npos ? std::string_view::npos : next - dot - 1);
                if (!cls.empty()) {
                    ++classCount;
                    // Classes are numbered from 0 in the order the sheet first names them, with
                    // their case kept. The size is read before the insertion, so a new class gets
                    // the next free number.
                    auto [it, added] = sheet.classNumbers_.try_emplace(std::string(cls),
                                                                       static_cast<int>(sheet.classNumbers_.size()));
                    classes.push_back(it->second);
                }
                dot = next;
            }
            // Sorted and without repeats, ".a.b" and ".b.a" share one group; std::includes in
            // applyTo also relies on this order.
            std::sort(classes.begin(), classes.end());
            classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
            // Ten for each class and one for a tag: "p.note" weighs 11, ".a.b" 20 and "*" 0. A
            // class written twice counts twice.
            int specificity = classCount * 10 + (tag.empty() ? 0 : 1);
            auto [entry, added] =
                groupOf.try_emplace(std::make_tuple(tag, classes, specificity), sheet.groups_.size());
            if (added) {
                Group g;
                g.tag = tag;
                g.classes = classes;
                g.specificity = specificity;
                sheet.groups_.push_back(std::move(g));
                std::size_t index = sheet.groups_.size() - 1;
                // Each group is filed in one place only. One with classes goes under its lowest
                // class number, even if it has a tag as well; one without is the only group of its
                // tag, so a single index is enough there.
                if (!classes.empty()) sheet.byFirstClass_[classes.front()].push_back(index);
                else if (!tag.empty()) sheet.byTag_[tag] = index;
                else sheet.universal_ = index;
            }
            // Taken only after the push_back above, which may move the groups and would leave an
            // earlier reference dangling.
            Group& g = sheet.groups_[entry->second];
            // The latest block wins for each property separately. After "p {color: red; font-size:
            // 10px} p {color: blue}" the group takes its colour from the second block and its size
            // from the first.
            for (int f = 0; f < Declarations::FieldCount; ++f) {
                if (!block->sets(static_cast<Declarations::Field>(f))) continue;
                g.source[f] = block;
                g.order[f] = order;
            }
            ++order;
        }
    }
    return sheet;
}

// Chooses all winners before it writes anything, so each property is set at most once however many
// groups match.
void StyleSheet::applyTo(Style& st, std::string_view tag, std::string_view classAttribute, double parentSize) const {
    if (groups_.empty()) return;
    std::array<const Group*, Declarations::FieldCount> winner{};
    auto consider = [&](const Group& g) {
        for (int f = 0; f < Declarations::FieldCount; ++f) {
            if (!g.source[f]) continue;
            const Group* w = winner[f];
            // Specificity decides first, and the order only between equals: ".note" at 10 beats a
            // later "p" at 1. Two groups never tie, since every selector kept has its own order
            // number.
            if (!w || std::tie(g.specificity, g.order[f]) > std::tie(w->specificity, w->order[f])) winner[f] = &g;
        }
    };
    // The order in which groups are considered does not matter; the comparison settles each
    // property.
    if (universal_) consider(groups_[*universal_]);
    if (!tag.empty())
        if (auto it = byTag_.find(std::string(tag)); it != byTag_.end()) consider(groups_[it->second]);
    if (!byFirstClass_.empty()) {
        std::vector<int> classes;  // the element's classes that the sheet names
        for (std::size_t i = 0; i < classAttribute.size();) {
            while (i < classAttribute.size() && isSpace(classAttribute[i])) ++i;
            std::size_t start = i;
            while (i < classAttribute.size() && !isSpace(classAttribute[i])) ++i;
            if (i == start) continue;
            // A class the sheet never names can match no group, so it is dropped here.
            if (auto it = classNumbers_.find(std::string(classAttribute.substr(start, i - start)));
                it != classNumbers_.end())
                classes.push_back(it->second);
        }
        std::sort(classes.begin(), classes.end());
        classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
        // Walking every class of the element still meets each group once, under its lowest number.
        // With the classes {1, 3}, a group needing both is found under 1, and the list of 3 holds
        // only groups that start at 3.
        for (int c : classes) {
            auto it = byFirstClass_.find(c);
            if (it == byFirstClass_.end()) continue;
            for (std::size_t index : it->second) {
                const Group& g = groups_[index];
                // The index by class says nothing of tags, so "p.note" is also listed for a div of
                // class note and is turned away here.
                if (!g.tag.empty() && g.tag != tag) continue;
                if (std::includes(classes.begin(), classes.end(), g.classes.begin(), g.classes.end())) consider(g);
            }
        }
    }
    // Relative sizes resolve against the parentSize passed in, not against the size st holds at
    // this moment.
    for (int f = 0; f < Declarations::FieldCount; ++f)
        if (winner[f]) winner[f]->source[f]->applyField(static_cast<Declarations::Field>(f), st, parentSize);
}

}  // namespace html
