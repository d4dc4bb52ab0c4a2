// Reading documents into attributed strings: plain text, and HTML behind an allow-list. The HTML reader
// keeps text and the formatting of a fixed set of tags, inline styles and simple class rules of <style>
// blocks; it fetches nothing (no images, style sheets, scripts or frames) and drops the content of
// elements that only carry such things. Input is limited in size and in nesting: a document whose elements
// nest deeper than the limit is refused, so that reading it never recurses deeper.
#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

namespace {

constexpr std::size_t kMaxDocumentBytes = 512 * 1024;
constexpr std::size_t kMaxTags = 20000;
constexpr int kMaxDepth = 256;
constexpr double kDefaultFontSize = 12;
const char* const kSerifFamily = "Times New Roman";

// Text whose face the document does not set takes the system's, as every other text on the screen does.
std::string systemFamily() { return UIFont::systemFontOfSize(kDefaultFontSize)->fontName(); }

NSError readError(const std::string& why) {
    return NSError(std::string(NSCocoaErrorDomain), 259,
                   "The document could not be read because it is not in the correct format. (" + why + ")");
}

// ---- text decoding ----

std::string decodeText(const NSData& data) {
    const std::uint8_t* d = data.data();
    std::size_t n = data.size();
    auto utf16 = [&](bool little, std::size_t offset) {
        std::u16string s;
        s.reserve((n - offset) / 2);
        for (std::size_t i = offset; i + 1 < n; i += 2)
            s.push_back(static_cast<char16_t>(little ? d[i] | (d[i + 1] << 8) : (d[i] << 8) | d[i + 1]));
        return UTF16::toUTF8(s);
    };
    if (n >= 2 && d[0] == 0xFF && d[1] == 0xFE) return utf16(true, 2);
    if (n >= 2 && d[0] == 0xFE && d[1] == 0xFF) return utf16(false, 2);
    std::size_t offset = n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF ? 3 : 0;
    // Through UTF-16 and back so that malformed bytes become U+FFFD.
    return UTF16::toUTF8(UTF16::fromUTF8(std::string_view(reinterpret_cast<const char*>(d) + offset, n - offset)));
}

// ---- CSS values ----

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::shared_ptr<UIColor> parseColor(const std::string& v0) {
    std::string v = lower(trim(v0));
    if (v.empty()) return nullptr;
    if (v[0] == '#') {
        std::string h = v.substr(1);
        if (h.empty() || h.size() > 8 || !std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(c); }))
            return nullptr;
        unsigned long x = std::strtoul(h.c_str(), nullptr, 16);
        auto f4 = [](unsigned long c) { return static_cast<CGFloat>(c) / 15; };
        auto f8 = [](unsigned long c) { return static_cast<CGFloat>(c) / 255; };
        switch (h.size()) {
            case 3: return UIColor::colorWithRed(f4((x >> 8) & 15), f4((x >> 4) & 15), f4(x & 15), 1);
            case 4: return UIColor::colorWithRed(f4((x >> 12) & 15), f4((x >> 8) & 15), f4((x >> 4) & 15), f4(x & 15));
            case 6: return UIColor::colorWithRed(f8((x >> 16) & 255), f8((x >> 8) & 255), f8(x & 255), 1);
            case 8:
                return UIColor::colorWithRed(f8((x >> 24) & 255), f8((x >> 16) & 255), f8((x >> 8) & 255), f8(x & 255));
            default: return nullptr;
        }
    }
    if (v.rfind("rgb", 0) == 0) {
        auto open = v.find('('), close = v.find(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return nullptr;
        std::string inside = v.substr(open + 1, close - open - 1);
        std::replace(inside.begin(), inside.end(), ',', ' ');
        std::replace(inside.begin(), inside.end(), '/', ' ');
        std::istringstream in(inside);
        std::vector<std::string> parts;
        for (std::string p; in >> p;) parts.push_back(p);
        if (parts.size() < 3 || parts.size() > 4) return nullptr;
        CGFloat c[4] = {0, 0, 0, 1};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            char* end = nullptr;
            double n = std::strtod(parts[i].c_str(), &end);
            if (end == parts[i].c_str()) return nullptr;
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
    if (v == "transparent") return UIColor::clearColor();
    if (auto it = named.find(v); it != named.end())
        return UIColor::colorWithRed(((it->second >> 16) & 255) / 255.0f, ((it->second >> 8) & 255) / 255.0f,
                                     (it->second & 255) / 255.0f, 1);
    return nullptr;
}

// A CSS length for font-size; parent is the inherited size. Points and pixels count alike here, as the
// platform's importer treats a CSS pixel as a point.
std::optional<double> parseFontSize(const std::string& v0, double parent) {
    std::string v = lower(trim(v0));
    static const auto& keywords = *new std::map<std::string, double>({{"xx-small", 7.5}, {"x-small", 9}, {"small", 10},
                                                           {"medium", 12},    {"large", 14},   {"x-large", 18},
                                                           {"xx-large", 24}});  // never freed: other threads may use it during exit
    if (auto it = keywords.find(v); it != keywords.end()) return it->second;
    if (v == "smaller") return parent / 1.2;
    if (v == "larger") return parent * 1.2;
    char* end = nullptr;
    double n = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || !std::isfinite(n) || n < 0) return std::nullopt;
    std::string unit = trim(end);
    double size;
    if (unit.empty() || unit == "px")
        size = n;
    else if (unit == "pt")
        size = n * 4 / 3;
    else if (unit == "em" || unit == "rem")
        size = n * parent;
    else if (unit == "%")
        size = n * parent / 100;
    else
        return std::nullopt;
    if (size <= 0) return std::nullopt;
    return std::min(size, 500.0);
}

std::string parseFamily(const std::string& v) {
    std::string first = trim(v.substr(0, v.find(',')));
    if (first.size() >= 2 && (first.front() == '"' || first.front() == '\'') && first.back() == first.front())
        first = first.substr(1, first.size() - 2);
    std::string l = lower(first);
    if (l == "serif") return kSerifFamily;
    if (l == "sans-serif") return "Helvetica";
    if (l == "monospace") return "Courier";
    if (l == "-apple-system" || l == "system-ui") return systemFamily();
    return first;
}

// ---- styles ----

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

void applyDeclarations(Style& st, const std::string& block, double parentSize) {
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t semi = block.find(';', pos);
        std::string decl = block.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos);
        pos = semi == std::string::npos ? block.size() : semi + 1;
        auto colon = decl.find(':');
        if (colon == std::string::npos) continue;
        std::string prop = lower(trim(decl.substr(0, colon)));
        std::string value = trim(decl.substr(colon + 1));
        if (auto bang = value.find("!important"); bang != std::string::npos) value = trim(value.substr(0, bang));
        std::string lv = lower(value);
        if (prop == "text-align") {
            if (lv == "center") st.alignment = NSTextAlignment::Center;
            else if (lv == "right" || lv == "end") st.alignment = NSTextAlignment::Right;
            else if (lv == "left" || lv == "start") st.alignment = NSTextAlignment::Left;
            else if (lv == "justify") st.alignment = NSTextAlignment::Justified;
        } else if (prop == "font-family") {
            std::string f = parseFamily(value);
            if (!f.empty()) st.family = f;
        } else if (prop == "font-size") {
            if (auto s = parseFontSize(value, parentSize)) st.size = *s;
        } else if (prop == "color") {
            if (auto c = parseColor(value)) st.color = c;
        } else if (prop == "font-weight") {
            if (lv == "bold" || lv == "bolder") st.bold = true;
            else if (lv == "normal" || lv == "lighter") st.bold = false;
            else if (int w = std::atoi(lv.c_str()); w >= 100) st.bold = w >= 600;
        } else if (prop == "font-style") {
            st.italic = lv == "italic" || lv == "oblique";
        } else if (prop == "text-decoration" || prop == "text-decoration-line") {
            if (lv.find("none") != std::string::npos) st.underline = st.strike = false;
            if (lv.find("underline") != std::string::npos) st.underline = true;
            if (lv.find("line-through") != std::string::npos) st.strike = true;
        }
    }
}

// One rule of a <style> block whose selector is a tag, classes, or a tag with classes.
struct Rule {
    std::string tag;  // empty: any
    std::vector<std::string> classes;
    std::string declarations;
    int specificity;
    std::size_t order;
};

std::vector<Rule> parseStyleSheet(std::string css, std::size_t& order) {
    // Comments out.
    for (std::size_t a; (a = css.find("/*")) != std::string::npos;) {
        std::size_t b = css.find("*/", a + 2);
        css.erase(a, b == std::string::npos ? std::string::npos : b + 2 - a);
    }
    std::vector<Rule> rules;
    std::size_t pos = 0;
    while (pos < css.size()) {
        std::size_t open = css.find('{', pos);
        if (open == std::string::npos) break;
        std::size_t close = css.find('}', open);
        if (close == std::string::npos) break;
        std::string selectors = css.substr(pos, open - pos);
        std::string body = css.substr(open + 1, close - open - 1);
        pos = close + 1;
        if (selectors.find('@') != std::string::npos) continue;  // at-rules (imports, fonts, media) are ignored
        std::size_t s = 0;
        while (s <= selectors.size()) {
            std::size_t comma = selectors.find(',', s);
            std::string sel = trim(selectors.substr(s, comma == std::string::npos ? std::string::npos : comma - s));
            s = comma == std::string::npos ? selectors.size() + 1 : comma + 1;
            if (sel.empty()) continue;
            // Only simple selectors: anything with combinators, ids, attributes or pseudo-classes is skipped.
            if (sel.find_first_of(" >+~#[:") != std::string::npos) continue;
            Rule r;
            std::size_t dot = sel.find('.');
            r.tag = lower(sel.substr(0, dot));
            if (r.tag == "*") r.tag.clear();
            while (dot != std::string::npos) {
                std::size_t next = sel.find('.', dot + 1);
                std::string cls = sel.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
                if (!cls.empty()) r.classes.push_back(cls);
                dot = next;
            }
            r.declarations = body;
            r.specificity = static_cast<int>(r.classes.size()) * 10 + (r.tag.empty() ? 0 : 1);
            r.order = order++;
            rules.push_back(std::move(r));
        }
    }
    return rules;
}

// ---- the tree walk ----

enum class Kind { Drop, Block, Inline, LineBreak };

Kind kindOf(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TITLE: case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET:
        case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_CANVAS: case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_SELECT:
        case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_BASE: case GUMBO_TAG_HEAD: case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK: case GUMBO_TAG_PARAM: case GUMBO_TAG_MAP: case GUMBO_TAG_AREA:
            return Kind::Drop;
        case GUMBO_TAG_BR: return Kind::LineBreak;
        case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3:
        case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_UL: case GUMBO_TAG_OL:
        case GUMBO_TAG_LI: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE: case GUMBO_TAG_CENTER:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_MAIN: case GUMBO_TAG_ASIDE: case GUMBO_TAG_NAV: case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD:
        case GUMBO_TAG_FIGURE: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_HR: case GUMBO_TAG_BODY:
        case GUMBO_TAG_HTML:
            return Kind::Block;
        default: return Kind::Inline;
    }
}

bool safeLink(const std::string& href) {
    std::string l = lower(trim(href));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0 ||
           l.rfind("tel:", 0) == 0;
}

class Builder {
public:
    explicit Builder(std::vector<Rule> rules) : rules_(std::move(rules)) {}

    std::shared_ptr<NSMutableAttributedString> result() { return out_; }

    // Recurses once per element: the document's nesting was checked before.
    void walk(const GumboNode* node, const Style& parent) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            appendText(node->v.text.text, parent);
            return;
        }
        if (node->type == GUMBO_NODE_DOCUMENT) {
            walkChildren(&node->v.document.children, parent);
            return;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
        const GumboElement& el = node->v.element;
        Kind kind = kindOf(el.tag);
        if (kind == Kind::Drop) return;
        if (kind == Kind::LineBreak) {
            trimTrailingSpace();
            appendRaw(u"\u2028", parent);
            atLineStart_ = true;
            return;
        }
        Style st = parent;
        applyTag(el, st, parent);
        applyRules(el, st, parent.size);
        if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "style")) applyDeclarations(st, a->value, parent.size);

        if (kind == Kind::Block) breakLine(parent);
        if (el.tag == GUMBO_TAG_LI) {
            std::u16string marker = listCounters_.empty() || listCounters_.back() < 0
                                        ? std::u16string(u"\u2022 ")
                                        : UTF16::fromUTF8(std::to_string(++listCounters_.back()) + ". ");
            appendRaw(marker, st);
            atLineStart_ = true;
        }
        bool list = el.tag == GUMBO_TAG_UL || el.tag == GUMBO_TAG_OL;
        if (list) listCounters_.push_back(el.tag == GUMBO_TAG_OL ? 0 : -1);
        walkChildren(&el.children, st);
        if (list) listCounters_.pop_back();
        if (kind == Kind::Block) breakLine(st);
        if (el.tag == GUMBO_TAG_HR) breakLine(st);
    }

private:
    std::vector<Rule> rules_;
    std::shared_ptr<NSMutableAttributedString> out_ = std::make_shared<NSMutableAttributedString>();
    bool atLineStart_ = true;
    bool pendingSpace_ = false;
    std::vector<int> listCounters_;

    void walkChildren(const GumboVector* children, const Style& st) {
        for (unsigned i = 0; i < children->length; ++i) walk(static_cast<const GumboNode*>(children->data[i]), st);
    }

    void applyTag(const GumboElement& el, Style& st, const Style& parent) {
        switch (el.tag) {
            case GUMBO_TAG_B: case GUMBO_TAG_STRONG: st.bold = true; break;
            case GUMBO_TAG_I: case GUMBO_TAG_EM: case GUMBO_TAG_CITE: case GUMBO_TAG_VAR: case GUMBO_TAG_DFN:
                st.italic = true;
                break;
            case GUMBO_TAG_U: case GUMBO_TAG_INS: st.underline = true; break;
            case GUMBO_TAG_S: case GUMBO_TAG_STRIKE: case GUMBO_TAG_DEL: st.strike = true; break;
            case GUMBO_TAG_SMALL: st.size = parent.size / 1.2; break;
            case GUMBO_TAG_BIG: st.size = parent.size * 1.2; break;
            case GUMBO_TAG_CODE: case GUMBO_TAG_TT: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: st.family = "Courier"; break;
            case GUMBO_TAG_PRE:
                st.family = "Courier";
                st.pre = true;
                break;
            case GUMBO_TAG_CENTER: st.alignment = NSTextAlignment::Center; break;
            case GUMBO_TAG_P: st.paragraphSpacing = parent.size; break;
            case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
            case GUMBO_TAG_H6: {
                static const double factors[] = {2, 1.5, 1.17, 1, 0.83, 0.67};
                st.size = parent.size * factors[el.tag - GUMBO_TAG_H1];
                st.bold = true;
                st.paragraphSpacing = st.size;
                break;
            }
            case GUMBO_TAG_UL: case GUMBO_TAG_OL: st.listDepth = parent.listDepth + 1; break;
            case GUMBO_TAG_A:
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "href"); a && safeLink(a->value)) {
                    st.link = trim(a->value);
                    st.underline = true;
                    st.color = UIColor::colorWithRed(0, 0, 0.933f, 1);
                }
                break;
            case GUMBO_TAG_FONT:
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "color"))
                    if (auto c = parseColor(a->value)) st.color = c;
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "face")) {
                    std::string f = parseFamily(a->value);
                    if (!f.empty()) st.family = f;
                }
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "size")) {
                    static const double sizes[] = {7.5, 10, 12, 14, 18, 24, 36};
                    int n = std::atoi(a->value);
                    if (a->value[0] == '+' || a->value[0] == '-') n += 3;
                    st.size = sizes[std::clamp(n, 1, 7) - 1];
                }
                break;
            default: break;
        }
        if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "align")) {
            std::string v = lower(a->value);
            if (v == "center") st.alignment = NSTextAlignment::Center;
            else if (v == "right") st.alignment = NSTextAlignment::Right;
            else if (v == "left") st.alignment = NSTextAlignment::Left;
            else if (v == "justify") st.alignment = NSTextAlignment::Justified;
        }
    }

    void applyRules(const GumboElement& el, Style& st, double parentSize) {
        if (rules_.empty()) return;
        std::set<std::string> classes;
        if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "class")) {
            std::istringstream in(a->value);
            for (std::string c; in >> c;) classes.insert(c);
        }
        std::string tag = el.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(el.tag);
        std::vector<const Rule*> matching;
        for (const auto& r : rules_) {
            if (!r.tag.empty() && r.tag != tag) continue;
            if (!std::all_of(r.classes.begin(), r.classes.end(), [&](const std::string& c) { return classes.count(c); }))
                continue;
            matching.push_back(&r);
        }
        std::stable_sort(matching.begin(), matching.end(), [](const Rule* a, const Rule* b) {
            return a->specificity != b->specificity ? a->specificity < b->specificity : a->order < b->order;
        });
        for (const Rule* r : matching) applyDeclarations(st, r->declarations, parentSize);
    }

    NSAttributes attributesFor(const Style& st) {
        NSAttributes a;
        unsigned traits = (st.bold ? unsigned(UIFont::TraitBold) : 0u) | (st.italic ? unsigned(UIFont::TraitItalic) : 0u);
        a[std::string(NSFontAttributeName)] = Value(std::make_shared<UIFont>(st.family, static_cast<CGFloat>(st.size), traits));
        a[std::string(NSForegroundColorAttributeName)] = Value(st.color);
        auto ps = std::make_shared<NSParagraphStyle>();
        ps->alignment = st.alignment;
        ps->paragraphSpacing = static_cast<CGFloat>(st.paragraphSpacing);
        ps->headIndent = ps->firstLineHeadIndent = static_cast<CGFloat>(16 * st.listDepth);
        a[std::string(NSParagraphStyleAttributeName)] = Value(ps);
        if (st.underline) a[std::string(NSUnderlineStyleAttributeName)] = Value(static_cast<int>(NSUnderlineStyleSingle));
        if (st.strike) a[std::string(NSStrikethroughStyleAttributeName)] = Value(1);
        if (!st.link.empty()) a[std::string(NSLinkAttributeName)] = Value(st.link);
        return a;
    }

    void appendRaw(std::u16string_view text, const Style& st) {
        if (text.empty()) return;
        auto m = std::make_shared<NSMutableAttributedString>(UTF16::toUTF8(text), attributesFor(st));
        out_->appendAttributedString(*m);
        pendingSpace_ = false;
    }

    void appendText(const char* utf8, const Style& st) {
        std::u16string text = UTF16::fromUTF8(utf8);
        if (st.pre) {
            appendRaw(text, st);
            atLineStart_ = !text.empty() && text.back() == u'\n';
            return;
        }
        std::u16string collapsed;
        for (char16_t c : text) {
            bool space = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
            if (space) {
                if (!atLineStart_) pendingSpace_ = true;
                continue;
            }
            if (pendingSpace_ && !atLineStart_) collapsed.push_back(u' ');
            pendingSpace_ = false;
            collapsed.push_back(c);
            atLineStart_ = false;
        }
        bool space = pendingSpace_;
        appendRaw(collapsed, st);
        pendingSpace_ = space;
    }

    void trimTrailingSpace() { pendingSpace_ = false; }

    // Ends the current line unless it is already ended (or nothing was written yet).
    void breakLine(const Style& st) {
        pendingSpace_ = false;
        if (out_->length() == 0 || atLineStart_) {
            atLineStart_ = true;
            return;
        }
        appendRaw(u"\n", st);
        atLineStart_ = true;
    }
};

// How deep elements nest below the document (its root element is 1), found without recursion.
int elementDepth(const GumboNode* document) {
    std::vector<std::pair<const GumboNode*, int>> stack{{document, 0}};
    int deepest = 0;
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector* children = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                                      : n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE
                                          ? &n->v.element.children
                                          : nullptr;
        if (!children) continue;
        for (unsigned i = 0; i < children->length; ++i) {
            auto* c = static_cast<const GumboNode*>(children->data[i]);
            if (c->type == GUMBO_NODE_ELEMENT || c->type == GUMBO_NODE_TEMPLATE) stack.emplace_back(c, depth + 1);
        }
    }
    return deepest;
}

void collectStyles(const GumboNode* root, std::string& css) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (n->type == GUMBO_NODE_DOCUMENT) children = &n->v.document.children;
        if (n->type == GUMBO_NODE_ELEMENT) {
            if (n->v.element.tag == GUMBO_TAG_STYLE) {
                for (unsigned i = 0; i < n->v.element.children.length; ++i) {
                    auto* c = static_cast<const GumboNode*>(n->v.element.children.data[i]);
                    if (c->type == GUMBO_NODE_TEXT || c->type == GUMBO_NODE_WHITESPACE || c->type == GUMBO_NODE_CDATA)
                        css += c->v.text.text, css += "\n";
                }
                continue;
            }
            children = &n->v.element.children;
        }
        if (children)
            for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
}

std::shared_ptr<NSAttributedString> readHTML(const std::string& html, NSError* error) {
    if (html.size() > kMaxDocumentBytes) {
        if (error) *error = readError("the document is too large");
        return nullptr;
    }
    if (static_cast<std::size_t>(std::count(html.begin(), html.end(), '<')) > kMaxTags) {
        if (error) *error = readError("the document has too many tags");
        return nullptr;
    }
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    if (!output) {
        if (error) *error = readError("the document could not be parsed");
        return nullptr;
    }
    if (elementDepth(output->document) > kMaxDepth) {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        if (error) *error = readError("the document's elements nest too deeply");
        return nullptr;
    }
    std::string css;
    collectStyles(output->document, css);
    std::size_t order = 0;
    Builder builder(parseStyleSheet(css, order));
    builder.walk(output->document, Style{});
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return builder.result();
}

}  // namespace

std::shared_ptr<NSAttributedString> NSAttributedString::initWithData(const NSData& data, const NSAttributes& options,
                                                                     NSError* error) {
    std::string type = options.count(std::string(NSDocumentTypeDocumentAttribute))
                           ? options.at(std::string(NSDocumentTypeDocumentAttribute)).asString().value_or("")
                           : std::string(NSPlainTextDocumentType);
    if (type == NSHTMLTextDocumentType) return readHTML(decodeText(data), error);
    if (type == NSPlainTextDocumentType) {
        if (data.size() > kMaxDocumentBytes * 8) {
            if (error) *error = readError("the document is too large");
            return nullptr;
        }
        return std::make_shared<NSAttributedString>(decodeText(data));
    }
    if (error) *error = readError("unknown document type \"" + type + "\"");
    return nullptr;
}
