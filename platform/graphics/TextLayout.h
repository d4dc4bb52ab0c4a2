#pragma once
// TextLayout: an attributed string laid out in lines, for measuring and drawing (pango underneath). Each
// paragraph takes the paragraph style at its first character: alignment, line breaking, line spacing and
// line-height multiple, paragraph spacing, indents, tab stops and hyphenation. Sizes are in points and unrounded.
#include <memory>

#include "graphics/CGGeometry.h"

class NSAttributedString;
class CGContext;

class TextLayout {
public:
    struct Options {
        // Lines wrap at this width; 0 or less (or wrap off) lays each paragraph out on one line.
        CGFloat width = 0;
        bool wrap = true;
        // At most this many lines (0: no limit); a truncating line-break mode marks the cut with an ellipsis.
        int maximumNumberOfLines = 0;
    };

    TextLayout(const NSAttributedString& text, const Options& options);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // The width of the widest line (indents included) and the height of all lines.
    CGSize size() const;
    int lineCount() const;
    // The distance from the top to the first line's baseline (0 without lines).
    CGFloat firstBaseline() const;
    // Where a caret before the UTF-16 position stands (the text's end for a position past it): its top
    // left and height, zero wide; all zero for an empty text.
    CGRect caretRect(std::size_t index) const;
    // The UTF-16 position nearest a point (in the layout's coordinates), as a click places the caret: on the
    // line whose height holds the point, else the nearest line; at the character edge nearest across. A
    // click past the end of a line that wraps stays on it, before its last character. 0 for an empty text.
    std::size_t indexAtPoint(CGPoint point) const;
    // The line the caret before a UTF-16 position stands on: where its text starts and ends, and whether
    // it wraps (its end is then where the next line starts, so a caret there stands on the next line).
    struct LineSpan {
        std::size_t start = 0, end = 0;
        bool wraps = false;
    };
    LineSpan lineAt(std::size_t index) const;

    // Draws with the layout's top left at origin; with maxHeight above 0, lines that end below it are left out.
    void draw(CGContext& context, CGPoint origin, CGFloat maxHeight = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
