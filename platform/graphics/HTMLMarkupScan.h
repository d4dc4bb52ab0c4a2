#pragma once
// A first pass over HTML markup, before a tree is built from it (internal to the HTML import). A tree builder
// does work for each tag in proportion to the elements open at that moment, to the formatting elements it must
// reopen and to the attributes the tag already has; markup that lets any of these grow is refused here, in one
// pass, before the builder sees it. The pass follows the tokenizer's rules for tags, attributes, comments and
// raw text, and the tree builder's rules for the elements a tag closes and for the formatting elements it opens
// again before text and most tags, so that ordinary markup (unclosed paragraphs, list items and cells, bold
// across paragraphs, SVG drawings) counts as the tree it makes. Where it departs from the builder it counts more
// open elements, not fewer: past a list box, a template, a frame set or plain text, HTML inside a drawing or a
// formula, or a tag that leaves one, whose modes it does not follow, every element opened counts as open to the
// end. The built tree's depth is checked again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace html {

struct MarkupLimits {
    std::size_t depth = 256;        // elements open at once
    std::size_t formatting = 32;    // formatting elements (b, i, a, font...) the builder keeps to reopen
    std::size_t attributes = 64;    // attributes of one tag
};

// Why the markup passes one of the limits (the first one met), or nothing when it stays within them.
std::optional<std::string> markupBeyondLimits(std::string_view markup, const MarkupLimits& limits);

// The markup without its tags, read by the tokenizer's rules in one pass and built into no tree: comments and
// the text of scripts, styles, titles and the like left out, the edges of blocks and the line breaks marked by
// U+2029 (cells by a space). What is left is HTML text alone: character references stay as written, and each
// '<' or '&' that is text by itself is written as a reference.
std::string markupText(std::string_view markup);

}  // namespace html
