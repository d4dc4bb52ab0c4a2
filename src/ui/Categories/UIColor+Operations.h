#pragma once
// Colour operations: colours from hexadecimal texts (as the back end sends brand and category colours),
// component-wise multiplication for pressed and highlighted shades, the hexadecimal text form and a
// brightness measure for choosing dark or light text over a colour.
#include <memory>
#include <string>
#include <string_view>

#include "foundation/NSError.h"
#include "graphics/UIColor.h"

inline constexpr std::string_view ColorErrorDomain = "ColorErrorDomain";

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA" ("#" optional). Throws NSErrorException in ColorErrorDomain:
// 102 "Too small characters count", 102 "Scan hex error", 101 for a digit part of another length.
std::shared_ptr<UIColor> UIColorWithRGBA(std::string_view rgba);
// The same for callers that take the error as a value: null and *error filled on failure.
std::shared_ptr<UIColor> UIColorWithRGBA(std::string_view rgba, NSError* error);

// Each component times its factor, clamped to 0...1. Throws code 111 when the colour has no RGB components
// (a pattern colour).
std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha);
// All four components, alpha included, times one factor.
std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat multiplier);
// The forms that answer null and fill *error instead of throwing.
std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat red, CGFloat green, CGFloat blue,
                                            CGFloat alpha, NSError* error);
std::shared_ptr<UIColor> colorByMultiplying(const UIColor& color, CGFloat multiplier, NSError* error);

// "#rrggbb" in lower case, alpha ignored; "#000000" when the colour has no RGB components.
std::string hexString(const UIColor& color);
// The plain average of red, green and blue; else the grey level, else the brightness, else 0.
CGFloat luminance(const UIColor& color);
