#include "graphics/HTMLMarkupScan.h"

#include <algorithm>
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
                       "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta",
                       "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong", "strike", "sub", "sup",
                       "table", "tt", "u", "ul", "var"})
            k[n] |= LeavesForeign;
        for (auto n : {"address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir",
                       "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main",
                       "menu", "nav", "ol", "pre", "section", "summary", "ul", "applet", "marquee", "object",
                       "template", "dd", "dt"})
            k[n] |= ClosesInScope;
        return k;
    }());  // never freed: other threads may use it during exit
    auto it = kinds.find(name);
    return it == kinds.end() ? 0u : it->second;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsLowered(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return lowered(a) == b; });
}

struct Tag {
    std::string name;                 // lower case
    std::string_view attributeText;   // between the name and the closing '>'
    std::size_t attributes = 0;
    bool selfClosing = false;
    bool fontAttributes = false;      // a color, face or size attribute
    bool htmlEncoding = false;        // encoding="text/html" or "application/xhtml+xml"
    std::size_t end = 0;              // just after the '>'
    bool complete = false;            // false when the markup ends inside the tag
};

// Reads a tag from its name (at `at`) to its '>', splitting attributes as the tokenizer does. Stops counting
// past `most`.
Tag readTag(std::string_view s, std::size_t at, std::size_t most) {
    Tag tag;
    std::size_t i = at;
    while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>') tag.name.push_back(lowered(s[i++]));
    const std::size_t attributesStart = i;
    enum { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing } state = BeforeName;
    char quote = 0;
    std::size_t nameStart = 0, valueStart = 0;
    std::string_view name;
    auto nameEnds = [&](std::size_t end) {
        name = s.substr(nameStart, end - nameStart);
        if (equalsLowered(name, "color") || equalsLowered(name, "face") || equalsLowered(name, "size"))
            tag.fontAttributes = true;
    };
    auto valueEnds = [&](std::size_t end) {
        std::string_view value = s.substr(valueStart, end - valueStart);
        if (equalsLowered(name, "encoding") &&
            (equalsLowered(value, "text/html") || equalsLowered(value, "application/xhtml+xml")))
            tag.htmlEncoding = true;
    };
    for (; i < s.size(); ++i) {
        const char c = s[i];
        switch (state) {
            case Quoted:
                if (c == quote) {
                    valueEnds(i);
                    state = AfterQuoted;
                }
                continue;
            case Unquoted:
                if (!isSpace(c) && c != '>') continue;
                valueEnds(i);
                if (c == '>') break;
                state = BeforeName;
                continue;
            case BeforeValue:
                if (isSpace(c)) continue;
                if (c == '>') break;
                if (c == '"' || c == '\'') {
                    quote = c, state = Quoted;
                    valueStart = i + 1;
                } else {
                    state = Unquoted;
                    valueStart = i;
                }
                continue;
            case Name:
                if (!isSpace(c) && c != '/' && c != '=' && c != '>') continue;
                nameEnds(i);
                if (c == '>') break;
                state = isSpace(c) ? AfterName : c == '/' ? SelfClosing : BeforeValue;
                continue;
            case AfterName:
                if (c == '=') {
                    state = BeforeValue;
                    continue;
                }
                [[fallthrough]];
            case BeforeName:
            case AfterQuoted:
            case SelfClosing:
                if (c == '>') {
                    tag.selfClosing = state == SelfClosing;
                    break;
                }
                if (isSpace(c)) state = BeforeName;
                else if (c == '/') state = SelfClosing;
                else {
                    state = Name;
                    nameStart = i;
                    if (++tag.attributes > most) return tag;
                }
                continue;
        }
        break;  // at the tag's '>'
    }
    if (i >= s.size()) return tag;
    tag.attributeText = s.substr(attributesStart, i - attributesStart);
    tag.end = i + 1;
    tag.complete = true;
    return tag;
}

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

enum class Space : unsigned char { HTML, SVG, MathML };

struct Open {
    std::string name;
    unsigned kind;
    Space space;
    bool integration;  // an SVG or MathML element whose content is read as HTML

    bool foreign() const { return space != Space::HTML; }
};

// An HTML element of that name (the builder's HTML rules never take an SVG or MathML element for one).
auto named(std::string_view name) {
    return [name](const Open& e) { return !e.foreign() && e.name == name; };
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

bool isMathText(std::string_view name) {
    return name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext";
}

// An SVG or MathML element in the builder's rules: those whose content may be HTML bound searches.
unsigned foreignKind(std::string_view name, Space space) {
    if (space == Space::MathML && (isMathText(name) || name == "annotation-xml")) return Special | Scope;
    if (space == Space::SVG && (name == "foreignobject" || name == "desc" || name == "title")) return Special | Scope;
    return 0;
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
            tag.name == "plaintext") {
            // The builder reads what follows these in modes of its own: from here on every element counts as
            // open to the end, and the markup is read without the tokenizer's states (see markupBeyondLimits).
            coarse = true;
            if (!(kind & (Void | Merged))) push(tag.name, kind);
            if (kind & Formatting) remember(tag);
            return Next::Markup;
        }
        if (foreignContent(tag)) {
            if (!(kind & LeavesForeign) || (tag.name == "font" && !tag.fontAttributes)) {
                // In the namespace of the element it is in.
                const Space space = top().space;
                if (!tag.selfClosing) push(tag.name, foreignKind(tag.name, space), space, integrationPoint(tag, space));
                return Next::Markup;
            }
            while (foreignContent(tag)) open_.pop_back();
        }
        if (tag.name == "body") inHead = false;
        if (kind & Merged) return Next::Markup;
        if (inHead) {
            // Before the body, a noscript element stays in the head, whatever follows it.
            if (tag.name == "noscript") return Next::Markup;
            if (!isHeadContent(tag.name)) inHead = false;
        }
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
        if (tag.name == "td" || tag.name == "th") {
            closeInTableScope([](const Open& e) { return named("td")(e) || named("th")(e); });
            if (named("table")(top())) push("tbody", kindOf("tbody"));
            if (!named("tr")(top())) push("tr", kindOf("tr"));
        }
        if (tag.name == "tr") {
            closeInTableScope(named("tr"));
            if (named("table")(top())) push("tbody", kindOf("tbody"));
        }
        if (tag.name == "tbody" || tag.name == "thead" || tag.name == "tfoot")
            closeInTableScope([](const Open& e) { return named("tbody")(e) || named("thead")(e) || named("tfoot")(e); });
        if (kind & Void) return Next::Markup;
        if (kind & RawText) return rawText(tag);
        if ((tag.name == "svg" || tag.name == "math") && tag.selfClosing) return Next::Markup;
        return open(tag, kind);
    }

    void end(const Tag& tag) {
        if (coarse) return;
        const std::string& name = tag.name;
        const unsigned kind = kindOf(name);
        if (top().foreign()) {
            if (tag.attributes > 0 || tag.selfClosing) return;  // the builder leaves such an end tag alone
            // Closes the nearest such element of the foreign content; past it, read as HTML.
            for (std::size_t i = open_.size(); i > 0; --i) {
                if (open_[i - 1].name == name) return popTo(i - 1);
                if (i < 2 || !open_[i - 2].foreign()) break;
            }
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
        if (kind & ClosesInScope) return closeInScope(name);
        if (auto i = find(named(name), kindIs(Special))) popTo(*i);
    }

private:
    struct Entry {
        std::string name;
        std::string_view attributes;
        bool marker;
    };

    const MarkupLimits& limits_;
    std::vector<Open> open_;
    std::vector<Entry> formatting_;
    std::size_t formattingCount_ = 0;

    const Open& top() const {
        static const Open none{"", 0, Space::HTML, false};
        return open_.empty() ? none : open_.back();
    }

    // Whether the tag is read as SVG or MathML content.
    bool foreignContent(const Tag& tag) const {
        const Open& node = top();
        if (!node.foreign()) return false;
        // An SVG drawing in an annotation, like HTML in an integration point, is read as HTML is; in MathML
        // text, glyphs stay MathML.
        if (node.space == Space::MathML && node.name == "annotation-xml" && tag.name == "svg") return false;
        if (!node.integration) return true;
        return node.space == Space::MathML && isMathText(node.name) &&
               (tag.name == "mglyph" || tag.name == "malignmark");
    }

    static bool integrationPoint(const Tag& tag, Space space) {
        if (space == Space::SVG) return tag.name == "foreignobject" || tag.name == "desc" || tag.name == "title";
        return isMathText(tag.name) || (tag.name == "annotation-xml" && tag.htmlEncoding);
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

    void push(const std::string& name, unsigned kind, Space space = Space::HTML, bool integration = false) {
        if (!problem && open_.size() >= limits_.depth) problem = "the document's elements nest too deeply";
        open_.push_back({name, kind, space, integration});
    }

    Next open(const Tag& tag, unsigned kind) {
        push(tag.name, kind, tag.name == "svg" ? Space::SVG : tag.name == "math" ? Space::MathML : Space::HTML);
        if (kind & Formatting) remember(tag);
        if (kind & Marker) formatting_.push_back({{}, {}, true});
        return Next::Markup;
    }

    // Its text holds no tags; the element is open while it is read.
    Next rawText(const Tag& tag) {
        push(tag.name, kindOf(tag.name));
        open_.pop_back();
        return Next::RawText;
    }

    // Closes the element at index and every element inside it.
    void popTo(std::size_t index) {
        while (open_.size() > index) {
            if (open_.back().kind & Marker) clearToMarker();
            open_.pop_back();
        }
    }

    void closeInScope(std::string_view name) {
        if (auto i = find(named(name), kindIs(Scope))) popTo(*i);
    }

    void closeParagraph() {
        if (auto i = find(named("p"), [](const Open& e) { return (e.kind & Scope) || named("button")(e); })) popTo(*i);
    }

    void closeItem(std::initializer_list<std::string_view> names) {
        auto i = find([&](const Open& e) { return !e.foreign() && std::find(names.begin(), names.end(), e.name) != names.end(); },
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

    template <class Match>
    void closeInTableScope(Match match) {
        if (auto i = find(match, kindIs(TableScope))) popTo(*i);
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
        formatting_.push_back({tag.name, tag.attributeText, false});
        if (++formattingCount_ > limits_.formatting && !problem)
            problem = "the document leaves too many formatting elements open";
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
        auto i = find(named(name), never);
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
        // stay open (and the elements between them stay counted as open). Past seven blocks the builder stops
        // early, leaving all open and a copy of the element in the list.
        if (blocks < 8) {
            popTo(lastBlock + 1);
            erase(*entry);
        }
    }
};

}  // namespace
}  // namespace scan

std::optional<std::string> markupBeyondLimits(std::string_view s, const MarkupLimits& limits) {
    using namespace scan;
    Model model(limits);
    std::size_t pos = 0;
    while (!model.problem) {
        std::size_t lt = s.find('<', pos);
        if (model.inHead && std::any_of(s.begin() + static_cast<std::ptrdiff_t>(pos),
                                        lt == std::string_view::npos ? s.end() : s.begin() + static_cast<std::ptrdiff_t>(lt),
                                        [](char c) { return !isSpace(c); }))
            model.inHead = false;
        if (lt == std::string_view::npos || lt + 1 >= s.size()) break;
        pos = lt + 1;
        const char c = s[pos];
        if (model.coarse) {
            // Every start tag counts, wherever it stands: in a comment, in raw text or in another tag's value.
            const bool isEnd = c == '/' && pos + 1 < s.size() && isLetter(s[pos + 1]);
            if (!isEnd && !isLetter(c)) continue;
            Tag tag = readTag(s, isEnd ? pos + 1 : pos, limits.attributes);
            if (tag.attributes > limits.attributes) return "an element of the document has too many attributes";
            if (!isEnd) model.start(tag);
            pos += tag.name.size();
            continue;
        }
        if (c == '!') {
            if (s.compare(pos + 1, 2, "--") == 0) {
                pos = endOfComment(s, pos + 3);
            } else {  // a document type, a character data section or a bogus comment: up to the first '>'
                std::size_t gt = s.find('>', pos);
                pos = gt == std::string_view::npos ? s.size() : gt + 1;
            }
            continue;
        }
        if (c == '?' || (c == '/' && pos + 1 < s.size() && !isLetter(s[pos + 1]) && s[pos + 1] != '>')) {
            std::size_t gt = s.find('>', pos);
            pos = gt == std::string_view::npos ? s.size() : gt + 1;
            continue;
        }
        if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '>') {
            pos += 2;
            continue;
        }
        const bool isEnd = c == '/';
        if (!isEnd && !isLetter(c)) {  // text
            model.inHead = false;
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
