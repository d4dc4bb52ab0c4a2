#pragma once
// The card image renderer and the small image functions beside it. UIImageWithCardContent draws a
// CardContent and keeps a PNG copy at its cachedPath, so every later request for the same text form only
// decodes that file. It may run on any thread: each render opens its own image context (the context stack
// is per thread), and the cache file is written atomically, so two renders of one description may run at
// the same time and leave one complete file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cards/CardContent.h"
#include "foundation/NSError.h"
#include "graphics/CGGeometry.h"
#include "graphics/UIColor.h"
#include "graphics/UIImage.h"

inline constexpr std::string_view CoreImageErrorDomain = "CoreImageErrorDomain";
// "Unable to create drawing context": the description's size is empty, negative or too large.
inline constexpr long CoreImageErrorNoDrawingContext = 110;
// "Unable to generate image".
inline constexpr long CoreImageErrorNoImage = 120;

// The picture of the description. A decodable file at cachedPath is returned as read (scale 1: its point
// size is its pixel size). Otherwise the picture is drawn at the main screen's scale, not opaque, and
// written to cachedPath as PNG (a failed write is only logged). Throws NSErrorException: CoreImageErrorDomain
// 110 or 120, or the resource reader's error, unchanged, when there is no picture in memory and imageName
// names nothing readable; nothing is cached then. Picture data that is no image draws no picture.
std::shared_ptr<UIImage> UIImageWithCardContent(const CardContent& content);

// An image of size points at the screen's scale filled with the colour (navigation-bar backgrounds and
// shadows). Null for an empty or negative size.
std::shared_ptr<UIImage> UIImageWithBackgroundColor(const UIColor& color, CGSize size = CGSizeMake(24, 24));

// A new image of the same bitmap, scale and orientation; null when the image has no bitmap.
std::shared_ptr<UIImage> UIImageWithImage(const UIImage& image);

// The picture a resource string names (read through the resource cache, downloaded when needed), decoded for
// being drawn on at most `shownPoints` in either orientation (see pictureDecodeLimits; empty: the screen); null
// when the data is no image or passes the picture budget. Throws NSErrorException with the reader's error when
// nothing can be read.
std::shared_ptr<UIImage> UIImageWithResourceString(const std::string& resourceString, CGSize shownPoints = CGSizeZero);

// The image drawn at its own point size, centred on a filled circle inscribed in size (a larger image is
// cut at the edges). Null for an empty or negative size.
std::shared_ptr<UIImage> imageWithSubstrateSize(const UIImage& image, CGSize size = CGSizeMake(50, 50),
                                                const std::shared_ptr<UIColor>& backgroundColor = nullptr);

// The insets with the value added to each of top, left, bottom and right.
UIEdgeInsets operator+(const UIEdgeInsets& insets, CGFloat value);

// The two decisions of the renderer that place a picture, given apart for layouts that need them.
namespace CardPicture {

// The turn the renderer gives a picture of pictureSize points on a card of cardSize: a present rotation
// other than 0 as it is; none for 0; with no rotation, -π/2 (the single-precision -1.5707964) when one of
// picture and card is strictly landscape and the other strictly portrait, else none.
std::optional<CGFloat> turn(const std::optional<CGFloat>& rotation, CGSize pictureSize, CGSize cardSize);

// The rectangle a picture of pictureSize points takes in the content rectangle for a content mode (see
// CardContent::contentMode). The empty rectangle for any other mode.
CGRect placement(long contentMode, CGSize pictureSize, const CGRect& contentRect);

}  // namespace CardPicture
