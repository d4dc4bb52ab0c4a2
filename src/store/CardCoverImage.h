#pragma once
// Card covers: the description of the picture that shows a card (its own photo, its brand's picture on the
// brand's colour, or a placeholder) and of a brand tile, built from a card or brand and a dictionary of
// rendering attributes, for the card image renderer (UIImageWithCardContent) to draw and cache.
#include <memory>
#include <optional>
#include <string_view>

#include "cards/CardContent.h"
#include "foundation/Value.h"
#include "graphics/CGGeometry.h"

class ZDBrand;
class ZDCard;

// Which photo of a card to show.
enum class CardImageSide : long { None = 0, Face = 1, Back = 2 };
std::optional<CardImageSide> CardImageSideFromRawValue(long rawValue);

// The cover sizes of CardCoverAttributes.
enum class CardImageSize : long { Small = 0, Medium = 1, Large = 2 };
std::optional<CardImageSize> CardImageSizeFromRawValue(long rawValue);

// Attribute keys. A key that is absent, or holds another kind of value than the one named, leaves its field
// of the description at the default.
inline constexpr std::string_view CardImageSizeKey = "CardImageSizeKey";                  // NSValue of a size
inline constexpr std::string_view CardImageSideKey = "CardImageSideKey";                  // number: CardImageSide
inline constexpr std::string_view CardImageInsetsKey = "CardImageInsetsKey";              // NSValue of edge insets
inline constexpr std::string_view CardBorderWidthKey = "CardBorderWidthKey";              // number
inline constexpr std::string_view CardCornerRadiusKey = "CardCornerRadiusKey";            // number
inline constexpr std::string_view CardBorderColorKey = "CardBorderColorKey";              // UIColor
inline constexpr std::string_view CardBrandInsetsKey = "CardBrandInsetsKey";              // NSValue of edge insets
inline constexpr std::string_view CardPhotoContentModeKey = "CardPhotoContentModeKey";    // number: content mode
inline constexpr std::string_view CardBrandContentModeKey = "CardBrandContentModeKey";    // number: content mode
inline constexpr std::string_view CardPlaceholderBackgroundColorKey = "CardPlaceholderBackgroundColorKey";  // UIColor
inline constexpr std::string_view CardPlaceholderImageKey = "CardPlaceholderImageKey";    // UIImage
inline constexpr std::string_view CardPlaceholderTextKey = "CardPlaceholderTextKey";      // text
inline constexpr std::string_view CardPlaceholderTextAttributesKey = "CardPlaceholderTextAttributesKey";  // dictionary

// The standard attributes of a cover size: its size, photo side, corner radius, border width (Large only),
// content modes, the "card-placeholder" image (left out when the bundle lacks it), the placeholder's
// background colour and its title attributes.
ValueDictionary CardCoverAttributes(CardImageSize size);

// The description of the card's cover. A card without a brand shows the photo that CardImageSideKey names;
// a card whose brand has a picture shows that picture on the brand's colour (white when the brand has none,
// no fill when its text is not a colour); any other shows the placeholder. The card is read on its
// context's queue; a card without a context gives the defaults.
std::shared_ptr<CardContent> cardContent(const std::shared_ptr<ZDCard>& card, const ValueDictionary& attributes);

// The description of a brand tile of the given size: the brand's picture, aspect-filled, on the brand's
// colour as above. Read on the calling thread, which must own the brand's context.
std::shared_ptr<CardContent> brandContent(const ZDBrand& brand, CGSize size);
