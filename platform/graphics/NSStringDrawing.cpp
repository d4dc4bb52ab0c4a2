// Measuring and drawing attributed strings and plain strings with attributes, on TextLayout.
#include <cmath>

#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIGraphics.h"

CGRect NSAttributedString::boundingRectWithSize(CGSize size, unsigned options) const {
    // Wrapping depends on one flag; the other bits of options are not read here. Nor is
    // size.height, so the result can be taller than the size asked about.
    TextLayout::Options o;
    o.wrap = (options & NSStringDrawingUsesLineFragmentOrigin) != 0;
    // An infinite, NaN or CGFLOAT_MAX_VALUE width becomes 0, while a width of 200 goes through as
    // 200.
    o.width = std::isfinite(size.width) && size.width < CGFLOAT_MAX_VALUE ? size.width : 0;
    TextLayout layout(*this, o);
    CGSize s = layout.size();
    return CGRectMake(0, 0, s.width, s.height);
}

CGSize NSAttributedString::size() const {
    TextLayout layout(*this, TextLayout::Options{0, false, 0});
    return layout.size();
}

void NSAttributedString::drawWithRect(const CGRect& rect0, unsigned options) const {
    auto ctx = UIGraphicsGetCurrentContext();
    // Tested before the layout is built, so a call without a current context costs no text layout.
    if (!ctx) return;
    // A negative width or height is turned positive and the origin moved to match: x 100 with
    // width -80 becomes x 20 with width 80. The layout width and the drawing origin below rely on
    // this.
    CGRect rect = CGRectStandardize(rect0);
    TextLayout::Options o;
    o.wrap = (options & NSStringDrawingUsesLineFragmentOrigin) != 0;
    o.width = rect.size.width;
    TextLayout layout(*this, o);
    layout.draw(*ctx, rect.origin, rect.size.height > 0 ? rect.size.height : 0);
}

void NSAttributedString::drawInRect(const CGRect& rect) const {
    drawWithRect(rect, NSStringDrawingUsesLineFragmentOrigin);
}

void NSAttributedString::drawAtPoint(const CGPoint& point) const {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    TextLayout layout(*this, TextLayout::Options{0, false, 0});
    // The same options as in size(), so the text is laid out as it was measured there.
    layout.draw(*ctx, point);
}

CGSize NSStringSizeWithAttributes(std::string_view text, const NSAttributes& attributes) {
    // The attributed string is a temporary that lives until the end of the statement, so each call
    // builds it and lays the text out anew.
    return NSAttributedString(text, attributes).size();
}

CGRect NSStringBoundingRectWithSize(std::string_view text, CGSize size, unsigned options,
                                    const NSAttributes& attributes) {
    return NSAttributedString(text, attributes).boundingRectWithSize(size, options);
}

void NSStringDrawInRect(std::string_view text, const CGRect& rect, const NSAttributes& attributes) {
    NSAttributedString(text, attributes).drawInRect(rect);
}

void NSStringDrawAtPoint(std::string_view text, const CGPoint& point, const NSAttributes& attributes) {
    NSAttributedString(text, attributes).drawAtPoint(point);
}
