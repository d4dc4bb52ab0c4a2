#pragma once
// UIImage: a bitmap with a scale (pixels per point) and an orientation, or an animated sequence of frames.
// Images come from the bundle by name (preferring the variant for the screen's scale, "name@2x.png"),
// from files and from data (PNG, JPEG with its EXIF orientation, GIF); data that does not decode gives no
// image. Resizable images keep cap insets that drawing honours.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/Value.h"
#include "graphics/CGGeometry.h"
#include "graphics/CGImage.h"
#include "graphics/ImageIO.h"

enum class UIImageOrientation {
    Up = 0,
    Down = 1,           // turned 180°
    Left = 2,           // turned 90° counter-clockwise
    Right = 3,          // turned 90° clockwise
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
};

enum class UIImageResizingMode { Tile = 0, Stretch = 1 };

class UIImage : public NSObject {
public:
    // A bundle image by name ("name", "name.png", "loader.gif"); cached, so the same name answers the same
    // image. Null when no variant exists or it does not decode.
    static std::shared_ptr<UIImage> imageNamed(std::string_view name);
    // A file; "@2x"/"@3x" before the extension gives the scale.
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path);
    // PNG, JPEG or GIF data (the first frame of a GIF); null when the data does not decode.
    static std::shared_ptr<UIImage> imageWithData(const NSData& data, CGFloat scale = 1);
    // The same for a picture from outside, decoded within limits for its use (see ImageIO::DecodeLimits): one
    // larger than their pixels is refused, one larger than their fit decoded reduced. A reduced picture keeps
    // its size in points (its scale shrinks by the reduction), so it lays out and draws where the whole one
    // would. `info` receives the picture's own size in pixels, or, when there is no picture, whether the limits
    // refused it (DecodeInfo::refused).
    static std::shared_ptr<UIImage> imageWithData(const NSData& data, CGFloat scale, const ImageIO::DecodeLimits& limits,
                                                  ImageIO::DecodeInfo* info = nullptr);
    static std::shared_ptr<UIImage> imageWithContentsOfFile(const std::string& path, const ImageIO::DecodeLimits& limits,
                                                            ImageIO::DecodeInfo* info = nullptr);
    static std::shared_ptr<UIImage> imageWithCGImage(std::shared_ptr<const ::CGImage> image, CGFloat scale = 1,
                                                     UIImageOrientation orientation = UIImageOrientation::Up);
    // An animated image showing the frames in turn over duration seconds; it draws as its first frame.
    static std::shared_ptr<UIImage> animatedImageWithImages(std::vector<std::shared_ptr<UIImage>> images,
                                                            double duration);
    // Every frame of a GIF with its delays; null when the data is no GIF or its first frame is damaged.
    static std::shared_ptr<UIImage> animatedImageWithGIFData(const NSData& data, CGFloat scale = 1);

    UIImage(std::shared_ptr<const ::CGImage> image, CGFloat scale, UIImageOrientation orientation);

    // Size in points, as displayed (a quarter-turned orientation swaps width and height).
    CGSize size() const;
    CGFloat scale() const { return scale_; }
    UIImageOrientation imageOrientation() const { return orientation_; }
    // The underlying bitmap, not turned by the orientation.
    const std::shared_ptr<const ::CGImage>& CGImage() const { return image_; }

    // Frames of an animated image (empty otherwise) and the time they take together.
    const std::vector<std::shared_ptr<UIImage>>& images() const { return images_; }
    double duration() const { return duration_; }

    // A copy that draws its centre stretched or tiled and its cap areas at their own size.
    std::shared_ptr<UIImage> resizableImageWithCapInsets(const UIEdgeInsets& capInsets,
                                                         UIImageResizingMode mode = UIImageResizingMode::Tile) const;
    const UIEdgeInsets& capInsets() const { return capInsets_; }
    UIImageResizingMode resizingMode() const { return resizingMode_; }

    // Drawing into the current context, as displayed (orientation applied, cap insets honoured).
    void drawInRect(const CGRect& rect) const;
    void drawInRect(const CGRect& rect, CGFloat alpha) const;
    void drawAtPoint(const CGPoint& point) const;

    std::string description() const override;

private:
    std::shared_ptr<const ::CGImage> image_;
    CGFloat scale_ = 1;
    UIImageOrientation orientation_ = UIImageOrientation::Up;
    std::vector<std::shared_ptr<UIImage>> images_;
    double duration_ = 0;
    UIEdgeInsets capInsets_;
    UIImageResizingMode resizingMode_ = UIImageResizingMode::Tile;
};

// PNG data of the image as displayed; nullopt when there is no bitmap or encoding fails.
std::optional<NSData> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image);
// JPEG data at a quality from 0 (smallest) to 1 (best); the orientation is kept in the file's EXIF data.
std::optional<NSData> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality);
