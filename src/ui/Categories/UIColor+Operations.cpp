/*
 * Turns hexadecimal texts into colours and back, multiplies colours by factors and measures their
 * brightness. Parsing reads all digits into one integer and then cuts the channels out of it, with
 * the number of characters deciding the layout. The parser and the multiplier report failure
 * through an error value; the public functions wrap them either to pass that error on or to throw
 * it.
 */
#include "ui/Categories/UIColor+Operations.h"

#include "util/String+Extensions.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

NSError colorError(long code, const char* description) {
    return NSError(std::string(ColorErrorDomain), code, description);
}

// User-perceived characters (grapheme clusters), as the texts are counted; ASCII (every colour the
// application defines) is counted without ICU's break rules.
std::size_t characterCount(std::string_view text) { return ::characterCount(std::string(text)); }

bool isSkippedSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A hexadecimal scanner: white space first, an optional 0x or 0X, then hexadecimal digits up to the first
// other character. False when no digit is found.
bool scanHex(std::string_view s, std::uint64_t* value) {
    std::size_t i = 0;
    while (i < s.size() && isSkippedSpace(static_cast<unsigned char>(s[i]))) ++i;
    // The prefix is skipped only when a digit follows it. In "0xg" the scan therefore reads the 0,
    // stops at the x and succeeds with the value 0.
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexDigit(s[i + 2]) >= 0) i += 2;
    std::uint64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        int d = hexDigit(s[i]);
        if (d < 0) break;
        // Once another shift would push bits out at the top, the value sticks at the maximum
        // instead of wrapping round.
        v = v > (UINT64_MAX >> 4) ? UINT64_MAX : (v << 4) | static_cast<std::uint64_t>(d);
        any = true;
    }
    if (any) *value = v;
    return any;
}

// Three checks run in order: at least three characters with the "#" counted, at least one digit,
// then a known length. "#12" passes the first two and fails the last with 101, while "#xyz" fails
// the second with 102.
std::shared_ptr<UIColor> parse(std::string_view text, NSError* error) {
    if (characterCount(text) < 3) {
        *error = colorError(102, "Too small characters count");
        return nullptr;
    }
    // Component arithmetic in CGFloat (single precision), as the colours are defined.
    CGFloat red = 0, green = 0, blue = 0, alpha = 1;
    std::string_view digits = !text.empty() && text.front() == '#' ? text.substr(1) : text;
    std::uint64_t v = 0;
    if (!scanHex(digits, &v)) {
        *error = colorError(102, "Scan hex error");
        return nullptr;
    }
    // Shifts the wanted channel down to the lowest bits, masks off the rest and scales it to 0...1
    // by the channel's largest value.
    auto channel = [v](int shift, unsigned mask, CGFloat divisor) {
        return static_cast<CGFloat>((v >> shift) & mask) / divisor;
    };
    switch (characterCount(digits)) {
        case 3:
            // One digit per channel: "#F80" gives 15/15 = 1, 8/15 ≈ 0.533 and 0. Dividing by 15
            // equals doubling the digit, as 0x88/255 is the same 0.533.
            red = channel(8, 0xF, 15.0f), green = channel(4, 0xF, 15.0f), blue = channel(0, 0xF, 15.0f);
            break;
        case 4:
            // Alpha comes last and takes the lowest digit, so each colour channel sits four bits
            // higher than in the three-digit form.
            red = channel(12, 0xF, 15.0f), green = channel(8, 0xF, 15.0f), blue = channel(4, 0xF, 15.0f);
            alpha = channel(0, 0xF, 15.0f);
            break;
        case 6:
            red = channel(16, 0xFF, 255.0f), green = channel(8, 0xFF, 255.0f), blue = channel(0, 0xFF, 255.0f);
            break;
        case 8:
            // The same shift by one channel, here eight bits: "#FF000080" is red with alpha
            // 128/255 ≈ 0.502.
            red = channel(24, 0xFF, 255.0f), green = channel(16, 0xFF, 255.0f), blue = channel(8, 0xFF, 255.0f);
            alpha = channel(0, 0xFF, 255.0f);
            break;
        default:
            *error = colorError(101, "Invalid RGB string, number of characters after '#' should be either 3, 4, 6 or 8");
            return nullptr;
    }
    return UIColor::colorWithRed(red, green, blue, alpha);
}

std::shared_ptr<UIColor> multiply(const UIColor& color, CGFloat fr, CGFloat fg, CGFloat fb, CGFloat fa,
                                  NSError* error) {
    CGFloat r, g, b, a;
    if (!color.getRed(&r, &g, &b, &a)) {
        *error = colorError(111, "Can't provide color components");
        return nullptr;
    }
    // A factor above 1 can overshoot: 0.8 × 1.5 = 1.2 is held at 1. Negative products become 0.
    auto clamp = [](CGFloat v) { return std::max<CGFloat>(0, std::min<CGFloat>(1, v)); };
    return UIColor::colorWithRed(clamp(r * fr), clamp(g * fg), clamp(b * fb), clamp(a * fa));
}

}  // namespace

std::shared_ptr<UIColor> UIColorWithRGBA(std::string_view rgba, NSError* error) {
    NSError e;
    auto color = parse(rgba, &e);
    // The caller's error is written only on failure and may be null; after a success it keeps
    // whatever it held.
    if (!color && error) *error = e;
    return color;
}

std::shared_ptr<UIColor> UIColorWithRGBA(std::string_view rgba) {
    NSError e;
    auto color = parse(rgba, &e);
    if (!color) throw NSErrorException(e);
    return color;
}

std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha, NSError* error) {
    NSError e;
    auto out = multiply(color, red, green, blue, alpha, &e);
    if (!out && error) *error = e;
    return out;
}

std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat multiplier, NSError* error) {
    // Alpha is scaled too: a factor of 0.5 makes an opaque colour darker and half transparent.
    return colorByMultiplying(color, multiplier, multiplier, multiplier, multiplier, error);
}

std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha) {
    NSError e;
    auto out = multiply(color, red, green, blue, alpha, &e);
    if (!out) throw NSErrorException(e);
    return out;
}

std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat multiplier) {
    return colorByMultiplying(color, multiplier, multiplier, multiplier, multiplier);
}

std::string hexString(const UIColor& color) {
    CGFloat r = 0, g = 0, b = 0;
    if (!color.getRed(&r, &g, &b, nullptr)) r = g = b = 0;
    // component × 255 in CGFloat, truncated toward zero.
    auto byte = [](CGFloat c) { return static_cast<long>(c * static_cast<CGFloat>(255)); };
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%06lx", static_cast<unsigned long>(byte(r) * 65536 + byte(g) * 256 + byte(b)));
    return buf;
}

// The channels weigh the same, so pure green and pure blue both measure 1/3. The other colour
// models are asked only when the one before cannot describe the colour.
CGFloat luminance(const UIColor& color) {
    CGFloat r, g, b, white, hue, saturation, brightness;
    if (color.getRed(&r, &g, &b, nullptr)) return (r + g + b) / 3;
    if (color.getWhite(&white, nullptr)) return white;
    if (color.getHue(&hue, &saturation, &brightness, nullptr)) return brightness;
    return 0;
}
