#pragma once
// What the card screens share: the colour a card's screens take from its brand, and the choice of the
// symbology that draws a card's barcode.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "graphics/CGGeometry.h"

class UIColor;
class UIImage;
class UILabel;
class ZDCard;

// The brand's background colour; the scheme's first brand colour when the card has no brand, the brand
// no colour text, an empty one, or one that is no colour. Read on the card's context's thread.
std::shared_ptr<UIColor> cardBrandColor(const ZDCard& card);

// Light colours (luminance 0.5 or more) take black bar items and the dark status bar.
bool isLightColor(const UIColor& color);

// The barcode of the text at the size (a zero width or height is derived from the symbology's aspect):
// drawn by the stored symbology when it can, else by the first row of the table that can; with the name of
// the symbology that drew it. Nothing for an absent or empty text, or when no row draws it.
std::optional<std::pair<std::shared_ptr<UIImage>, std::string>> cardBarcodeImage(
    const std::optional<std::string>& text, const std::optional<std::string>& type, CGSize size);

// The text in upper case (every script).
std::string uppercased(const std::string& text);

// A card's number is read out whole at the till: the label takes a long one on over further lines, broken
// between its groups of digits, instead of cutting it.
void setShowsWholeNumber(UILabel& label);
