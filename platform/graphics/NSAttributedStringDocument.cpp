// Reading documents into attributed strings: plain text, and HTML behind an allow-list. The HTML reader
// keeps text and the formatting of a fixed set of tags, inline styles and simple class rules of <style>
// blocks; it fetches nothing (no images, style sheets, scripts or frames) and drops the content of
// elements that only carry such things. Input is limited in size, in nesting, in the formatting elements it
// leaves open, in attributes per tag and in style rules, so that reading it never recurses deeper than the
// nesting limit and costs about its size: markup is measured in one pass before a tree is built from it. A
// link whose address is longer than any page would hold keeps its text but is no link.
#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/UTF16.h"
#include "graphics/HTMLMarkupScan.h"
#include "graphics/HTMLStyleSheet.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/TextLayout.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"

namespace {

constexpr std::size_t kMaxDocumentBytes = 512 * 1024;
constexpr std::size_t kMaxPlainTextBytes = kMaxDocumentBytes * 8;
constexpr std::size_t kMaxTags = 20000;
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxOpenFormatting = 32;
constexpr std::size_t kMaxAttributes = 64;
constexpr std::size_t kMaxStyleSelectors = 1000;
// Longer than any address a page would hold; each run of a link's text carries its address.
constexpr std::size_t kMaxLinkLength = 2048;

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

using html::lower;
using html::Style;
using html::trimmed;

// ---- the tree walk ----

enum class Kind { Drop, Block, Inline, LineBreak, Cell };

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
        case GUMBO_TAG_TD: case GUMBO_TAG_TH: return Kind::Cell;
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
    std::string l = lower(trimmed(href));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("mailto:", 0) == 0 ||
           l.rfind("tel:", 0) == 0;
}

// The attributes of text in that style; spacingBefore for the text that starts a paragraph.
NSAttributes attributesFor(const Style& st, double spacingBefore = 0) {
    NSAttributes a;
    unsigned traits = (st.bold ? unsigned(UIFont::TraitBold) : 0u) | (st.italic ? unsigned(UIFont::TraitItalic) : 0u);
    a[std::string(NSFontAttributeName)] = Value(std::make_shared<UIFont>(st.family, static_cast<CGFloat>(st.size), traits));
    a[std::string(NSForegroundColorAttributeName)] = Value(st.color);
    auto ps = std::make_shared<NSParagraphStyle>();
    ps->alignment = st.alignment;
    ps->paragraphSpacing = static_cast<CGFloat>(st.paragraphSpacing);
    ps->paragraphSpacingBefore = static_cast<CGFloat>(spacingBefore);
    ps->headIndent = ps->firstLineHeadIndent = static_cast<CGFloat>(16 * st.listDepth);
    a[std::string(NSParagraphStyleAttributeName)] = Value(ps);
    if (st.underline) a[std::string(NSUnderlineStyleAttributeName)] = Value(static_cast<int>(NSUnderlineStyleSingle));
    if (st.strike) a[std::string(NSStrikethroughStyleAttributeName)] = Value(1);
    if (!st.link.empty()) a[std::string(NSLinkAttributeName)] = Value(st.link);
    return a;
}

// The most cells in one of the table's own rows (rows of tables inside its cells are theirs).
std::size_t columnsOf(const GumboElement& table) {
    std::size_t most = 0;
    auto countRow = [&most](const GumboNode* row) {
        std::size_t cells = 0;
        for (unsigned i = 0; i < row->v.element.children.length; ++i) {
            auto* c = static_cast<const GumboNode*>(row->v.element.children.data[i]);
            if (c->type == GUMBO_NODE_ELEMENT && kindOf(c->v.element.tag) == Kind::Cell) ++cells;
        }
        most = std::max(most, cells);
    };
    auto isRow = [](const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_TR; };
    for (unsigned i = 0; i < table.children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(table.children.data[i]);
        if (child->type != GUMBO_NODE_ELEMENT) continue;
        if (isRow(child)) countRow(child);
        const GumboTag tag = child->v.element.tag;
        if (tag != GUMBO_TAG_THEAD && tag != GUMBO_TAG_TBODY && tag != GUMBO_TAG_TFOOT) continue;
        for (unsigned j = 0; j < child->v.element.children.length; ++j) {
            auto* row = static_cast<const GumboNode*>(child->v.element.children.data[j]);
            if (isRow(row)) countRow(row);
        }
    }
    return most;
}

class Builder {
public:
    explicit Builder(html::StyleSheet sheet) : sheet_(std::move(sheet)) {}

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
        // Rows and cells are set out as such in a table with columns; in any other table they are blocks.
        const bool inColumns = !tables_.empty() && tables_.back().form == TableForm::Columns;
        const bool row = el.tag == GUMBO_TAG_TR && inColumns;
        if (kind == Kind::Cell && !inColumns) kind = Kind::Block;
        if (kind == Kind::LineBreak) {
            if (cellDepth_ > 0) {  // a row stays on its line
                softBreak();
                return;
            }
            trimTrailingSpace();
            appendRaw(u"\u2028", parent);
            atLineStart_ = true;
            return;
        }
        Style st = parent;
        applyTag(el, st, parent);
        applyRules(el, st, parent.size);
        if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "style"))
            html::Declarations::parse(a->value).applyTo(st, parent.size);

        if (kind == Kind::Cell) {
            startCell(st);
            const std::size_t begin = out_->length();
            ++cellDepth_;
            walkChildren(&el.children, st);
            --cellDepth_;
            auto& rows = tables_.back().rows;
            if (rows.empty()) rows.emplace_back();  // a cell the parser left outside a row
            rows.back().push_back({begin, out_->length() - begin});
            pendingSpace_ = false;
            return;
        }
        // Inside a cell a block is set apart by a space: a word processor puts each cell's text in a paragraph.
        const bool block = kind == Kind::Block && cellDepth_ == 0;
        if (kind == Kind::Block && !block) softBreak();
        if (block) breakLine(parent);
        if (el.tag == GUMBO_TAG_TABLE) openTable(el, st);
        if (row) {
            rowCells_.push_back(0);
            tables_.back().rows.emplace_back();
        }
        if (el.tag == GUMBO_TAG_LI) {
            std::u16string marker = listCounters_.empty() || listCounters_.back() < 0
                                        ? std::u16string(u"\u2022 ")
                                        : UTF16::fromUTF8(std::to_string(++listCounters_.back()) + ". ");
            // In a cell's line an item is set apart from what comes before it, as its other blocks are.
            if (pendingSpace_ && !atLineStart_) marker.insert(marker.begin(), u' ');
            appendRaw(marker, st);
            atLineStart_ = true;
        }
        bool list = el.tag == GUMBO_TAG_UL || el.tag == GUMBO_TAG_OL;
        if (list) listCounters_.push_back(el.tag == GUMBO_TAG_OL ? 0 : -1);
        walkChildren(&el.children, st);
        if (list) listCounters_.pop_back();
        if (row) {
            rowCells_.pop_back();
            // A row whose last cell is empty still ends its line.
            endLine(st);
        }
        if (el.tag == GUMBO_TAG_TABLE) closeTable();
        if (kind == Kind::Block && !block) softBreak();
        if (block) breakLine(st);
        if (el.tag == GUMBO_TAG_HR) breakLine(st);
    }

private:
    // How a table is set out. A table with columns (a row of two cells or more) outside any cell has its rows
    // on lines of their own and its cells kept apart by a tab, to a stop past each column's widest cell. A
    // table of one column (as e-mail and page editors wrap a whole text in one cell) adds nothing: its blocks
    // and line breaks stay lines. The rows and cells of a table with columns inside a cell are blocks of that
    // cell, their words kept apart on its line.
    enum class TableForm { Columns, OneColumn, InCell };
    struct Table {
        TableForm form;
        double gap;  // between columns
        // The cells of each row, in the table's own text, which is written apart from the text around it.
        std::vector<std::vector<NSRange>> rows;
        std::shared_ptr<NSMutableAttributedString> outside;
    };

    html::StyleSheet sheet_;
    std::shared_ptr<NSMutableAttributedString> out_ = std::make_shared<NSMutableAttributedString>();
    std::vector<Table> tables_;
    int columnTablesOpen_ = 0;
    bool atLineStart_ = true;
    bool pendingSpace_ = false;
    bool lineEnded_ = true;  // nothing written, or the last thing written ends a line
    bool paragraphEnded_ = true;  // nothing written, or the last thing written ends a paragraph
    // The space after the paragraph last begun: a paragraph that wants more space around it (a <p>, a heading)
    // takes the rest before it, as a page's margins between blocks collapse into the larger one. Without that, a
    // paragraph after a table's last row, or after a list, sat against it and read as one more row or item.
    double spacingAfterLast_ = 0;
    std::vector<int> listCounters_;
    std::vector<int> rowCells_;  // cells begun in each open row
    int cellDepth_ = 0;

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
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "href")) {
                    std::string href(trimmed(a->value));
                    if (href.size() <= kMaxLinkLength && safeLink(href)) {
                        st.link = std::move(href);
                        st.underline = true;
                        st.color = UIColor::colorWithRed(0, 0, 0.933f, 1);
                    }
                }
                break;
            case GUMBO_TAG_FONT:
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "color"))
                    if (auto c = html::parseColor(a->value)) st.color = c;
                if (const GumboAttribute* a = gumbo_get_attribute(&el.attributes, "face")) {
                    std::string f = html::parseFamily(a->value);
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
        if (sheet_.empty()) return;
        const GumboAttribute* classes = gumbo_get_attribute(&el.attributes, "class");
        sheet_.applyTo(st, el.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(el.tag),
                       classes ? classes->value : "", parentSize);
    }

    void appendRaw(std::u16string_view text, const Style& st) {
        if (text.empty()) return;
        double before = 0;
        if (paragraphEnded_ && text.front() != u'\n') {
            before = std::max(0.0, st.paragraphSpacing - spacingAfterLast_);
            spacingAfterLast_ = st.paragraphSpacing;
        }
        // Only the paragraph that starts here takes the space (preformatted text holds several).
        const std::size_t first = before > 0 ? std::min(text.find(u'\n'), text.size() - 1) + 1 : text.size();
        out_->appendAttributedString(NSAttributedString(UTF16::toUTF8(text.substr(0, first)), attributesFor(st, before)));
        if (first < text.size())
            out_->appendAttributedString(NSAttributedString(UTF16::toUTF8(text.substr(first)), attributesFor(st)));
        pendingSpace_ = false;
        lineEnded_ = text.back() == u'\n' || text.back() == u'\u2028';
        paragraphEnded_ = text.back() == u'\n';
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

    void openTable(const GumboElement& el, const Style& st) {
        // Anything inside a table with columns (its cells, a caption) belongs to one of its lines.
        const TableForm form = columnsOf(el) < 2                          ? TableForm::OneColumn
                               : cellDepth_ > 0 || columnTablesOpen_ > 0 ? TableForm::InCell
                                                                          : TableForm::Columns;
        tables_.push_back({form, st.size, {}, nullptr});
        if (form != TableForm::Columns) return;
        ++columnTablesOpen_;
        tables_.back().outside = std::move(out_);
        out_ = std::make_shared<NSMutableAttributedString>();
    }

    void closeTable() {
        Table table = std::move(tables_.back());
        tables_.pop_back();
        if (table.form != TableForm::Columns) return;
        --columnTablesOpen_;
        auto text = std::move(out_);
        out_ = std::move(table.outside);
        out_->appendAttributedString(*withColumnStops(*text, table));
    }

    // The table's text with a tab stop past each column's widest cell, in every paragraph style of it; the last
    // stop is where the widest cells of all columns end. Each column is measured in one layout, its cells on
    // lines of their own (U+2028) without paragraph styles, as they stand inside their rows' lines; the first
    // column's stop also clears the widest first-line indent of the rows.
    static std::shared_ptr<NSAttributedString> withColumnStops(const NSAttributedString& text, const Table& table) {
        std::size_t columns = 0;
        for (const auto& cells : table.rows) columns = std::max(columns, cells.size());
        std::vector<NSMutableAttributedString> cellsOf(columns);
        CGFloat indent = 0;
        const std::u16string& units = text.utf16();
        const auto& runs = text.runs();
        std::size_t run = 0, runStart = 0;
        for (const auto& cells : table.rows) {
            for (std::size_t k = 0; k < cells.size(); ++k) {
                NSMutableAttributedString& column = cellsOf[k];
                if (cells[k].length == 0) continue;
                if (column.length() > 0) column.appendAttributedString(NSAttributedString("\u2028"));
                for (std::size_t at = cells[k].location; at < NSMaxRange(cells[k]);) {
                    while (runStart + runs[run].length <= at) runStart += runs[run++].length;
                    const std::size_t to = std::min(NSMaxRange(cells[k]), runStart + runs[run].length);
                    NSAttributes a = runs[run].attributes;
                    if (auto it = a.find(NSParagraphStyleAttributeName); it != a.end()) {
                        if (auto style = it->second.objectAs<NSParagraphStyle>(); style && k == 0 && at == cells[k].location)
                            indent = std::max(indent, style->firstLineHeadIndent);
                        a.erase(it);
                    }
                    column.appendAttributedString(NSAttributedString(UTF16::toUTF8(units.substr(at, to - at)), a));
                    at = to;
                }
            }
        }
        std::vector<CGFloat> stops;
        CGFloat x = indent;
        for (std::size_t k = 0; k < columns; ++k) {
            x += TextLayout(cellsOf[k], {}).size().width;
            if (k + 1 < columns) x += static_cast<CGFloat>(table.gap);
            stops.push_back(x);
        }
        // The same text, each paragraph style given the stops (a copy for each style the table's text holds).
        auto out = std::make_shared<NSMutableAttributedString>();
        std::map<const NSParagraphStyle*, std::shared_ptr<NSParagraphStyle>> withStops;
        std::size_t at = 0;
        for (const auto& r : runs) {
            NSAttributes a = r.attributes;
            auto it = a.find(NSParagraphStyleAttributeName);
            auto style = it == a.end() ? nullptr : it->second.objectAs<NSParagraphStyle>();
            auto& copy = withStops[style.get()];
            if (!copy) {
                copy = style ? style->mutableCopy() : std::make_shared<NSParagraphStyle>();
                copy->tabStops = stops;
            }
            a[std::string(NSParagraphStyleAttributeName)] = Value(copy);
            out->appendAttributedString(NSAttributedString(UTF16::toUTF8(units.substr(at, r.length)), a));
            at += r.length;
        }
        return out;
    }

    // A row's cells stay on its line, kept apart by a tab as other document readers do.
    void startCell(const Style& st) {
        pendingSpace_ = false;
        if (!rowCells_.empty() && rowCells_.back()++ > 0) appendRaw(u"\t", st);
        atLineStart_ = true;
    }

    // A break that a cell's line takes as a space between words.
    void softBreak() {
        if (!atLineStart_) pendingSpace_ = true;
    }

    // Ends the current line unless the last thing written ended one.
    void endLine(const Style& st) {
        pendingSpace_ = false;
        if (!lineEnded_) appendRaw(u"\n", st);
        atLineStart_ = true;
    }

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
    const html::MarkupLimits limits{static_cast<std::size_t>(kMaxDepth), kMaxOpenFormatting, kMaxAttributes};
    if (auto why = html::markupBeyondLimits(html, limits)) {
        if (error) *error = readError(*why);
        return nullptr;
    }
    // Parse errors are not recorded: each would hold a copy of the open elements.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) {
        if (error) *error = readError("the document could not be parsed");
        return nullptr;
    }
    if (elementDepth(output->document) > kMaxDepth) {
        gumbo_destroy_output(&options, output);
        if (error) *error = readError("the document's elements nest too deeply");
        return nullptr;
    }
    std::string css;
    collectStyles(output->document, css);
    auto sheet = html::StyleSheet::parse(css, kMaxStyleSelectors);
    if (!sheet) {
        gumbo_destroy_output(&options, output);
        if (error) *error = readError("the document's style sheet has too many selectors");
        return nullptr;
    }
    Builder builder(std::move(*sheet));
    builder.walk(output->document, Style{});
    gumbo_destroy_output(&options, output);
    return builder.result();
}

// Text whose white space is run together, each U+2029 starting a line (none first or last, none empty).
std::string paragraphs(std::string_view text) {
    constexpr std::string_view kBreak = "\u2029";
    std::string out;
    out.reserve(text.size());
    bool space = false, lineBreak = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            space = !out.empty();
            continue;
        }
        if (text.compare(i, kBreak.size(), kBreak) == 0) {
            lineBreak = !out.empty();
            space = false;
            i += kBreak.size() - 1;
            continue;
        }
        if (lineBreak) out += '\n';
        else if (space) out += ' ';
        lineBreak = space = false;
        out += c;
    }
    return out;
}

}  // namespace

std::shared_ptr<NSAttributedString> NSAttributedString::plainTextOfHTMLData(const NSData& data, NSError* error) {
    if (data.size() > kMaxPlainTextBytes) {
        if (error) *error = readError("the document is too large");
        return nullptr;
    }
    // Without its tags the markup is text and character references alone: the parser decodes them, making a
    // tree of one text in the document's body.
    const std::string text = html::markupText(decodeText(data));
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    if (!output) {
        if (error) *error = readError("the document could not be parsed");
        return nullptr;
    }
    std::string decoded;
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE) decoded += n->v.text.text;
        const GumboVector* children = n->type == GUMBO_NODE_DOCUMENT  ? &n->v.document.children
                                      : n->type == GUMBO_NODE_ELEMENT ? &n->v.element.children
                                                                      : nullptr;
        if (children)
            for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    gumbo_destroy_output(&options, output);
    return std::make_shared<NSAttributedString>(paragraphs(decoded), attributesFor(Style{}));
}

std::shared_ptr<NSAttributedString> NSAttributedString::initWithData(const NSData& data, const NSAttributes& options,
                                                                     NSError* error) {
    std::string type = options.count(std::string(NSDocumentTypeDocumentAttribute))
                           ? options.at(std::string(NSDocumentTypeDocumentAttribute)).asString().value_or("")
                           : std::string(NSPlainTextDocumentType);
    if (type == NSHTMLTextDocumentType) return readHTML(decodeText(data), error);
    if (type == NSPlainTextDocumentType) {
        if (data.size() > kMaxPlainTextBytes) {
            if (error) *error = readError("the document is too large");
            return nullptr;
        }
        return std::make_shared<NSAttributedString>(decodeText(data));
    }
    if (error) *error = readError("unknown document type \"" + type + "\"");
    return nullptr;
}
