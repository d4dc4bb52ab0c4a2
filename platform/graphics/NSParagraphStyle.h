#pragma once
// NSParagraphStyle: how the paragraphs of an attributed string are laid out. A paragraph takes the style
// found at its first character.
#include <memory>
#include <string>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

enum class NSTextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

enum class NSLineBreakMode {
    ByWordWrapping = 0,
    ByCharWrapping = 1,
    ByClipping = 2,
    ByTruncatingHead = 3,
    ByTruncatingTail = 4,
    ByTruncatingMiddle = 5,
};

class NSParagraphStyle : public NSObject {
public:
    static std::shared_ptr<NSParagraphStyle> defaultParagraphStyle();
    std::shared_ptr<NSParagraphStyle> mutableCopy() const;

    NSTextAlignment alignment = NSTextAlignment::Natural;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::ByWordWrapping;
    // Extra space between the lines of a paragraph, in points.
    CGFloat lineSpacing = 0;
    // Space after the paragraph and before it, in points.
    CGFloat paragraphSpacing = 0;
    CGFloat paragraphSpacingBefore = 0;
    // A factor on the natural line height; 0 keeps it.
    CGFloat lineHeightMultiple = 0;
    // 0 hyphenates never, 1 whenever a word would otherwise move to the next line.
    float hyphenationFactor = 0;
    // The indent of the first line and of the other lines from the leading edge, in points.
    CGFloat firstLineHeadIndent = 0;
    CGFloat headIndent = 0;
    // Where a tab moves the text that follows it, in points from the leading margin, in increasing order, each
    // the start of left-aligned text. Without any, tabs stop at a fixed interval.
    std::vector<CGFloat> tabStops;

    bool isEqual(const NSObject& other) const override;
    std::string description() const override;
};

using NSMutableParagraphStyle = NSParagraphStyle;
