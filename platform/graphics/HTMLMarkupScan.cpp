#include "graphics/HTMLMarkupScan.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace html {

namespace scan {
namespace {

// What a tag name stands for in the tree builder's rules.
enum Kind : unsigned {
    Special = 1u << 0,      // stops the searches for an element to close
    Scope = 1u << 1,        // bounds the scope an element is looked for in
    Void = 1u << 2,         // never open
    Formatting = 1u << 3,   // kept in the list of formatting elements that the builder reopens
    Marker = 1u << 4,       // bounds that list; closing it drops the entries after it
    ClosesP = 1u << 5,      // its start closes an open paragraph
    RawText = 1u << 6,      // holds text up to its own end tag
    Heading = 1u << 7,
    TableScope = 1u << 8,   // bounds the scope of table parts
    TablePart = 1u << 9,    // taken only inside a table
    Merged = 1u << 10,      // html, head, body: made once, never opened again
    LeavesForeign = 1u << 11,  // in SVG or MathML content, closes it and is read as HTML
    ClosesInScope = 1u << 12,  // its end closes it where it is in scope (other ends stop at special elements)
};

unsigned kindOf(std::string_view name) {
    static const auto& kinds = *new std::unordered_map<std::string_view, unsigned>([] {
        std::unordered_map<std::string_view, unsigned> k;
        for (auto n : {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote",
                       "body", "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div",
                       "dl", "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset",
                       "h1", "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img",
                       "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "nav",
                       "noembed", "noframes", "noscript", "object", "ol", "p", "param", "plaintext", "pre", "script",
                       "section", "select", "source", "style", "summary", "table", "tbody", "td", "template",
                       "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"})
            k[n] |= Special;
        for (auto n : {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"}) k[n] |= Scope;
        for (auto n : {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "image", "input",
                       "isindex", "keygen", "link", "meta", "param", "source", "track", "wbr", "frame"})
            k[n] |= Void;
        for (auto n : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"})
            k[n] |= Formatting;
        for (auto n : {"applet", "object", "marquee", "template", "td", "th", "caption"}) k[n] |= Marker;
        for (auto n : {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
                       "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol",
                       "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form",
                       "hr", "xmp", "plaintext", "li", "dd", "dt"})
            k[n] |= ClosesP;
        for (auto n : {"script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"})
            k[n] |= RawText;
        for (auto n : {"h1", "h2", "h3", "h4", "h5", "h6"}) k[n] |= Heading;
        for (auto n : {"html", "table", "template"}) k[n] |= TableScope;
        for (auto n : {"tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup", "col"}) k[n] |= TablePart;
        for (auto n : {"html", "head", "body"}) k[n] |= Merged;
        for (auto n : {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
                       "font", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu",
                       "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub",
                       "sup", "table", "tt", "u", "ul", "var"})
            k[n] |= LeavesForeign;  // font only with some attributes: counted as leaving
        for (auto n : {"address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir",
                       "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main",
                       "menu", "nav", "ol", "pre", "section", "summary", "ul", "dd", "dt"})
            k[n] |= ClosesInScope;
        return k;
    }());  // never freed: other threads may use it during exit
    auto it = kinds.find(name);
    return it == kinds.end() ? 0u : it->second;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Tag {
    std::string name;                 // lower case
    std::string_view attributeText;   // between the name and the closing '>'
    std::size_t attributes = 0;
    bool selfClosing = false;
    std::size_t end = 0;              // just after the '>'
    bool complete = false;            // false when the markup ends inside the tag
};

// Where the tokenizer stands inside a tag, past its name, and what one byte there does.
enum class TagState { BeforeName, Name, AfterName, BeforeValue, DoubleQuoted, SingleQuoted, Unquoted, AfterQuoted,
                      SelfClosing, End };
constexpr std::size_t kTagStates = static_cast<std::size_t>(TagState::End);

struct TagStep {
    TagState next;
    bool attribute = false;  // the byte starts an attribute
};

TagStep step(TagState state, char c) {
    switch (state) {
        case TagState::DoubleQuoted: return {c == '"' ? TagState::AfterQuoted : state};
        case TagState::SingleQuoted: return {c == '\'' ? TagState::AfterQuoted : state};
        case TagState::Unquoted:
            return {c == '>' ? TagState::End : isSpace(c) ? TagState::BeforeName : state};
        case TagState::BeforeValue:
            if (isSpace(c)) return {state};
            if (c == '>') return {TagState::End};
            return {c == '"' ? TagState::DoubleQuoted : c == '\'' ? TagState::SingleQuoted : TagState::Unquoted};
        case TagState::Name:
            if (c == '>') return {TagState::End};
            if (isSpace(c)) return {TagState::AfterName};
            if (c == '/') return {TagState::SelfClosing};
            return {c == '=' ? TagState::BeforeValue : state};
        case TagState::AfterName:
            if (c == '=') return {TagState::BeforeValue};
            [[fallthrough]];
        case TagState::BeforeName:
        case TagState::AfterQuoted:
        case TagState::SelfClosing:
            if (c == '>') return {TagState::End};
            if (isSpace(c)) return {TagState::BeforeName};
            if (c == '/') return {TagState::SelfClosing};
            return {TagState::Name, true};
        case TagState::End: break;
    }
    return {TagState::End};
}

// Reads a tag from its name (at `at`) to its '>', splitting attributes as the tokenizer does. Stops counting
// past `most`.
Tag readTag(std::string_view s, std::size_t at, std::size_t most) {
    Tag tag;
    std::size_t i = at;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>') tag.name.push_back(lowered(s[i++]));
    const std::size_t attributesStart = i;
    TagState state = TagState::BeforeName;
    for (; i < s.size(); ++i) {
        const TagStep next = step(state, s[i]);
        if (next.attribute && ++tag.attributes > most) return tag;
        if (next.next == TagState::End) {
            tag.selfClosing = state == TagState::SelfClosing;
            break;
        }
        state = next.next;
    }
    if (i >= s.size()) return tag;
    tag.attributeText = s.substr(attributesStart, i - attributesStart);
    tag.end = i + 1;
    tag.complete = true;
    return tag;
}

// The attributes of many tags read at once, a byte at a time, for tags that overlap: each reading is in one of
// a few states, and readings in the same state at the same byte go on alike to the same '>', so for each state
// only the reading with the most attributes so far needs following. Each byte is read once per state, however
// many tags it belongs to, and each tag's attributes are still counted whole, from its name to its '>'.
class TagReadings {
public:
    explicit TagReadings(std::size_t most) : most_(most) { counts_.fill(kNone); }

    // A reading that starts just after a tag's name.
    void begin() {
        auto& n = counts_[static_cast<std::size_t>(TagState::BeforeName)];
        n = std::max<long>(n, 0);
    }

    // Reads the next byte; false once a reading has passed the limit.
    bool read(char c) {
        std::array<long, kTagStates> next;
        next.fill(kNone);
        for (std::size_t state = 0; state < kTagStates; ++state) {
            if (counts_[state] == kNone) continue;
            const TagStep to = step(static_cast<TagState>(state), c);
            if (to.next == TagState::End) continue;
            const long count = counts_[state] + (to.attribute ? 1 : 0);
            if (static_cast<std::size_t>(count) > most_) return false;
            auto& n = next[static_cast<std::size_t>(to.next)];
            n = std::max(n, count);
        }
        counts_ = next;
        return true;
    }

private:
    static constexpr long kNone = -1;
    std::size_t most_;
    std::array<long, kTagStates> counts_;  // the most attributes of a reading in each state; kNone: no reading
};

// Just after the comment whose text starts at `at`.
std::size_t endOfComment(std::string_view s, std::size_t at) {
    if (at < s.size() && s[at] == '>') return at + 1;
    if (s.compare(at, 2, "->") == 0) return at + 2;
    for (std::size_t q = at; (q = s.find("--", q)) != std::string_view::npos; ++q) {
        if (q + 2 < s.size() && s[q + 2] == '>') return q + 3;
        if (q + 3 < s.size() && s[q + 2] == '!' && s[q + 3] == '>') return q + 4;
    }
    return s.size();
}

// Just past what the tokenizer skips after a '<' (at pos - 1, with pos inside the markup): a comment, a document
// type, a character data section or other bogus comment up to the first '>', a processing instruction, an end
// tag without a name, "</>". Nothing when a tag or text starts there.
std::optional<std::size_t> pastSkipped(std::string_view s, std::size_t pos) {
    const char c = s[pos];
    const bool bogus = c == '!' || c == '?' || (c == '/' && pos + 1 < s.size() && !isLetter(s[pos + 1]) && s[pos + 1] != '>');
    if (c == '!' && s.compare(pos + 1, 2, "--") == 0) return endOfComment(s, pos + 3);
    if (bogus) {
        const std::size_t gt = s.find('>', pos);
        return gt == std::string_view::npos ? s.size() : gt + 1;
    }
    if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '>') return pos + 2;
    return std::nullopt;
}

// The start of the end tag that ends raw text of element `name` beginning at `at`, or the end of the markup.
std::size_t endOfRawText(std::string_view s, std::size_t at, const std::string& name) {
    for (std::size_t q = at; (q = s.find("</", q)) != std::string_view::npos; ++q) {
        std::size_t k = 0;
        while (k < name.size() && q + 2 + k < s.size() && lowered(s[q + 2 + k]) == name[k]) ++k;
        std::size_t after = q + 2 + k;
        if (k == name.size() && (after == s.size() || isSpace(s[after]) || s[after] == '/' || s[after] == '>'))
            return q;
    }
    return s.size();
}

struct Open {
    std::string name;
    unsigned kind;
    bool foreign;          // an SVG or MathML element
    std::size_t tag = 0;   // for a formatting element: which entry of the list stands for it
    bool unknown = false;  // a name the builder does not know: it takes all such names for one
};

// An HTML element of that name (the builder's HTML rules never take an SVG or MathML element for one).
auto named(std::string_view name) {
    return [name](const Open& e) { return !e.foreign && e.name == name; };
}
auto kindIs(unsigned kind) {
    return [kind](const Open& e) { return (e.kind & kind) != 0; };
}
bool never(const Open&) { return false; }

bool isHeadContent(std::string_view name) {
    for (auto n : {"base", "basefont", "bgsound", "link", "meta", "title", "noscript", "noframes", "style", "script"})
        if (name == n) return true;
    return false;
}

// Whether the builder opens the closed formatting elements of its list again before it takes this start tag.
bool reopensFormatting(std::string_view name, unsigned kind) {
    if (name == "xmp") return true;
    if (kind & (ClosesP | TablePart | Merged)) return false;
    for (auto n : {"table", "textarea", "iframe", "noembed", "noframes", "title", "style", "script", "base", "basefont",
                   "bgsound", "link", "meta", "param", "source", "track", "frame"})
        if (name == n) return false;
    return true;
}

bool isUnknown(std::string_view name) {
    return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
}

// SVG and MathML elements whose content the builder may read as HTML.
bool holdsHTML(std::string_view name) {
    for (auto n : {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"})
        if (name == n) return true;
    return false;
}

// The open elements and the list of formatting elements, as the tree builder keeps them.
class Model {
public:
    explicit Model(const MarkupLimits& limits) : limits_(limits) {}

    enum class Next { Markup, RawText };
    std::optional<std::string> problem;
    bool coarse = false;
    bool inHead = true;  // no text or body content met yet

    Next start(const Tag& tag) {
        const unsigned kind = kindOf(tag.name);
        if (coarse || tag.name == "select" || tag.name == "template" || tag.name == "frameset" ||
            tag.name == "plaintext")
            return readCoarsely(tag, kind);
        if (top().foreign) {
            // Drawings and formulas are followed while they hold only their own elements, closed in order: HTML
            // in them, or a tag that leaves them, the builder reads in ways of its own.
            if (holdsHTML(top().name) || (kind & LeavesForeign)) return readCoarsely(tag, kind);
            if (!tag.selfClosing) push(tag.name, 0, true);
            return Next::Markup;
        }
        if (tag.name == "body") inHead = false;
        if (kind & Merged) return Next::Markup;
        if (inHead) {
            // Before the body, a noscript element stays in the head, whatever follows it.
            if (tag.name == "noscript") return Next::Markup;
            if (!isHeadContent(tag.name)) inHead = false;
        }
        if (named("colgroup")(top()) && tag.name != "col") popTo(open_.size() - 1);  // columns end at what is not one
        // Directly in a table, a form is closed at once; anything else that is not the table's own is placed
        // before the table but opened and closed as in the body.
        if (tag.name == "form" && inTableProper()) return Next::Markup;
        if ((kind & TablePart) && !find(kindIs(TableScope), never)) return Next::Markup;  // ignored outside tables
        if ((tag.name == "a" || tag.name == "nobr") && inList(tag.name)) endFormatting(tag.name);
        if (kind & ClosesP) closeParagraph();
        if ((kind & Heading) && (top().kind & Heading)) popTo(open_.size() - 1);
        if (tag.name == "li") closeItem({"li"});
        if (tag.name == "dd" || tag.name == "dt") closeItem({"dd", "dt"});
        if (tag.name == "option" || tag.name == "optgroup") closeOptions(false);
        if (tag.name == "button") closeInScope("button");
        if (tag.name == "table") {
            auto i = find([](const Open& e) { return named("table")(e) || (e.kind & Marker); }, never);
            if (i && named("table")(open_[*i])) popTo(*i);
        }
        if (kind & TablePart) openTablePart(tag.name);
        if (reopensFormatting(tag.name, kind)) reconstruct();
        if (kind & Void) return Next::Markup;
        if (kind & RawText) return rawText(tag);
        if ((tag.name == "svg" || tag.name == "math") && tag.selfClosing) return Next::Markup;
        return open(tag, kind);
    }

    // Text between tags (`visible`: not only white space).
    void text(bool visible) {
        if (coarse) return;
        if (top().foreign) {
            // The builder reads text in such an element as HTML, opening closed formatting elements inside it.
            if (holdsHTML(top().name) && reopens()) coarse = true;
            return;
        }
        if (inHead) {
            if (!visible) return;
            inHead = false;
        }
        if (!visible && inTableProper()) return;  // kept in the table as it stands
        reconstruct();
    }

    void end(const Tag& tag) {
        if (coarse) return;
        const std::string& name = tag.name;
        const unsigned kind = kindOf(name);
        if (top().foreign) {
            // Closes the nearest such element of the drawing or formula; anything else is read otherwise.
            if (tag.attributes == 0 && !tag.selfClosing)
                for (std::size_t i = open_.size(); i > 0 && open_[i - 1].foreign; --i)
                    if (open_[i - 1].name == name) return popTo(i - 1);
            coarse = true;
            return;
        }
        if (kind & Merged) return;
        if (name == "br") return;  // read as a line break
        if (name == "p") return closeParagraph();
        if (name == "li") {
            if (auto i = find(named("li"), [](const Open& e) { return (e.kind & Scope) || named("ul")(e) || named("ol")(e); }))
                popTo(*i);
            return;
        }
        if (kind & Heading) {
            if (auto i = find(kindIs(Heading), kindIs(Scope))) popTo(*i);
            return;
        }
        if (name == "table" || (kind & TablePart)) {
            if (auto i = find(named(name), kindIs(TableScope))) popTo(*i);
            return;
        }
        if (kind & Formatting) return endFormatting(name);
        if (name == "form") {  // closes the form alone
            if (auto i = find(named(name), kindIs(Scope))) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*i));
            return;
        }
        if (name == "applet" || name == "marquee" || name == "object") {
            // The builder looks for these as for table parts.
            if (auto i = find(named(name), kindIs(TableScope))) popTo(*i);
            return;
        }
        if (kind & ClosesInScope) return closeInScope(name);
        const bool unknown = isUnknown(name);
        auto same = [&](const Open& e) { return !e.foreign && (unknown ? e.unknown : e.name == name); };
        if (auto i = find(same, kindIs(Special))) popTo(*i);
    }

private:
    struct Entry {
        std::string name;
        std::string_view attributes;
        bool marker;
        std::size_t tag = 0;  // the open element it stands for, as Open::tag
        bool open = false;    // whether that element is open
    };

    const MarkupLimits& limits_;
    std::vector<Open> open_;
    std::vector<Entry> formatting_;
    std::size_t formattingCount_ = 0;
    std::size_t tags_ = 0;
    bool drawings_ = false;  // an SVG or MathML element was met

    const Open& top() const {
        static const Open none{"", 0, false};
        return open_.empty() ? none : open_.back();
    }

    // From here on every element counts as open to the end, and the markup is read without the tokenizer's
    // states (see readRestCoarsely): for what the builder reads in modes of its own.
    Next readCoarsely(const Tag& tag, unsigned kind) {
        coarse = true;
        if (tag.name == "svg" || tag.name == "math") drawings_ = true;
        // In a drawing or formula, a tag of a void element's name opens an element.
        if (!(kind & Merged) && (!(kind & Void) || drawings_)) push(tag.name, kind);
        if (kind & Formatting) remember(tag);
        return Next::Markup;
    }

    // Whether the innermost open table, table part or cell is a table, its body or a row: what is in it is
    // read by the table's rules, not yet a cell's.
    bool inTableProper() const {
        auto i = find([](const Open& e) { return !e.foreign && ((e.kind & TablePart) || e.name == "table"); }, never);
        if (!i) return false;
        const std::string& name = open_[*i].name;
        return name != "td" && name != "th" && name != "caption";
    }

    // The topmost open element that matches, unless one that stops the search comes first.
    template <class Match, class Stop>
    std::optional<std::size_t> find(Match match, Stop stop) const {
        for (std::size_t i = open_.size(); i > 0; --i) {
            if (match(open_[i - 1])) return i - 1;
            if (stop(open_[i - 1])) return std::nullopt;
        }
        return std::nullopt;
    }

    void push(const std::string& name, unsigned kind, bool foreign = false) {
        if (!problem && open_.size() >= limits_.depth) problem = "the document's elements nest too deeply";
        open_.push_back({name, kind, foreign, 0, isUnknown(name)});
    }

    Next open(const Tag& tag, unsigned kind) {
        const bool drawing = tag.name == "svg" || tag.name == "math";
        drawings_ = drawings_ || drawing;
        push(tag.name, kind, drawing);
        if (kind & Formatting) remember(tag);
        if (kind & Marker) formatting_.push_back({{}, {}, true});
        return Next::Markup;
    }

    // Its text holds no tags; the element is open while it is read.
    Next rawText(const Tag& tag) {
        push(tag.name, kindOf(tag.name));
        pop();
        return Next::RawText;
    }

    void pop() {
        if (open_.back().kind & Marker) clearToMarker();
        if (std::size_t tag = open_.back().tag)
            for (auto& e : formatting_)
                if (e.tag == tag) e.open = false;
        open_.pop_back();
    }

    // Closes the element at index and every element inside it.
    void popTo(std::size_t index) {
        while (open_.size() > index) pop();
    }

    void closeInScope(std::string_view name) {
        if (auto i = find(named(name), kindIs(Scope))) popTo(*i);
    }

    void closeParagraph() {
        if (auto i = find(named("p"), [](const Open& e) { return (e.kind & Scope) || named("button")(e); })) popTo(*i);
    }

    void closeItem(std::initializer_list<std::string_view> names) {
        auto i = find([&](const Open& e) { return !e.foreign && std::find(names.begin(), names.end(), e.name) != names.end(); },
                      [](const Open& e) {
                          return (e.kind & Special) && e.name != "address" && e.name != "div" && e.name != "p";
                      });
        if (i) popTo(*i);
    }

    // An option ends at the next option or group; a group at the next group.
    void closeOptions(bool group) {
        if (named("option")(top())) popTo(open_.size() - 1);
        if (group && named("optgroup")(top())) popTo(open_.size() - 1);
    }

    // The builder closes what is open inside the row, body or table a part goes into, and opens the row and
    // body a cell or row needs.
    void openTablePart(const std::string& name) {
        auto inTable = [&](auto match) { return find(match, kindIs(TableScope)); };
        auto body = [](const Open& e) { return named("tbody")(e) || named("thead")(e) || named("tfoot")(e); };
        if (name == "td" || name == "th") {
            if (auto row = inTable(named("tr"))) return popTo(*row + 1);
            if (auto b = inTable(body)) popTo(*b + 1);
            else if (auto table = inTable(named("table"))) popTo(*table + 1), push("tbody", kindOf("tbody"));
            push("tr", kindOf("tr"));
        } else if (name == "tr") {
            if (auto b = inTable(body)) return popTo(*b + 1);
            if (auto table = inTable(named("table"))) popTo(*table + 1);
            push("tbody", kindOf("tbody"));
        } else if (auto table = inTable(named("table"))) {
            popTo(*table + 1);
        }
    }

    // ---- the list of formatting elements ----

    std::optional<std::size_t> lastInList(std::string_view name) const {
        for (std::size_t i = formatting_.size(); i > 0; --i) {
            if (formatting_[i - 1].marker) break;
            if (formatting_[i - 1].name == name) return i - 1;
        }
        return std::nullopt;
    }
    bool inList(std::string_view name) const { return lastInList(name).has_value(); }

    void remember(const Tag& tag) {
        // The builder keeps at most three alike after the last marker; alike is judged here by the attributes'
        // text, which tells apart some that the builder finds alike: never fewer. In the coarse reading every one
        // counts.
        std::size_t alike = 0, earliest = 0;
        for (std::size_t i = coarse ? 0 : formatting_.size(); i > 0; --i) {
            const Entry& e = formatting_[i - 1];
            if (e.marker) break;
            if (e.name == tag.name && e.attributes == tag.attributeText) ++alike, earliest = i - 1;
        }
        if (alike >= 3) erase(earliest);
        open_.back().tag = ++tags_;
        formatting_.push_back({tag.name, tag.attributeText, false, tags_, true});
        if (++formattingCount_ > limits_.formatting && !problem)
            problem = "the document leaves too many formatting elements open";
    }

    // Opens again, in order, the formatting elements of the list that were closed by the end of an element
    // around them, as the builder does before text and most tags.
    bool reopens() const { return !formatting_.empty() && !formatting_.back().marker && !formatting_.back().open; }

    void reconstruct() {
        if (!reopens()) return;
        std::size_t i = formatting_.size() - 1;
        while (i > 0 && !formatting_[i - 1].marker && !formatting_[i - 1].open) --i;
        for (; i < formatting_.size(); ++i) {
            push(formatting_[i].name, kindOf(formatting_[i].name));
            open_.back().tag = formatting_[i].tag;
            formatting_[i].open = true;
        }
    }

    void erase(std::size_t index) {
        formatting_.erase(formatting_.begin() + static_cast<std::ptrdiff_t>(index));
        --formattingCount_;
    }

    void clearToMarker() {
        while (!formatting_.empty()) {
            bool marker = formatting_.back().marker;
            if (!marker) --formattingCount_;
            formatting_.pop_back();
            if (marker) break;
        }
    }

    // The end of a formatting element, as the builder's adoption of misnested content treats it.
    void endFormatting(const std::string& name) {
        auto entry = lastInList(name);
        if (!entry) {
            if (auto i = find(named(name), kindIs(Special))) popTo(*i);
            return;
        }
        const Entry& e = formatting_[*entry];
        auto i = e.open ? find([&](const Open& o) { return o.tag == e.tag; }, never) : std::nullopt;
        if (!i) return erase(*entry);
        for (std::size_t k = *i + 1; k < open_.size(); ++k)
            if (open_[k].kind & Scope) return;  // not in scope: ignored
        std::size_t blocks = 0, lastBlock = 0;
        for (std::size_t k = *i + 1; k < open_.size(); ++k)
            if (open_[k].kind & Special) ++blocks, lastBlock = k;
        if (blocks == 0) {
            popTo(*i);
            return erase(*entry);
        }
        // Content in blocks is moved rather than closed: what lies in the innermost block is closed, the blocks
        // stay open (and the elements between them stay counted as open), and the element itself leaves the open
        // elements, its copy going into the block. Past seven blocks the builder stops early, leaving all open
        // and a copy of the element in the list.
        if (blocks < 8) {
            popTo(lastBlock + 1);
            open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(*i));
            erase(*entry);
        }
    }
};


// Longer than any name the tree builder knows: a longer name stands for an unknown element whatever follows.
constexpr std::size_t kLongestName = 32;

// The rest of the markup, from `pos`, read as the coarse reading does (see Model::readCoarsely): every '<'
// before a letter starts a tag, wherever it stands (in a comment, in raw text or in another tag's value),
// except in a tag's name. Each such tag's attributes are counted from its name to its '>', all together.
std::optional<std::string> readRestCoarsely(std::string_view s, std::size_t pos, Model& model,
                                            const MarkupLimits& limits) {
    TagReadings readings(limits.attributes);
    std::size_t nameEnd = pos;  // the end of the last tag's name, where the reading of its attributes starts
    bool reading = false;       // whether that reading has yet to start
    for (std::size_t i = pos; i < s.size() && !model.problem; ++i) {
        if (reading && i == nameEnd) readings.begin(), reading = false;
        if (!readings.read(s[i])) return "an element of the document has too many attributes";
        if (s[i] != '<' || i < nameEnd || i + 1 >= s.size()) continue;
        const bool isEnd = s[i + 1] == '/';
        const std::size_t at = isEnd ? i + 2 : i + 1;
        if (at >= s.size() || !isLetter(s[at])) continue;
        Tag tag;
        std::size_t k = at;
        for (; k < s.size() && !isSpace(s[k]) && s[k] != '/' && s[k] != '>'; ++k)
            if (tag.name.size() <= kLongestName) tag.name.push_back(lowered(s[k]));
        nameEnd = k;
        reading = true;
        if (!isEnd) model.start(tag);
    }
    return model.problem;
}

// Text that the tokenizer takes as it stands (raw text kept, plain text), written so that it reads alike as HTML.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
}

// Whether a tag of that name, start or end, puts what follows on a line of its own.
bool breaksLine(std::string_view name, unsigned kind) {
    if (kind & (ClosesP | Merged)) return true;
    for (auto n : {"br", "table", "caption", "thead", "tbody", "tfoot", "tr"})
        if (name == n) return true;
    return false;
}

}  // namespace
}  // namespace scan

std::string markupText(std::string_view s) {
    using namespace scan;
    constexpr std::string_view kBreak = "\u2029";
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t lt = s.find('<', pos);
        out.append(s.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
        if (lt == std::string_view::npos) break;
        pos = lt + 1;
        const char c = pos < s.size() ? s[pos] : 0;
        if (auto past = c ? pastSkipped(s, pos) : std::nullopt) {
            pos = *past;
            continue;
        }
        const bool isEnd = c == '/';
        if (!isEnd && !isLetter(c)) {  // a '<' of the text
            out += "&lt;";
            continue;
        }
        if (isEnd && pos + 1 >= s.size()) {
            out += "&lt;/";
            break;
        }
        const Tag tag = readTag(s, isEnd ? pos + 1 : pos, s.size());
        if (!tag.complete) break;  // the markup ends inside a tag, which is then dropped
        pos = tag.end;
        const unsigned kind = kindOf(tag.name);
        if (breaksLine(tag.name, kind)) out += kBreak;
        else if (tag.name == "td" || tag.name == "th") out += ' ';
        if (isEnd) continue;
        if (tag.name == "plaintext") {
            appendEscaped(out, s.substr(pos));
            break;
        }
        if (kind & RawText) {
            const std::size_t close = endOfRawText(s, pos, tag.name);
            if (tag.name == "xmp") appendEscaped(out, s.substr(pos, close - pos));  // shown as it stands
            pos = close;
        }
    }
    return out;
}

std::optional<std::string> markupBeyondLimits(std::string_view s, const MarkupLimits& limits) {
    using namespace scan;
    Model model(limits);
    std::size_t pos = 0;
    while (!model.problem) {
        if (model.coarse) return readRestCoarsely(s, pos, model, limits);
        std::size_t lt = s.find('<', pos);
        std::string_view between = s.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos);
        if (!between.empty()) model.text(std::any_of(between.begin(), between.end(), [](char c) { return !isSpace(c); }));
        if (lt == std::string_view::npos || lt + 1 >= s.size()) break;
        if (model.coarse) return readRestCoarsely(s, lt, model, limits);
        pos = lt + 1;
        if (auto past = pastSkipped(s, pos)) {
            pos = *past;
            continue;
        }
        const char c = s[pos];
        const bool isEnd = c == '/';
        if (!isEnd && !isLetter(c)) {  // text
            model.text(true);
            continue;
        }
        if (isEnd && pos + 1 >= s.size()) break;
        Tag tag = readTag(s, isEnd ? pos + 1 : pos, limits.attributes);
        if (tag.attributes > limits.attributes) return "an element of the document has too many attributes";
        if (!tag.complete) break;  // the markup ends inside a tag, which is then dropped
        pos = tag.end;
        if (isEnd) {
            model.end(tag);
            continue;
        }
        if (model.start(tag) == Model::Next::RawText) pos = endOfRawText(s, pos, tag.name);
    }
    return model.problem;
}

}  // namespace html
