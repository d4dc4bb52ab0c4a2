/*
 * Creates, compares, converts and prints colours held as a CGColor value: RGB, grey or a pattern
 * image. The factories fill in such a value and wrap it in a new UIColor, while the named colours
 * are built once and then shared. The component readers branch on the colour space, and the hue
 * reader works on what the RGB reader returns. Setting a colour passes the value to the current
 * graphics context, if there is one.
 */
#include "graphics/UIColor.h"

#include <algorithm>
#include <cstdio>

#include "graphics/CGContext.h"
#include "graphics/UIGraphics.h"

// Compares exactly and within one space only: grey 1 and RGB 1, 1, 1 look alike but are unequal.
// Patterns match only when both point to the same image object.
bool CGColor::operator==(const CGColor& o) const {
    if (space != o.space || alpha != o.alpha) return false;
    switch (space) {
        case Space::RGB:
            return components[0] == o.components[0] && components[1] == o.components[1] &&
                   components[2] == o.components[2];
        case Space::Gray: return components[0] == o.components[0];
        case Space::Pattern: return pattern == o.pattern;
    }
    return false;
}

std::shared_ptr<UIColor> UIColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
    ::CGColor c;
    c.space = ::CGColor::Space::RGB;
    c.components[0] = red;
    c.components[1] = green;
    c.components[2] = blue;
    c.alpha = alpha;
    return std::make_shared<UIColor>(c);
}

std::shared_ptr<UIColor> UIColor::colorWithWhite(CGFloat white, CGFloat alpha) {
    ::CGColor c;
    c.space = ::CGColor::Space::Gray;
    c.components[0] = white;
    c.alpha = alpha;
    return std::make_shared<UIColor>(c);
}

std::shared_ptr<UIColor> UIColor::colorWithHue(CGFloat h, CGFloat s, CGFloat v, CGFloat alpha) {
    // Wraps the hue into one turn, so 1.25 becomes 0.25 and -0.25 becomes 0.75.
    h = h - std::floor(h);
    CGFloat r = v, g = v, b = v;
    if (s > 0) {
        CGFloat sector = h * 6;
        // The remainder covers a tiny negative hue, which can round to exactly 1 above; sector 6
        // then counts as sector 0, red.
        int i = static_cast<int>(std::floor(sector)) % 6;
        CGFloat f = sector - std::floor(sector);
        // Besides v, p is the lowest channel, q falls across the sector and t rises. Hue 0.25 with
        // s and v at 1 gives sector 1.5, so i is 1, f is 0.5, p is 0 and q is 0.5: the result is
        // 0.5, 1, 0.
        CGFloat p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        switch (i) {
            case 0: r = v, g = t, b = p; break;
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            default: r = v, g = p, b = q; break;
        }
    }
    return colorWithRed(r, g, b, alpha);
}

std::shared_ptr<UIColor> UIColor::colorWithPatternImage(std::shared_ptr<UIImage> image) {
    ::CGColor c;
    c.space = ::CGColor::Space::Pattern;
    c.pattern = std::move(image);
    c.alpha = 1;
    return std::make_shared<UIColor>(c);
}

std::shared_ptr<UIColor> UIColor::colorWithCGColor(const ::CGColor& color) { return std::make_shared<UIColor>(color); }

// Defines a getter with its own static instance, built on the first call; later calls return
// another pointer to that object.
#define ZD_NAMED_COLOR(name, expr)                      \
    std::shared_ptr<UIColor> UIColor::name() {          \
        static const auto& c = *new std::shared_ptr<UIColor>(expr); /* never freed: used during exit */ \
        return c;                                       \
    }

// The colours made with colorWithWhite stay in the grey space, so getWhite succeeds for them and
// fails for those made with colorWithRed.
ZD_NAMED_COLOR(blackColor, colorWithWhite(0, 1))
ZD_NAMED_COLOR(darkGrayColor, colorWithWhite(1.0f / 3.0f, 1))
ZD_NAMED_COLOR(lightGrayColor, colorWithWhite(2.0f / 3.0f, 1))
ZD_NAMED_COLOR(whiteColor, colorWithWhite(1, 1))
ZD_NAMED_COLOR(grayColor, colorWithWhite(0.5f, 1))
ZD_NAMED_COLOR(redColor, colorWithRed(1, 0, 0, 1))
ZD_NAMED_COLOR(greenColor, colorWithRed(0, 1, 0, 1))
ZD_NAMED_COLOR(blueColor, colorWithRed(0, 0, 1, 1))
ZD_NAMED_COLOR(cyanColor, colorWithRed(0, 1, 1, 1))
ZD_NAMED_COLOR(yellowColor, colorWithRed(1, 1, 0, 1))
ZD_NAMED_COLOR(magentaColor, colorWithRed(1, 0, 1, 1))
ZD_NAMED_COLOR(orangeColor, colorWithRed(1, 0.5f, 0, 1))
ZD_NAMED_COLOR(purpleColor, colorWithRed(0.5f, 0, 0.5f, 1))
ZD_NAMED_COLOR(brownColor, colorWithRed(0.6f, 0.4f, 0.2f, 1))
ZD_NAMED_COLOR(clearColor, colorWithWhite(0, 0))
ZD_NAMED_COLOR(lightTextColor, colorWithWhite(1, 0.6f))
ZD_NAMED_COLOR(darkTextColor, colorWithWhite(0, 1))

#undef ZD_NAMED_COLOR

bool UIColor::getRed(CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha) const {
    CGFloat r, g, b;
    switch (color_.space) {
        case ::CGColor::Space::RGB:
            r = color_.components[0], g = color_.components[1], b = color_.components[2];
            break;
        case ::CGColor::Space::Gray: r = g = b = color_.components[0]; break;
        // Leaves before the writes below, which keeps the outputs untouched on failure.
        default: return false;
    }
    // Callers may pass null for a component they don't need.
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
    if (alpha) *alpha = color_.alpha;
    return true;
}

bool UIColor::getWhite(CGFloat* white, CGFloat* alpha) const {
    // An RGB colour fails here even when its three components are equal.
    if (color_.space != ::CGColor::Space::Gray) return false;
    if (white) *white = color_.components[0];
    if (alpha) *alpha = color_.alpha;
    return true;
}

bool UIColor::getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const {
    CGFloat r, g, b, a;
    if (!getRed(&r, &g, &b, &a)) return false;
    CGFloat maxc = std::max({r, g, b}), minc = std::min({r, g, b});
    // Black has a maximum of 0, so its saturation is set to 0 rather than divided. Greys keep hue
    // 0 and saturation 0.
    CGFloat v = maxc, s = maxc > 0 ? (maxc - minc) / maxc : 0, h = 0;
    if (maxc > minc) {
        CGFloat d = maxc - minc;
        // The largest channel picks the third of the colour circle, and the other two give the
        // offset in it. For 0.5, 1, 0 green is largest, so h is 2 - 0.5 = 1.5, and dividing by 6
        // gives 0.25.
        if (maxc == r)
            h = (g - b) / d;
        else if (maxc == g)
            h = 2 + (b - r) / d;
        else
            h = 4 + (r - g) / d;
        h /= 6;
        // Hues between magenta and red come out negative, as for 1, 0, 0.5, where -0.5 / 6 is
        // moved up to about 0.917.
        if (h < 0) h += 1;
    }
    if (hue) *hue = h;
    if (saturation) *saturation = s;
    if (brightness) *brightness = v;
    if (alpha) *alpha = a;
    return true;
}

// Replaces the alpha rather than multiplying it, and works on a copy, so a shared named colour
// stays as it is.
std::shared_ptr<UIColor> UIColor::colorWithAlphaComponent(CGFloat alpha) const {
    ::CGColor c = color_;
    c.alpha = alpha;
    return std::make_shared<UIColor>(c);
}

void UIColor::set() const {
    setFill();
    setStroke();
}

void UIColor::setFill() const {
    if (auto ctx = UIGraphicsGetCurrentContext()) ctx->setFillColor(color_);
}

void UIColor::setStroke() const {
    if (auto ctx = UIGraphicsGetCurrentContext()) ctx->setStrokeColor(color_);
}

bool UIColor::isEqual(const NSObject& other) const {
    // The cast gives null for an object of another class, which then counts as unequal.
    auto* o = dynamic_cast<const UIColor*>(&other);
    return o && o->color_ == color_;
}

std::string UIColor::description() const {
    char buf[128];
    switch (color_.space) {
        case ::CGColor::Space::RGB:
            std::snprintf(buf, sizeof buf, "UIDeviceRGBColorSpace %g %g %g %g", double(color_.components[0]),
                          double(color_.components[1]), double(color_.components[2]), double(color_.alpha));
            break;
        case ::CGColor::Space::Gray:
            std::snprintf(buf, sizeof buf, "UIDeviceWhiteColorSpace %g %g", double(color_.components[0]),
                          double(color_.alpha));
            break;
        default: std::snprintf(buf, sizeof buf, "UIPatternColor"); break;
    }
    return buf;
}
