// Drawing a card-like picture: 306 × 150 points at scale 2 with a rounded clip, a background, a picture
// scaled into it, a centred title and a border, then encoded as PNG (what the card renderer does per card).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/CGContext.h"
#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIColor.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "graphics/UIImage.h"

namespace {

// A brand picture as the back end sends them: a PNG logo of flat colours with smooth edges.
std::shared_ptr<UIImage> makePicture() {
    const int w = 400, h = 200;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            double d = std::hypot(x - 120.0, y - 100.0);
            // Share of the pixel the disc covers: 1 up to a distance of 69.5 from the centre, 0.5
            // at 70, 0 from 70.5 on.
            double disc = std::clamp(70.5 - d, 0.0, 1.0);  // an anti-aliased disc
            // The disc ends before x = 191 and the bar starts at 211, so no pixel belongs to both.
            bool bar = x > 210 && x < 370 && y > 80 && y < 120;
            p[0] = static_cast<std::uint8_t>(255 * disc + (bar ? 255 : 0) * (1 - disc));
            p[1] = static_cast<std::uint8_t>(153 * disc + (bar ? 255 : 0) * (1 - disc));
            p[2] = bar ? 255 : 0;
            p[3] = static_cast<std::uint8_t>(bar ? 255 : 255 * disc);
        }
    auto raw = UIImage::imageWithCGImage(CGImage::createFromRGBA(w, h, rgba.data(), static_cast<std::size_t>(w) * 4));
    // Encoding and decoding again gives a picture read from PNG data, as a delivered one would be.
    return UIImage::imageWithData(*UIImagePNGRepresentation(raw));
}

// Works in units of the radius, so each corner arc has radius 1: a 302 × 146 rectangle with radius
// 6 becomes about 50.3 × 24.3. Points are transformed as they are added and the path is not part
// of the saved state, so the restore takes back the scale and leaves the path for the caller to
// clip or stroke. The radius must not be 0, as the sizes are divided by it.
void addRoundedRect(const CGContextRef& c, CGRect r, CGFloat radius) {
    CGContextSaveGState(c);
    CGContextTranslateCTM(c, r.origin.x, r.origin.y);
    CGContextScaleCTM(c, radius, radius);
    CGFloat fw = r.size.width / radius, fh = r.size.height / radius;
    CGContextMoveToPoint(c, fw, fh / 2);
    CGContextAddArcToPoint(c, fw, fh, fw / 2, fh, 1);
    CGContextAddArcToPoint(c, 0, fh, 0, fh / 2, 1);
    CGContextAddArcToPoint(c, 0, 0, fw / 2, 0, 1);
    CGContextAddArcToPoint(c, fw, 0, fw, fh / 2, 1);
    CGContextClosePath(c);
    CGContextRestoreGState(c);
}

std::shared_ptr<UIImage> drawCard(const std::shared_ptr<UIImage>& picture, const NSAttributedString& title) {
    const CGSize size{306, 150};
    // Not opaque, so the corners outside the rounded clip stay transparent; scale 2 makes 612 ×
    // 300 pixels.
    UIGraphicsBeginImageContextWithOptions(size, false, 2);
    auto c = UIGraphicsGetCurrentContext();
    // The 2-point border line is centred on this path and covers 1 to 3 points from the edge, so
    // the inset keeps it inside the picture.
    CGRect border = CGRectInset(CGRectMake(0, 0, size.width, size.height), 2, 2);
    CGContextSaveGState(c);
    addRoundedRect(c, border, 6);
    CGContextClip(c);
    CGContextSetFillColorWithColor(c, UIColor::colorWithRed(0, 0.6f, 0.8f, 1)->CGColor());
    CGContextFillRect(c, CGRectMake(0, 0, size.width, size.height));
    // Aspect fit of the picture into the content rectangle.
    CGSize p = picture->size();
    // The larger ratio is used so that both sides fit: for the 2:1 picture the height decides,
    // giving 292 × 146 in the 302 × 146 space.
    CGFloat s = std::max(p.width / border.size.width, p.height / border.size.height);
    CGSize fit{p.width / s, p.height / s};
    picture->drawInRect(CGRectMake(CGRectGetMidX(border) - fit.width / 2, CGRectGetMidY(border) - fit.height / 2,
                                   fit.width, fit.height));
    CGRect measured = title.boundingRectWithSize(border.size, NSStringDrawingUsesLineFragmentOrigin);
    title.drawInRect(CGRectMake(CGRectGetMidX(border) - measured.size.width / 2,
                                CGRectGetMidY(border) - measured.size.height / 2, measured.size.width,
                                measured.size.height));
    // Ends the clip, which would cut off the outer half of the border line. Clipping also used up
    // the path, so it is added again.
    CGContextRestoreGState(c);
    addRoundedRect(c, border, 6);
    CGContextSetStrokeColorWithColor(c, UIColor::colorWithWhite(0.85f, 1)->CGColor());
    CGContextSetLineWidth(c, 2);
    CGContextStrokePath(c);
    // Has to come before the end call, which removes the current context.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

NSAttributedString makeTitle() {
    auto style = std::make_shared<NSParagraphStyle>();
    // Centres each line inside the measured box; drawCard() centres the box itself.
    style->alignment = NSTextAlignment::Center;
    return NSAttributedString("Карта лояльности", {{std::string(NSFontAttributeName), Value(UIFont::fontWithName("HelveticaNeue-Bold", 20))},
                                                   {std::string(NSForegroundColorAttributeName), Value(UIColor::whiteColor())},
                                                   {std::string(NSParagraphStyleAttributeName), Value(style)}});
}

void BM_CardPictureDrawAndPNG(benchmark::State& state) {
    auto picture = makePicture();
    auto title = makeTitle();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto image = drawCard(picture, title);
        auto png = UIImagePNGRepresentation(image);
        bytes = png->size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CardPictureDrawAndPNG)->Unit(benchmark::kMillisecond);

// The same drawing without the encoding, so the difference from the benchmark above is the cost of
// the PNG.
void BM_CardPictureDrawOnly(benchmark::State& state) {
    auto picture = makePicture();
    auto title = makeTitle();
    for (auto _ : state) benchmark::DoNotOptimize(drawCard(picture, title));
}
BENCHMARK(BM_CardPictureDrawOnly)->Unit(benchmark::kMillisecond);

void BM_CardPictureDecodePNG(benchmark::State& state) {
    // Drawn and encoded once before the loop, so only imageWithData is timed.
    auto png = *UIImagePNGRepresentation(drawCard(makePicture(), makeTitle()));
    for (auto _ : state) benchmark::DoNotOptimize(UIImage::imageWithData(png));
}
BENCHMARK(BM_CardPictureDecodePNG)->Unit(benchmark::kMillisecond);

}  // namespace
