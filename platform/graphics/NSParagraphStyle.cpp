/*
 * Builds, copies, compares and prints paragraph styles. Both the default style and a copy are new
 * objects, so a caller can change the public fields of one without touching another. mutableCopy
 * and isEqual list the fields by hand, so a new field has to go into both, or copies drop it and
 * differing styles compare equal.
 */
#include "graphics/NSParagraphStyle.h"

#include <cstdio>

std::shared_ptr<NSParagraphStyle> NSParagraphStyle::defaultParagraphStyle() {
    return std::make_shared<NSParagraphStyle>();
}

std::shared_ptr<NSParagraphStyle> NSParagraphStyle::mutableCopy() const {
    auto copy = std::make_shared<NSParagraphStyle>();
    copy->alignment = alignment;
    copy->lineBreakMode = lineBreakMode;
    copy->lineSpacing = lineSpacing;
    copy->paragraphSpacing = paragraphSpacing;
    copy->paragraphSpacingBefore = paragraphSpacingBefore;
    copy->lineHeightMultiple = lineHeightMultiple;
    copy->hyphenationFactor = hyphenationFactor;
    copy->firstLineHeadIndent = firstLineHeadIndent;
    copy->headIndent = headIndent;
    copy->tabStops = tabStops;
    return copy;
}

bool NSParagraphStyle::isEqual(const NSObject& other) const {
    // The cast gives null for an object of another class, which then compares unequal. Numbers
    // match exactly, without tolerance, and tab stops match in order, so {28, 56} differs from
    // {56, 28}.
    auto* o = dynamic_cast<const NSParagraphStyle*>(&other);
    return o && o->alignment == alignment && o->lineBreakMode == lineBreakMode && o->lineSpacing == lineSpacing &&
           o->paragraphSpacing == paragraphSpacing && o->paragraphSpacingBefore == paragraphSpacingBefore &&
           o->lineHeightMultiple == lineHeightMultiple && o->hyphenationFactor == hyphenationFactor &&
           o->firstLineHeadIndent == firstLineHeadIndent && o->headIndent == headIndent && o->tabStops == tabStops;
}

std::string NSParagraphStyle::description() const {
    char buf[200];
    // snprintf cuts the text at 199 characters plus the terminator.
    std::snprintf(buf, sizeof buf,
                  "<NSParagraphStyle alignment %d, lineBreakMode %d, lineSpacing %g, paragraphSpacing %g, "
                  "lineHeightMultiple %g, hyphenationFactor %g, %zu tab stops>",
                  static_cast<int>(alignment), static_cast<int>(lineBreakMode), double(lineSpacing),
                  double(paragraphSpacing), double(lineHeightMultiple), double(hyphenationFactor), tabStops.size());
    return buf;
}
