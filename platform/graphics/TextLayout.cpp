#include "graphics/TextLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include "foundation/Log.h"
#include "foundation/UTF16.h"
#include "graphics/CGContext.h"
#include "graphics/GraphicsInternal.h"
#include "graphics/Hyphenation.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

namespace {

constexpr double kScale = PANGO_SCALE;

bool isParagraphSeparator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x85; }

bool isWordLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= 0x0400 && c <= 0x04FF);
}

std::shared_ptr<UIFont> fontIn(const NSAttributes& a) {
    auto it = a.find(NSFontAttributeName);
    if (it != a.end())
        if (auto f = it->second.objectAs<UIFont>()) return f;
    return UIFont::defaultFont();
}

std::shared_ptr<UIColor> colorIn(const NSAttributes& a, std::string_view name) {
    auto it = a.find(name);
    return it == a.end() ? nullptr : it->second.objectAs<UIColor>();
}

std::shared_ptr<NSParagraphStyle> styleIn(const NSAttributes& a) {
    auto it = a.find(NSParagraphStyleAttributeName);
    if (it != a.end())
        if (auto s = it->second.objectAs<NSParagraphStyle>()) return s;
    return nullptr;
}

long integerIn(const NSAttributes& a, std::string_view name) {
    auto it = a.find(name);
    if (it == a.end()) return 0;
    return static_cast<long>(it->second.asInteger().value_or(0));
}

double doubleIn(const NSAttributes& a, std::string_view name) {
    auto it = a.find(name);
    if (it == a.end()) return 0;
    return it->second.asDouble().value_or(0);
}

guint16 channel(CGFloat v) { return static_cast<guint16>(std::lround(std::clamp<double>(v, 0, 1) * 65535)); }

void addColor(PangoAttrList* list, const UIColor& color, bool background, guint start, guint end) {
    CGFloat r, g, b, alpha;
    if (!color.getRed(&r, &g, &b, &alpha)) return;
    PangoAttribute* c = background ? pango_attr_background_new(channel(r), channel(g), channel(b))
                                   : pango_attr_foreground_new(channel(r), channel(g), channel(b));
    c->start_index = start;
    c->end_index = end;
    pango_attr_list_insert(list, c);
    PangoAttribute* al = background ? pango_attr_background_alpha_new(std::max<guint16>(channel(alpha), 1))
                                    : pango_attr_foreground_alpha_new(std::max<guint16>(channel(alpha), 1));
    al->start_index = start;
    al->end_index = end;
    pango_attr_list_insert(list, al);
}

struct Line {
    PangoLayoutLine* line;
    std::size_t place;  // the paragraph it belongs to
    double x;           // left edge of the line's logical box, from the layout's left
    double baseline;    // from the top of the whole text
    double top;
    double bottom;
};

// The shaper's cost is not bounded by its run's length alone: it places a mark by looking back over the glyphs
// before it that the font classes as marks (its own classes, wider than Unicode's: Noto Sans Arabic takes the
// ligature U+FC5E, a letter, for one), so a row of them costs its square, whatever invisible characters or
// break opportunities stand between them. Pango, for its part, breaks an item wider than its line by shaping
// what is left of it again for every line it fills, and runs a script's own word breaking (Thai, from a
// dictionary) in time to the whole item for every stretch of it between spaces. So no run of more than about
// 2 × kSeamSpan characters, spaces included, reaches the shaper or the word breaking: a seam (an attribute that
// changes nothing but ends an item) cuts it. Past kSeamSpan characters a seam goes where the default rules
// break (after a space, or U+200B as between Thai or Khmer words), which no script's own rules take away, and
// in a run without one, past twice that, at a cluster boundary. Either only where the font shapes the text
// the same cut there (no ligature, conjunct, joining or kerning across it) when such a place comes within
// kSeamSearch characters: the glyphs and the lines stay those of the text in one piece.
constexpr int kSeamSpan = 128;
constexpr int kSeamSearch = 64;

// The shaper places each combining mark by looking back over the marks before it for their letter, and
// over the invisible characters among them (ZWNJ, ZWSP, joiners, direction marks, soft hyphens: the default
// ignorable ones): a letter with n marks costs n², whatever stands between them. A letter shows at most this
// many marks (as many as a normalized text keeps together, UAX #15); the ones after them are left out of the
// layout's text, and their positions map to the character after them.
constexpr int kMostMarksShown = 30;

// Each line costs Pango about a kilobyte (its layout, line, run and glyphs; more in the sanitized build), and a
// line may hold one character: a text of newlines would take a thousand times its size. A layout takes at most
// this many UTF-16 units of its text, as many as a GTK entry holds and far more than any server text shown; the
// rest is not laid out, nor shown, and its positions stand at the end of what is. The last line shown ends
// with kCutMark, so that a reader sees the text goes on.
constexpr std::size_t kMostUnitsLaidOut = 65'536;
constexpr std::string_view kCutMark = "\u2026";

bool isMark(char32_t c) {
    switch (g_unichar_type(static_cast<gunichar>(c))) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK: return true;
        default: return false;
    }
}

// A character the shaper looks past when it seeks a mark's letter. ICU's set is a little wider than the
// shaper's (it also holds the Hangul fillers, which the shaper draws): marks after those count as well.
bool isLookedPast(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT); }

// Characters Pango takes no font for: it looks a font up for every other character of its text, once for each
// character and set of faces, over every installed font when none has it (about 50 µs a character: a text of
// characters no font has, CJK on a machine without CJK fonts, private use or unassigned ones, would cost that
// for each new one). Runs of characters no font has are laid out without that search, in the text's own face,
// which is where Pango draws them when its search finds nothing.
bool isSpaceToPango(char32_t c) {
    switch (g_unichar_type(static_cast<gunichar>(c))) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_SPACE_SEPARATOR: return true;
        default: return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    }
}

// A paragraph keeps this many tabs; the ones after them are laid out as spaces. Pango places a tab by measuring
// everything before it on its line again, so a line of n tabs costs n²; 64 tab stops are far wider than a screen,
// and far more columns than a table shown on one has.
constexpr int kMostTabs = 64;

// Pango orders the runs of a line that holds both directions in time to the square of their number (a run each
// script, font, style and direction), but the runs of a right-to-left stretch, which it orders in time to their
// number. A line no wider than its layout holds a few runs but those of invisible characters, the direction marks,
// embeddings and isolates: a paragraph keeps this many of them and lays out the ones after them as word joiners
// (as invisible, and no break). A paragraph on one line holds all of its runs: past this many characters of a
// paragraph of both directions (wider than a screen shows), the rest of it is laid out as one right-to-left stretch.
constexpr int kMostDirectionMarks = 256;
constexpr std::size_t kMostMixedOnOneLine = 1024;

bool isDirectionMark(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Where, in a paragraph laid out on one line, the stretch laid out right to left starts (at a character that
// starts a cluster); npos for a paragraph of one direction or of no more than kMostMixedOnOneLine units.
std::size_t oneDirectionFrom(std::u16string_view paragraph) {
    if (paragraph.size() <= kMostMixedOnOneLine) return std::u16string::npos;
    UErrorCode error = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(paragraph.size()), 0, &error);
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(paragraph.data()), static_cast<int32_t>(paragraph.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &error);
    const bool mixed = U_SUCCESS(error) && ubidi_getDirection(bidi) == UBIDI_MIXED;
    ubidi_close(bidi);
    if (!mixed) return std::u16string::npos;
    std::size_t at = kMostMixedOnOneLine;
    auto joins = [&](std::size_t i) {
        return U16_IS_TRAIL(paragraph[i]) || isMark(UTF16::codePointAt(paragraph, i)) || paragraph[i] == 0x200D ||
               paragraph[i - 1] == 0x200D;
    };
    while (at < paragraph.size() && joins(at)) ++at;
    return at < paragraph.size() ? at : std::u16string::npos;
}

// What a paragraph has laid out of what it keeps a number of.
struct Budgets {
    int tabs = 0, directionMarks = 0;
};

// The character the layout's copy holds for one of the text. Pango takes its text up to a NUL whatever length it is
// given, and the bidirectional rules take U+001C–U+001E for paragraph separators and U+001F for a segment
// separator, after which even invisible characters start runs of their own direction: NUL, lone surrogates and the
// control characters but tab and the line breaks show as the replacement character, as a bad sequence in a reply's
// text does, in their own place. Vertical tab and form feed break the line, as U+2028 does.
char32_t laidOutAs(char32_t c, Budgets& budgets) {
    if (c == u'\t') return ++budgets.tabs > kMostTabs ? U' ' : c;
    if (isDirectionMark(c)) return ++budgets.directionMarks > kMostDirectionMarks ? 0x2060 : c;
    if (c == 0x0B || c == 0x0C) return 0x2028;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    return c;
}

// Whether the line of a layout (or its last, for a layout of fewer) is wider than the width.
bool lineWiderThan(PangoLayout* layout, int line, CGFloat width) {
    PangoLayoutLine* shown = pango_layout_get_line_readonly(layout, std::min(line, pango_layout_get_line_count(layout) - 1));
    PangoRectangle logical;
    pango_layout_line_get_extents(shown, nullptr, &logical);
    return logical.width > static_cast<int>(width * kScale);
}

// Where the text may be cut without changing its glyphs: each stretch asked about is itemized as Pango itemizes
// the paragraph (fonts, scripts, directions) and shaped, and a byte is a safe cut when a cluster starts there
// that the shaper does not flag unsafe to break (a ligature, a kerning pair or a joining across it).
class SafeCuts {
public:
    SafeCuts(const std::string& text, PangoAttrList* attrs)
        : text_(text), list_(attrs), attrs_(pango_attr_list_get_iterator(attrs)), buffer_(hb_buffer_create()) {}
    ~SafeCuts() {
        pango_attr_iterator_destroy(attrs_);
        hb_buffer_destroy(buffer_);
    }
    SafeCuts(const SafeCuts&) = delete;
    SafeCuts& operator=(const SafeCuts&) = delete;

    // Asked at ascending bytes only.
    bool at(int byte) {
        if (byte < from_ || byte >= trusted_) shape(byte);
        return kinds_[static_cast<std::size_t>(byte - from_)] == kSafe;
    }

private:
    enum Kind : std::uint8_t { kInside, kSafe, kUnsafe };
    // Characters shaped before and after the byte asked about, so that what joins across it is seen.
    static constexpr int kContext = 8, kAhead = 40;

    void shape(int byte) {
        const int length = static_cast<int>(text_.size());
        const char* text = text_.data();
        from_ = byte;
        for (int i = 0; i < kContext && from_ > 0; ++i) from_ = static_cast<int>(g_utf8_prev_char(text + from_) - text);
        int to = byte;
        for (int i = 0; i < kAhead && to < length; ++i) to = static_cast<int>(g_utf8_next_char(text + to) - text);
        int last = to;  // cuts this near the end are decided by what follows: trusted only at the text's end
        for (int i = 0; i < kContext && to < length; ++i) to = static_cast<int>(g_utf8_next_char(text + to) - text);
        trusted_ = to == length ? length + 1 : last;
        kinds_.assign(static_cast<std::size_t>(to - from_ + 1), kInside);
        kinds_[static_cast<std::size_t>(to - from_)] = kSafe;
        int start = 0, end = 0;
        pango_attr_iterator_range(attrs_, &start, &end);
        while (end <= from_ && pango_attr_iterator_next(attrs_)) pango_attr_iterator_range(attrs_, &start, &end);
        PangoAttrIterator* iterator = pango_attr_iterator_copy(attrs_);
        GList* items = pango_itemize(zdMeasuringContext(), text, from_, to - from_, list_, iterator);
        pango_attr_iterator_destroy(iterator);
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<PangoItem*>(l->data);
            kinds_[static_cast<std::size_t>(item->offset - from_)] = kSafe;
            if (!item->analysis.font) continue;
            hb_buffer_clear_contents(buffer_);
            hb_buffer_add_utf8(buffer_, text, length, static_cast<unsigned>(item->offset), item->length);
            hb_buffer_set_direction(buffer_, item->analysis.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer_);
            hb_shape(pango_font_get_hb_font(item->analysis.font), buffer_, nullptr, 0);
            unsigned count = 0;
            const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer_, &count);
            for (unsigned i = 0; i < count; ++i) {
                Kind& kind = kinds_[glyphs[i].cluster - static_cast<unsigned>(from_)];
                if (glyphs[i].cluster == static_cast<unsigned>(item->offset)) continue;
                if (hb_glyph_info_get_glyph_flags(&glyphs[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) kind = kUnsafe;
                else if (kind == kInside) kind = kSafe;
            }
        }
        g_list_free_full(items, reinterpret_cast<GDestroyNotify>(pango_item_free));
    }

    const std::string& text_;
    PangoAttrList* list_;
    PangoAttrIterator* attrs_;
    hb_buffer_t* buffer_;
    int from_ = 0, trusted_ = 0;
    std::vector<Kind> kinds_;
};

std::vector<int> seamsOfLongRuns(const std::string& utf8, PangoAttrList* attrs) {
    const int length = static_cast<int>(utf8.size());
    const glong chars = g_utf8_strlen(utf8.data(), length);
    if (chars <= kSeamSpan) return {};
    // The default rules only: a script's own (Thai words) would read the whole paragraph as one piece.
    std::vector<PangoLogAttr> breaks(static_cast<std::size_t>(chars) + 1);
    pango_default_break(utf8.data(), length, nullptr, breaks.data(), static_cast<int>(breaks.size()));
    SafeCuts safe(utf8, attrs);
    std::vector<int> seams;
    int since = 0;  // characters since the last seam
    const char* p = utf8.data();
    for (glong c = 0; c < chars; ++c, p = g_utf8_next_char(p), ++since) {
        if (since < kSeamSpan || !breaks[c].is_cursor_position) continue;
        const int byte = static_cast<int>(p - utf8.data());
        const bool wanted = breaks[c].is_line_break || since >= 2 * kSeamSpan;
        if (since >= 2 * kSeamSpan + kSeamSearch || (wanted && safe.at(byte))) {
            seams.push_back(byte);
            since = 0;
        }
    }
    return seams;
}

// The seams and the runs of characters no font has, as attributes that end an item there: the fallback search
// off on each run, on (as without an attribute) from each seam. Pango ends items only where what chooses their
// font changes, so a seam is an attribute of that kind too, and no two of them overlap.
void addRunsToLayout(PangoAttrList* attrs, const std::vector<int>& seams, const std::vector<std::pair<int, int>>& noFont,
                     int length) {
    std::vector<int> cuts = seams;
    for (auto [from, to] : noFont) cuts.insert(cuts.end(), {from, to});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    auto run = noFont.begin();
    for (std::size_t i = 0; i < cuts.size() && cuts[i] < length; ++i) {
        while (run != noFont.end() && run->second <= cuts[i]) ++run;
        PangoAttribute* a = pango_attr_fallback_new(run == noFont.end() || run->first > cuts[i]);
        a->start_index = static_cast<guint>(cuts[i]);
        a->end_index = static_cast<guint>(i + 1 < cuts.size() ? cuts[i + 1] : length);
        pango_attr_list_insert(attrs, a);
    }
}

}  // namespace

struct TextLayout::Impl {
    std::vector<PangoLayout*> layouts;
    std::vector<Line> lines;
    // Where each paragraph's text lies: its UTF-16 range, the byte of its layout text at each of its
    // UTF-16 positions (one more for its end), its top and its head indent.
    struct ParagraphPlace {
        PangoLayout* layout;
        std::size_t start, end;
        std::vector<int> byteAt;
        double top, head;
        // Runs of marks left out of the layout's text, [from, to) in UTF-16 positions from the paragraph's
        // start, in order; their positions have the byte of the character after them.
        std::vector<std::pair<std::size_t, std::size_t>> leftOut;
        // The UTF-16 position of a byte of the layout's text: of the character it belongs to, or of the
        // one after a soft hyphen put in for a break or after marks left out.
        std::size_t positionOfByte(int byte) const {
            auto at = static_cast<std::size_t>(std::lower_bound(byteAt.begin(), byteAt.end(), byte) - byteAt.begin());
            auto run = std::lower_bound(leftOut.begin(), leftOut.end(), std::make_pair(at, std::size_t{0}));
            if (run != leftOut.end() && run->first == at) at = run->second;
            return start + std::min<std::size_t>(at, end - start);
        }
    };
    // The paragraph holding a UTF-16 position (the last one for a position past the text), and the
    // position within it; null without paragraphs.
    const ParagraphPlace* placeOf(std::size_t index, std::size_t* at) const {
        for (const auto& place : places) {
            if (index > place.end && &place != &places.back()) continue;
            *at = std::min(index < place.start ? 0 : index - place.start, place.byteAt.size() - 1);
            return &place;
        }
        return nullptr;
    }
    std::vector<ParagraphPlace> places;
    double width = 0;
    double height = 0;

    ~Impl() {
        for (auto& l : lines) pango_layout_line_unref(l.line);
        for (auto* l : layouts) g_object_unref(l);
    }
};

TextLayout::TextLayout(const NSAttributedString& text, const Options& options) : impl_(std::make_unique<Impl>()) {
    const std::u16string& s = text.utf16();
    if (s.empty()) return;
    std::size_t shown = s.size();
    if (shown > kMostUnitsLaidOut) {
        shown = kMostUnitsLaidOut;
        if (U16_IS_LEAD(s[shown - 1])) --shown;  // not half a character
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            ZDLogError("A text of {} UTF-16 units is laid out up to its first {} only", s.size(), shown);
    }
    const bool limitedWidth = options.wrap && options.width > 0;
    int linesLeft = options.maximumNumberOfLines > 0 ? options.maximumNumberOfLines : -1;

    // Paragraphs: [start, end) without the separator; the separator's attributes stand in for an empty one.
    struct Paragraph {
        std::size_t start, end, attrIndex;
    };
    std::vector<Paragraph> paragraphs;
    std::size_t start = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        if (!isParagraphSeparator(s[i])) continue;
        paragraphs.push_back({start, i, i});
        if (s[i] == u'\r' && i + 1 < shown && s[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    paragraphs.push_back({start, shown, start < shown ? start : shown - 1});

    double y = 0;
    for (std::size_t p = 0; p < paragraphs.size() && linesLeft != 0; ++p) {
        const Paragraph& para = paragraphs[p];
        NSAttributes paraAttrs = text.attributesAtIndex(para.start < para.end ? para.start : para.attrIndex);
        auto style = styleIn(paraAttrs);
        NSParagraphStyle defaults;
        const NSParagraphStyle& ps = style ? *style : defaults;
        const bool hyphenate = ps.hyphenationFactor > 0;
        const bool cut = shown < s.size() && p + 1 == paragraphs.size();  // the last paragraph shown ends the cut
        const bool truncating = ps.lineBreakMode == NSLineBreakMode::ByTruncatingHead ||
                                ps.lineBreakMode == NSLineBreakMode::ByTruncatingTail ||
                                ps.lineBreakMode == NSLineBreakMode::ByTruncatingMiddle;
        bool wraps = limitedWidth && ps.lineBreakMode != NSLineBreakMode::ByClipping;
        if (truncating && options.maximumNumberOfLines <= 0) wraps = false;  // one ellipsized line
        // A paragraph on one line that is not shortened to its width has all its runs on it.
        const std::size_t rightToLeftFrom =
            wraps || (limitedWidth && truncating) ? std::u16string::npos
                                                  : oneDirectionFrom(std::u16string_view(s).substr(para.start, para.end - para.start));

        // The paragraph's text in UTF-8 with its attributes; soft hyphens go in where words may break.
        std::string utf8;
        std::vector<int> byteAt(para.end - para.start + 1, 0);
        PangoAttrList* attrs = pango_attr_list_new();
        int marksOfLetter = 0;
        Budgets budgets;
        std::vector<std::pair<std::size_t, std::size_t>> leftOut;
        std::vector<std::pair<int, int>> noFont;  // byte ranges of characters no font has
        // The paragraph's attributes that Pango draws, on [begin, end) of its text.
        auto addAttributes = [&](const NSAttributes& a, guint begin, guint end) {
            PangoFontDescription* fd = zdFontDescription(*fontIn(a));
            PangoAttribute* fa = pango_attr_font_desc_new(fd);
            pango_font_description_free(fd);
            fa->start_index = begin;
            fa->end_index = end;
            pango_attr_list_insert(attrs, fa);
            if (auto c = colorIn(a, NSForegroundColorAttributeName)) addColor(attrs, *c, false, begin, end);
            if (auto c = colorIn(a, NSBackgroundColorAttributeName)) addColor(attrs, *c, true, begin, end);
            if (long u = integerIn(a, NSUnderlineStyleAttributeName)) {
                PangoAttribute* ua = pango_attr_underline_new(u == NSUnderlineStyleDouble ? PANGO_UNDERLINE_DOUBLE
                                                                                           : PANGO_UNDERLINE_SINGLE);
                ua->start_index = begin;
                ua->end_index = end;
                pango_attr_list_insert(attrs, ua);
            }
            if (integerIn(a, NSStrikethroughStyleAttributeName)) {
                PangoAttribute* sa = pango_attr_strikethrough_new(TRUE);
                sa->start_index = begin;
                sa->end_index = end;
                pango_attr_list_insert(attrs, sa);
            }
            if (double kern = doubleIn(a, NSKernAttributeName); kern != 0) {
                PangoAttribute* ka = pango_attr_letter_spacing_new(static_cast<int>(std::lround(kern * kScale)));
                ka->start_index = begin;
                ka->end_index = end;
                pango_attr_list_insert(attrs, ka);
            }
        };
        text.enumerateAttributesInRange({para.start, para.end - para.start}, [&](const NSAttributes& a, NSRange r,
                                                                                 bool&) {
            guint begin = static_cast<guint>(utf8.size());
            std::u16string_view chunk(s.data() + r.location, r.length);
            const std::size_t offset = r.location - para.start;
            // One code point, noting where each of its UTF-16 units starts in the layout's text (a mark left
            // out: where the next character starts).
            auto append = [&](std::size_t i) {
                std::size_t n = 1;
                char32_t c = UTF16::codePointAt(chunk, i, &n);
                c = laidOutAs(c, budgets);
                if (offset + i == rightToLeftFrom) UTF16::appendUTF8(utf8, 0x202E);  // right-to-left override
                for (std::size_t k = 0; k < n; ++k) byteAt[offset + i + k] = static_cast<int>(utf8.size());
                const bool mark = isMark(c);
                if (mark)
                    ++marksOfLetter;
                else if (!isLookedPast(c))
                    marksOfLetter = 0;
                if (!mark || marksOfLetter <= kMostMarksShown) {
                    const int before = static_cast<int>(utf8.size());
                    UTF16::appendUTF8(utf8, c);
                    const bool open = !noFont.empty() && noFont.back().second == before;
                    if (c >= 0x80 && (open ? !zdSomeFontHas(c) || isSpaceToPango(c) : !isSpaceToPango(c) && !zdSomeFontHas(c))) {
                        if (open) noFont.back().second = static_cast<int>(utf8.size());
                        else noFont.emplace_back(before, static_cast<int>(utf8.size()));
                    }
                } else if (!leftOut.empty() && leftOut.back().second == offset + i) {
                    leftOut.back().second += n;
                } else {
                    leftOut.emplace_back(offset + i, offset + i + n);
                }
                return n;
            };
            for (std::size_t i = 0; i < chunk.size();) {
                if (hyphenate && isWordLetter(chunk[i])) {
                    std::size_t j = i;
                    while (j < chunk.size() && isWordLetter(chunk[j])) ++j;
                    std::u16string_view word = chunk.substr(i, j - i);
                    auto points = zdHyphenationPoints(word);
                    std::size_t next = 0;
                    for (std::size_t k = 0; k < word.size();) {
                        if (next < points.size() && points[next] == k) {
                            UTF16::appendUTF8(utf8, 0x00AD);
                            ++next;
                        }
                        k += append(i + k);
                    }
                    i = j;
                    continue;
                }
                i += append(i);
            }
            byteAt[offset + chunk.size()] = static_cast<int>(utf8.size());
            if (cut && r.location + r.length == para.end) utf8 += kCutMark;  // in the style of the text before it
            addAttributes(a, begin, static_cast<guint>(utf8.size()));
        });
        if (cut && para.start == para.end) {  // the text is cut after a paragraph's end
            utf8 += kCutMark;
            addAttributes(paraAttrs, 0, static_cast<guint>(utf8.size()));
        }
        // Pango would add hyphens at any break inside a word; only a hyphenating paragraph shows them.
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(hyphenate));

        const double head = std::max<double>(ps.headIndent, 0);
        const double first = std::max<double>(ps.firstLineHeadIndent, 0);
        {
            // Where the seams go is found with the fallback search off on those runs too.
            PangoAttrList* found = noFont.empty() ? pango_attr_list_ref(attrs) : pango_attr_list_copy(attrs);
            addRunsToLayout(found, {}, noFont, static_cast<int>(utf8.size()));
            addRunsToLayout(attrs, seamsOfLongRuns(utf8, found), noFont, static_cast<int>(utf8.size()));
            pango_attr_list_unref(found);
        }

        PangoLayout* layout = pango_layout_new(zdMeasuringContext());
        impl_->layouts.push_back(layout);
        PangoFontDescription* base = zdFontDescription(*fontIn(paraAttrs));
        pango_layout_set_font_description(layout, base);
        pango_font_description_free(base);
        pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);

        // A width makes pango wrap, so a clipped paragraph gets none and stays on one line.
        if (limitedWidth && (wraps || truncating)) {
            pango_layout_set_width(layout, static_cast<int>(std::max(0.0, options.width - head) * kScale));
            pango_layout_set_indent(layout, static_cast<int>((first - head) * kScale));
        } else if (first != head) {
            pango_layout_set_indent(layout, static_cast<int>((first - head) * kScale));
        }
        // Tab stops (a table's columns) count from the leading margin, the layout's from the head indent. Stops
        // past the width would put a cell where no line reaches: a table too wide keeps the fixed interval and
        // wraps as any text does.
        if (!ps.tabStops.empty() && !(limitedWidth && ps.tabStops.back() > options.width)) {
            std::vector<int> stops;
            for (CGFloat stop : ps.tabStops)
                if (stop > head) stops.push_back(static_cast<int>(std::lround((stop - head) * kScale)));
            if (!stops.empty()) {
                PangoTabArray* tabs = pango_tab_array_new(static_cast<int>(stops.size()), FALSE);
                for (std::size_t i = 0; i < stops.size(); ++i)
                    pango_tab_array_set_tab(tabs, static_cast<int>(i), PANGO_TAB_LEFT, stops[i]);
                pango_layout_set_tabs(layout, tabs);
                pango_tab_array_free(tabs);
            }
        }
        if (wraps) {
            pango_layout_set_wrap(layout, ps.lineBreakMode == NSLineBreakMode::ByCharWrapping ? PANGO_WRAP_CHAR
                                                                                               : PANGO_WRAP_WORD_CHAR);
        }
        PangoEllipsizeMode ellipsis = ps.lineBreakMode == NSLineBreakMode::ByTruncatingHead     ? PANGO_ELLIPSIZE_START
                                      : ps.lineBreakMode == NSLineBreakMode::ByTruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                                                : PANGO_ELLIPSIZE_END;
        if (limitedWidth && truncating && !wraps) {
            pango_layout_set_ellipsize(layout, ellipsis);
            pango_layout_set_height(layout, -1);
        }
        switch (ps.alignment) {
            case NSTextAlignment::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
            case NSTextAlignment::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
            case NSTextAlignment::Justified: pango_layout_set_justify(layout, TRUE); break;
            default: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
        }
        if (ps.lineHeightMultiple > 0)
            pango_layout_set_line_spacing(layout, ps.lineHeightMultiple);
        else if (ps.lineSpacing > 0)
            pango_layout_set_spacing(layout, static_cast<int>(ps.lineSpacing * kScale));
        // A truncating paragraph past its lines ends with an ellipsis; so does one whose last line shown is wider
        // than the width, as a cluster no line break may cut is (thousands of Hangul jamo). Pango keeps the lines
        // it has made for such a paragraph when told to ellipsize it (nothing wrapped), so it is told to make
        // them again.
        if (linesLeft > 0 && pango_layout_get_line_count(layout) > linesLeft) {
            if (truncating) pango_layout_set_ellipsize(layout, ellipsis);
            pango_layout_set_height(layout, -linesLeft);
        } else if (linesLeft > 0 && truncating && wraps && lineWiderThan(layout, linesLeft - 1, options.width - head)) {
            pango_layout_set_ellipsize(layout, ellipsis);
            pango_layout_set_height(layout, -linesLeft);
            pango_layout_context_changed(layout);
        }

        if (p > 0) y += std::max<double>(ps.paragraphSpacingBefore, 0);
        impl_->places.push_back({layout, para.start, para.end, std::move(byteAt), y, head, std::move(leftOut)});
        PangoLayoutIter* it = pango_layout_get_iter(layout);
        int taken = 0;
        double lastBottom = 0;
        do {
            if (linesLeft >= 0 && taken >= linesLeft) break;
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(it, nullptr, &logical);
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(it, &y0, &y1);
            Line line;
            line.line = pango_layout_line_ref(pango_layout_iter_get_line_readonly(it));
            line.place = impl_->places.size() - 1;
            line.x = logical.x / kScale + head;
            line.baseline = y + pango_layout_iter_get_baseline(it) / kScale;
            line.top = y + y0 / kScale;
            line.bottom = y + y1 / kScale;
            impl_->lines.push_back(line);
            double right = (logical.x + logical.width) / kScale + head;
            // With a limited width the alignment offset is not part of the text's own width.
            double w = limitedWidth ? logical.width / kScale + (taken == 0 ? first : head) : right;
            impl_->width = std::max(impl_->width, w);
            lastBottom = line.bottom;
            ++taken;
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        if (linesLeft > 0) linesLeft -= taken;
        y = lastBottom;
        if (p + 1 < paragraphs.size() && linesLeft != 0) y += std::max<double>(ps.paragraphSpacing, 0);
    }
    impl_->height = y;
}

TextLayout::~TextLayout() = default;

CGSize TextLayout::size() const { return {static_cast<CGFloat>(impl_->width), static_cast<CGFloat>(impl_->height)}; }
int TextLayout::lineCount() const { return static_cast<int>(impl_->lines.size()); }
CGFloat TextLayout::firstBaseline() const {
    return impl_->lines.empty() ? 0 : static_cast<CGFloat>(impl_->lines.front().baseline);
}

CGRect TextLayout::caretRect(std::size_t index) const {
    std::size_t at = 0;
    const Impl::ParagraphPlace* place = impl_->placeOf(index, &at);
    if (!place) return CGRectZero;
    PangoRectangle strong;
    pango_layout_get_cursor_pos(place->layout, place->byteAt[at], &strong, nullptr);
    return CGRectMake(static_cast<CGFloat>(strong.x / kScale + place->head), static_cast<CGFloat>(place->top + strong.y / kScale),
                      0, static_cast<CGFloat>(strong.height / kScale));
}

std::size_t TextLayout::indexAtPoint(CGPoint point) const {
    const auto& lines = impl_->lines;
    if (lines.empty()) return 0;
    // Lines go down the text: the first whose bottom is below the point holds it or is the nearest below.
    auto it = std::upper_bound(lines.begin(), lines.end(), static_cast<double>(point.y),
                               [](double y, const Line& l) { return y < l.bottom; });
    if (it == lines.end()) --it;
    else if (it != lines.begin() && point.y < it->top && it->top - point.y > point.y - std::prev(it)->bottom) --it;
    const Impl::ParagraphPlace& place = impl_->places[it->place];
    if (it->line->length == 0) return place.positionOfByte(it->line->start_index);  // an empty paragraph
    const int x = static_cast<int>(std::lround((point.x - it->x) * kScale));
    int byte = 0, trailing = 0;
    pango_layout_line_x_to_index(it->line, x, &byte, &trailing);
    // Pango answers the character under the point. A character a reader sees may be several (an emoji with
    // its skin tone): the caret goes to the nearer edge of the whole of it, but never to the end of a line
    // that wraps, which is where the next line starts.
    const char* text = pango_layout_get_text(place.layout);
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(place.layout, &count);
    glong first = g_utf8_pointer_to_offset(text, text + byte), last = first;
    while (first > 0 && !attrs[first].is_cursor_position) --first;
    while (last + 1 < count - 1 && !attrs[last + 1].is_cursor_position) ++last;
    const int startByte = static_cast<int>(g_utf8_offset_to_pointer(text, first) - text);
    const int lastByte = static_cast<int>(g_utf8_offset_to_pointer(text, last) - text);
    const int endByte = static_cast<int>(g_utf8_next_char(text + lastByte) - text);
    int startX = 0, endX = 0;
    pango_layout_line_index_to_x(it->line, startByte, FALSE, &startX);
    pango_layout_line_index_to_x(it->line, endByte, FALSE, &endX);
    const bool wraps = std::next(it) != lines.end() && std::next(it)->place == it->place;
    const bool lineEnd = endByte >= it->line->start_index + it->line->length;
    const bool after = std::abs(x - endX) < std::abs(x - startX) && !(wraps && lineEnd);
    return place.positionOfByte(after ? endByte : startByte);
}

TextLayout::LineSpan TextLayout::lineAt(std::size_t index) const {
    std::size_t at = 0;
    const Impl::ParagraphPlace* place = impl_->placeOf(index, &at);
    if (!place) return {};
    int lineNumber = 0;
    pango_layout_index_to_line_x(place->layout, place->byteAt[at], FALSE, &lineNumber, nullptr);
    PangoLayoutLine* line = pango_layout_get_line_readonly(place->layout, lineNumber);
    if (!line) return {place->start, place->end, false};
    return {place->positionOfByte(line->start_index), place->positionOfByte(line->start_index + line->length),
            lineNumber + 1 < pango_layout_get_line_count(place->layout)};
}

void TextLayout::draw(CGContext& context, CGPoint origin, CGFloat maxHeight) const {
    cairo_t* cr = context.cairoContext();
    if (!cr || impl_->lines.empty()) return;
    const double alpha = context.alpha();
    cairo_save(cr);
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    if (alpha < 1) cairo_push_group(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);  // text without a colour attribute is black
    for (const auto& l : impl_->lines) {
        if (maxHeight > 0 && l.bottom > maxHeight + 0.5) break;
        cairo_move_to(cr, origin.x + l.x, origin.y + l.baseline);
        pango_cairo_show_layout_line(cr, l.line);
    }
    if (alpha < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_new_path(cr);
    if (path->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, path);
    cairo_path_destroy(path);
    cairo_restore(cr);
}
