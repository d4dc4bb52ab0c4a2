/*
 * Turns encoded bytes, files and bundle resources into images that pair a shared bitmap with a
 * scale and an orientation, then draws them or encodes them again. Still pictures go through
 * decode, which picks the decoder from the bytes and corrects the scale of reduced bitmaps. Two
 * process-wide caches sit in front of it, each under its own mutex: one for files, which holds
 * pictures weakly and checks that the file is unchanged, and one for bundle names, which keeps its
 * pictures. Drawing goes to the calling thread's current context and does nothing without one.
 */
#include "graphics/UIImage.h"

#include <cmath>
#include <map>
#include <mutex>

#include "foundation/FileIdentity.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "graphics/CGContext.h"
#include "graphics/ImageIO.h"
#include "graphics/UIGraphics.h"

namespace {

// Value 1 and numbers outside 2 to 8 both give Up, so a damaged tag leaves the picture as stored.
UIImageOrientation orientationFromExif(int exif) {
    switch (exif) {
        case 2: return UIImageOrientation::UpMirrored;
        case 3: return UIImageOrientation::Down;
        case 4: return UIImageOrientation::DownMirrored;
        case 5: return UIImageOrientation::LeftMirrored;
        case 6: return UIImageOrientation::Right;
        case 7: return UIImageOrientation::RightMirrored;
        case 8: return UIImageOrientation::Left;
        default: return UIImageOrientation::Up;
    }
}

// The inverse of orientationFromExif for 1 to 8. The two tables must change together, or a JPEG
// written here would come back turned.
int exifFromOrientation(UIImageOrientation o) {
    switch (o) {
        case UIImageOrientation::Up: return 1;
        case UIImageOrientation::UpMirrored: return 2;
        case UIImageOrientation::Down: return 3;
        case UIImageOrientation::DownMirrored: return 4;
        case UIImageOrientation::LeftMirrored: return 5;
        case UIImageOrientation::Right: return 6;
        case UIImageOrientation::RightMirrored: return 7;
        case UIImageOrientation::Left: return 8;
    }
    return 1;
}

// These four orientations show the bitmap's rows as columns, so size() swaps width and height for
// them.
bool quarterTurned(UIImageOrientation o) {
    return o == UIImageOrientation::Left || o == UIImageOrientation::Right || o == UIImageOrientation::LeftMirrored ||
           o == UIImageOrientation::RightMirrored;
}

// The scale a file name announces: "name@2x.png" is 2.
CGFloat scaleFromFileName(const std::string& path) {
    // The folder is cut off first, so that a dot in a folder's name isn't taken for the start of
    // the extension.
    auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.size() >= 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x') {
        char digit = stem[stem.size() - 2];
        if (digit >= '1' && digit <= '9') return static_cast<CGFloat>(digit - '0');
    }
    return 1;
}

// A reduced bitmap draws over the points the whole picture would: its pixels per point shrink by the reduction.
std::shared_ptr<UIImage> imageAt(std::shared_ptr<const ::CGImage> bitmap, CGFloat scale, UIImageOrientation orientation,
                                 const ImageIO::DecodeInfo& info) {
    if (!bitmap) return nullptr;
    // A picture 4000 pixels wide, decoded to 1000 at scale 2, gets 2 * 1000 / 4000 = 0.5. It then
    // measures 1000 / 0.5 = 2000 points, the same as 4000 / 2.
    if (info.width > bitmap->width() && bitmap->width() > 0)
        scale *= static_cast<CGFloat>(bitmap->width()) / static_cast<CGFloat>(info.width);
    return std::make_shared<UIImage>(std::move(bitmap), scale, orientation);
}

std::shared_ptr<UIImage> decode(const NSData& data, CGFloat scale, const ImageIO::DecodeLimits& limits = {},
                                ImageIO::DecodeInfo* infoOut = nullptr) {
    if (data.empty()) return nullptr;
    // Written as a negation so that a NaN scale becomes 1 as well.
    if (!(scale > 0)) scale = 1;
    ImageIO::DecodeInfo info;
    std::shared_ptr<UIImage> image;
    // The format comes from the bytes themselves, so a JPEG in a file named .png still decodes.
    switch (ImageIO::sniff(data.data(), data.size())) {
        case ImageIO::Format::PNG:
            image = imageAt(ImageIO::decodePNG(data.data(), data.size(), limits, &info), scale, UIImageOrientation::Up, info);
            break;
        case ImageIO::Format::JPEG: {
            int exif = 1;
            auto bitmap = ImageIO::decodeJPEG(data.data(), data.size(), &exif, limits, &info);
            image = imageAt(std::move(bitmap), scale, orientationFromExif(exif), info);
            break;
        }
        case ImageIO::Format::GIF: {
            auto frames = ImageIO::decodeGIF(data.data(), data.size(), true, limits, &info);
            if (!frames.empty()) image = imageAt(std::move(frames[0].image), scale, UIImageOrientation::Up, info);
            break;
        }
        case ImageIO::Format::Unknown: break;
    }
    // A refusal is told too: the caller need not ask for the same bytes again.
    if (infoOut && (image || info.refused)) *infoOut = info;
    return image;
}

}  // namespace

// The scale is forced positive here because size() divides by it.
UIImage::UIImage(std::shared_ptr<const ::CGImage> image, CGFloat scale, UIImageOrientation orientation)
    : image_(std::move(image)), scale_(scale > 0 ? scale : 1), orientation_(orientation) {}

std::shared_ptr<UIImage> UIImage::imageWithData(const NSData& data, CGFloat scale) { return decode(data, scale); }

std::shared_ptr<UIImage> UIImage::imageWithData(const NSData& data, CGFloat scale, const ImageIO::DecodeLimits& limits,
                                                ImageIO::DecodeInfo* info) {
    return decode(data, scale, limits, info);
}

namespace {

// Pictures decoded from files, while someone holds them: the rows of a list that show the same file decode it
// once. An entry answers only while the file is the one decoded, and for the limits it was decoded within.
struct DecodedFile {
    FileIdentity identity;
    ImageIO::DecodeLimits limits;
    ImageIO::DecodeInfo info;
    // Weak, so the cache doesn't keep a bitmap in memory once its last user lets go.
    std::weak_ptr<UIImage> image;
};

// Two requests share a picture just when these fields agree. A field added to DecodeLimits has to
// be compared here too, or a picture decoded under other limits could be returned.
bool sameLimits(const ImageIO::DecodeLimits& a, const ImageIO::DecodeLimits& b) {
    return a.fitWidth == b.fitWidth && a.fitHeight == b.fitHeight && a.maxPixels == b.maxPixels &&
           a.workPerPixel == b.workPerPixel && a.workPerByte == b.workPerByte && a.fixedWork == b.fixedWork;
}

class DecodedFiles {
public:
    std::shared_ptr<UIImage> find(const std::string& path, const FileIdentity& identity,
                                  const ImageIO::DecodeLimits& limits, ImageIO::DecodeInfo* info) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end() || !(it->second.identity == identity) || !sameLimits(it->second.limits, limits))
            return nullptr;
        // The entry may outlive its picture; lock() then gives null, info stays untouched and the
        // caller decodes again.
        auto image = it->second.image.lock();
        if (image && info) *info = it->second.info;
        return image;
    }
    void remember(const std::string& path, const FileIdentity& identity, const ImageIO::DecodeLimits& limits,
                  const ImageIO::DecodeInfo& info, const std::shared_ptr<UIImage>& image) {
        std::lock_guard lock(mutex_);
        // 64 is the size at which dead entries are swept, not a cap: pictures still in use stay,
        // so the map can grow beyond it.
        if (files_.size() >= 64) std::erase_if(files_, [](const auto& entry) { return entry.second.image.expired(); });
        // There is one entry per path, so decoding the same file within other limits replaces the
        // earlier entry.
        files_[path] = DecodedFile{identity, limits, info, image};
    }

private:
    std::mutex mutex_;
    std::map<std::string, DecodedFile, std::less<>> files_;
};

DecodedFiles& decodedFiles() {
    static auto& files = *new DecodedFiles;  // never freed: images may be read from files while the process exits
    return files;
}

}  // namespace

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    return imageWithContentsOfFile(path, ImageIO::DecodeLimits{});
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path, const ImageIO::DecodeLimits& limits,
                                                          ImageIO::DecodeInfo* info) {
    // Taken before the read so that it can be compared with the file's identity afterwards.
    // Without an identity the cache is neither asked nor filled.
    auto before = FileIdentity::of(path);
    if (before)
        if (auto known = decodedFiles().find(path, *before, limits, info)) return known;
    auto data = NSFileManager::defaultManager().contentsAtPath(path);
    if (!data) return nullptr;
    ImageIO::DecodeInfo decoded;
    // No lock is held while decoding, so two threads that miss together both decode the file, and
    // the later one's entry stays.
    auto image = decode(*data, scaleFromFileName(path), limits, &decoded);
    if (info && (image || decoded.refused)) *info = decoded;
    // Kept only when the file did not change while it was read.
    if (image && before && FileIdentity::of(path) == before) decodedFiles().remember(path, *before, limits, decoded, image);
    return image;
}

std::shared_ptr<UIImage> UIImage::imageWithCGImage(std::shared_ptr<const ::CGImage> image, CGFloat scale,
                                                   UIImageOrientation orientation) {
    if (!image) return nullptr;
    return std::make_shared<UIImage>(std::move(image), scale, orientation);
}

std::shared_ptr<UIImage> UIImage::animatedImageWithImages(std::vector<std::shared_ptr<UIImage>> images,
                                                          double duration) {
    // Null frames are dropped first, because the first one left also supplies the bitmap, scale
    // and orientation of the animation as a whole.
    std::erase(images, nullptr);
    if (images.empty()) return nullptr;
    auto first = images.front();
    auto out = std::make_shared<UIImage>(first->image_, first->scale_, first->orientation_);
    out->images_ = std::move(images);
    out->duration_ = duration;
    return out;
}

std::shared_ptr<UIImage> UIImage::animatedImageWithGIFData(const NSData& data, CGFloat scale) {
    auto frames = ImageIO::decodeGIF(data.data(), data.size(), false);
    if (frames.empty()) return nullptr;
    std::vector<std::shared_ptr<UIImage>> images;
    double total = 0;
    for (auto& f : frames) {
        images.push_back(std::make_shared<UIImage>(f.image, scale, UIImageOrientation::Up));
        // The frames' own delays aren't kept, just their sum: delays of 0.1 and 0.3 give a
        // duration of 0.4.
        total += f.delay;
    }
    return animatedImageWithImages(std::move(images), total);
}

std::shared_ptr<UIImage> UIImage::imageNamed(std::string_view name) {
    if (name.empty()) return nullptr;
    static std::mutex mutex;
    static auto& cache = *new std::map<std::string, std::shared_ptr<UIImage>, std::less<>>;  // never freed
    const CGFloat screen = UIGraphicsMainScreenScale();
    // The screen scale is part of the key ("icon#2.000000"), so after a change of scale the name
    // is looked up afresh and the fitting variant can be chosen.
    std::string key = std::string(name) + "#" + std::to_string(screen);
    {
        // The lock covers just the lookup, so that reading and decoding don't hold up other
        // threads. Failures aren't stored: a missing name is searched for again on the next call.
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    auto bundle = NSBundle::mainBundle();
    if (!bundle) return nullptr;

    std::string stem(name), ext;
    // A dot in first place doesn't start an extension, which would leave the stem empty.
    if (auto dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) {
        ext = stem.substr(dot + 1);
        stem = stem.substr(0, dot);
    }
    std::vector<std::string> extensions = ext.empty() ? std::vector<std::string>{"png", "jpg", "jpeg", "gif"}
                                                      : std::vector<std::string>{ext};
    // The variant for the screen's scale first, then larger ones, then smaller ones.
    int preferred = std::max(1, static_cast<int>(std::lround(screen)));
    std::vector<int> scales{preferred};
    for (int s = preferred + 1; s <= 3; ++s) scales.push_back(s);
    for (int s = preferred - 1; s >= 1; --s) scales.push_back(s);

    std::shared_ptr<UIImage> found;
    // Scale outranks extension, and extension outranks folder: a .jpg at the preferred scale is
    // taken before a .png at another.
    for (int s : scales) {
        std::string variant = s == 1 ? stem : stem + "@" + std::to_string(s) + "x";
        for (const auto& e : extensions) {
            for (const char* folder : {"", "images"}) {
                auto path = bundle->pathForResource(variant, e, folder);
                if (!path) continue;
                auto data = NSFileManager::defaultManager().contentsAtPath(*path);
                if (data) found = decode(*data, static_cast<CGFloat>(s));
                // A file that can't be read or decoded doesn't end the search; the next candidate
                // is tried.
                if (found) break;
            }
            if (found) break;
        }
        if (found) break;
    }
    if (!found) return nullptr;
    std::lock_guard lock(mutex);
    // If another thread stored the same key meanwhile, emplace keeps that entry and this call
    // returns it, so callers share one object.
    return cache.emplace(key, found).first->second;
}

// In points as displayed: 600 by 400 pixels at scale 2 are 300 by 200 points, or 200 by 300 when
// the orientation is Right.
CGSize UIImage::size() const {
    if (!image_) return CGSizeZero;
    CGFloat w = static_cast<CGFloat>(image_->width()) / scale_, h = static_cast<CGFloat>(image_->height()) / scale_;
    return quarterTurned(orientation_) ? CGSize{h, w} : CGSize{w, h};
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(const UIEdgeInsets& capInsets,
                                                              UIImageResizingMode mode) const {
    // The copy shares the bitmap and leaves this image unchanged, which matters because cached
    // images are handed to several callers.
    auto out = std::make_shared<UIImage>(image_, scale_, orientation_);
    out->images_ = images_;
    out->duration_ = duration_;
    out->capInsets_ = capInsets;
    out->resizingMode_ = mode;
    return out;
}

void UIImage::drawInRect(const CGRect& rect) const { drawInRect(rect, 1); }

void UIImage::drawInRect(const CGRect& rect0, CGFloat alpha) const {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx || !image_) return;
    CGRect rect = CGRectStandardize(rect0);
    // The nine parts are cut along the bitmap's own rows and columns, so an image that has to be
    // turned or mirrored is drawn whole, without its insets.
    if (capInsets_ == UIEdgeInsetsZero || orientation_ != UIImageOrientation::Up) {
        ctx->drawImageOriented(rect, *image_, orientation_, alpha);
        return;
    }
    // Nine parts: corners at their own size, edges stretched or tiled along one axis, the centre along both.
    const CGSize sz = size();
    const UIEdgeInsets ci = capInsets_;
    // Left and top take their share first, and right and bottom get what remains. With a width of
    // 20, left 15 and right 10, r becomes 5 and the middle column has no width.
    const CGFloat l = std::min(ci.left, sz.width), r = std::min(ci.right, std::max<CGFloat>(sz.width - l, 0));
    const CGFloat t = std::min(ci.top, sz.height), b = std::min(ci.bottom, std::max<CGFloat>(sz.height - t, 0));
    const CGFloat xs[4] = {0, l, sz.width - r, sz.width};
    const CGFloat ys[4] = {0, t, sz.height - b, sz.height};
    // The cuts on the target keep the caps at their own size. A 20 point image with caps of 6,
    // drawn 100 wide at x = 10, has source cuts 0, 6, 14, 20 and target cuts 10, 16, 104, 110, so
    // the middle 8 points cover 88.
    const CGFloat xd[4] = {rect.origin.x, rect.origin.x + l, rect.origin.x + rect.size.width - r,
                           rect.origin.x + rect.size.width};
    const CGFloat yd[4] = {rect.origin.y, rect.origin.y + t, rect.origin.y + rect.size.height - b,
                           rect.origin.y + rect.size.height};
    const bool tile = resizingMode_ == UIImageResizingMode::Tile;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Source parts are in bitmap pixels, hence the factor scale_; target parts stay in the
            // context's points.
            CGRect src = CGRectMake(xs[col] * scale_, ys[row] * scale_, (xs[col + 1] - xs[col]) * scale_,
                                    (ys[row + 1] - ys[row]) * scale_);
            CGRect dst = CGRectMake(xd[col], yd[row], xd[col + 1] - xd[col], yd[row + 1] - yd[row]);
            // Skips empty parts, such as the middle when the insets use up the image, and negative
            // ones, when the target is narrower or lower than its two caps together.
            if (src.size.width <= 0 || src.size.height <= 0 || dst.size.width <= 0 || dst.size.height <= 0) continue;
            // False just for the four corners, which keep their size and so aren't tiled even in
            // Tile mode.
            bool stretches = col == 1 || row == 1;
            ctx->drawImagePart(dst, *image_, src, tile && stretches, scale_, alpha);
        }
    }
}

void UIImage::drawAtPoint(const CGPoint& point) const {
    CGSize s = size();
    drawInRect(CGRectMake(point.x, point.y, s.width, s.height));
}

std::string UIImage::description() const {
    CGSize s = size();
    return "<UIImage " + NSStringFromCGSize(s) + " @" + std::to_string(static_cast<int>(scale_)) + "x>";
}

std::optional<NSData> UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image) {
    if (!image || !image->CGImage()) return std::nullopt;
    if (image->imageOrientation() == UIImageOrientation::Up) return ImageIO::encodePNG(*image->CGImage());
    // PNG keeps no orientation: write the picture as it is displayed.
    CGSize s = image->size();
    // The image's own scale brings the point size back to the bitmap's pixel count, with the sides
    // swapped for a quarter turn. The context is opaque when the bitmap has no alpha.
    auto ctx = CGContext::createImageContext(s, !image->CGImage()->hasAlpha(), image->scale());
    if (!ctx) return std::nullopt;
    ctx->drawImageOriented(CGRectMake(0, 0, s.width, s.height), *image->CGImage(), image->imageOrientation(), 1);
    auto upright = ctx->makeImage();
    if (!upright) return std::nullopt;
    return ImageIO::encodePNG(*upright);
}

std::optional<NSData> UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, CGFloat compressionQuality) {
    if (!image || !image->CGImage()) return std::nullopt;
    // The orientation travels as an EXIF value, so the pixels needn't be redrawn as they are for
    // PNG: Right is written as 6, which decode turns back into Right.
    return ImageIO::encodeJPEG(*image->CGImage(), compressionQuality, exifFromOrientation(image->imageOrientation()));
}
