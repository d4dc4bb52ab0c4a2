#include "uikit/UIVisualEffectView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graphics/UIGraphics.h"
#include "uikit/UIKitInternal.h"

namespace {

// Three box blurs of this radius in a row come close to a Gaussian of about the same size: wide enough that
// text and bars beneath run together, as the platform's blur makes them.
constexpr CGFloat kBlurRadius = 12;
constexpr int kBlurPasses = 3;

// A window's channel sum, rounded, divided by the window's size: a multiply and a shift in place of a
// division (four per pixel and pass were most of the blur's time). Exact for every sum a window of fewer
// than 4096 pixels reaches (below 256 times the size); larger windows divide.
class WindowDivider {
public:
    explicit WindowDivider(int window)
        : window_(static_cast<std::uint32_t>(window)),
          multiplier_(window < 4096 ? (std::uint64_t{1} << 32) / static_cast<std::uint64_t>(window) + 1 : 0) {}
    std::uint32_t operator()(std::uint32_t sum) const {
        sum += window_ / 2;
        return multiplier_ ? static_cast<std::uint32_t>((sum * multiplier_) >> 32) : sum / window_;
    }

private:
    std::uint32_t window_;
    std::uint64_t multiplier_;
};

// One box-blur pass over `count` pixels `step` words apart, each channel of the premultiplied words on its
// own; the pixels past either end repeat the end pixel. `line` is scratch room.
void blurLine(std::uint32_t* pixels, int count, std::ptrdiff_t step, int radius, const WindowDivider& divide,
              std::vector<std::uint32_t>& line) {
    // The line with `radius` copies of each end pixel beyond it.
    line.resize(static_cast<std::size_t>(count + 2 * radius + 1));
    for (int k = 0; k < count + 2 * radius + 1; ++k)
        line[static_cast<std::size_t>(k)] = pixels[std::clamp(k - radius, 0, count - 1) * step];
    const std::uint32_t* at = line.data() + radius;  // at[i] for i in [-radius, count + radius]
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = -radius; k <= radius; ++k) {
        std::uint32_t v = at[k];
        s0 += v & 0xFF, s1 += (v >> 8) & 0xFF, s2 += (v >> 16) & 0xFF, s3 += v >> 24;
    }
    for (int i = 0; i < count; ++i) {
        pixels[i * step] = divide(s0) | (divide(s1) << 8) | (divide(s2) << 16) | (divide(s3) << 24);
        std::uint32_t entering = at[i + radius + 1], leaving = at[i - radius];
        s0 += (entering & 0xFF) - (leaving & 0xFF);
        s1 += ((entering >> 8) & 0xFF) - ((leaving >> 8) & 0xFF);
        s2 += ((entering >> 16) & 0xFF) - ((leaving >> 16) & 0xFF);
        s3 += (entering >> 24) - (leaving >> 24);
    }
}

}  // namespace

void zdBoxBlur(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stride, int radius, int passes) {
    if (!pixels || width <= 0 || height <= 0 || radius <= 0) return;
    const WindowDivider divide(2 * radius + 1);
    std::vector<std::uint32_t> line;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) blurLine(pixels + y * stride, width, 1, radius, divide, line);
        for (int x = 0; x < width; ++x) blurLine(pixels + x, height, stride, radius, divide, line);
    }
}

namespace {

void blur(cairo_surface_t* image, int radius) {
    cairo_surface_flush(image);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(image) / 4;
    zdBoxBlur(data, width, height, stride, radius, kBlurPasses);
    cairo_surface_mark_dirty(image);
}

// The bounding box in device pixels of a rectangle in user space (turned views included).
struct PixelBox {
    int left, top, right, bottom;
};
PixelBox deviceBox(cairo_t* cr, double x0, double y0, double x1, double y1) {
    double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    return {static_cast<int>(std::floor(*std::min_element(xs, xs + 4))),
            static_cast<int>(std::floor(*std::min_element(ys, ys + 4))),
            static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))),
            static_cast<int>(std::ceil(*std::max_element(ys, ys + 4)))};
}

// What has been drawn beneath the view, within its bounds and the clip, blurred in place.
void blurBeneath(cairo_t* cr, const CGRect& bounds) {
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    const double x0 = std::max<double>(bounds.origin.x, cx0), y0 = std::max<double>(bounds.origin.y, cy0);
    const double x1 = std::min<double>(CGRectGetMaxX(bounds), cx1), y1 = std::min<double>(CGRectGetMaxY(bounds), cy1);
    if (x1 <= x0 || y1 <= y0) return;
    double unitX = 1, unitY = 0;
    cairo_user_to_device_distance(cr, &unitX, &unitY);
    const int radius = static_cast<int>(std::lround(kBlurRadius * std::hypot(unitX, unitY)));
    // What lies just outside the view (within the clip) blurs into its edges, as it would on a screen.
    const int margin = radius * kBlurPasses;
    const PixelBox clip = deviceBox(cr, cx0, cy0, cx1, cy1), view = deviceBox(cr, x0, y0, x1, y1);
    const PixelBox area{std::max(view.left - margin, clip.left), std::max(view.top - margin, clip.top),
                        std::min(view.right + margin, clip.right), std::min(view.bottom + margin, clip.bottom)};
    if (area.right <= area.left || area.bottom <= area.top) return;

    // A copy of that part of the target (a group's own surface when one is being drawn).
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.right - area.left, area.bottom - area.top);
    cairo_t* copier = cairo_create(copy);
    cairo_set_source_surface(copier, cairo_get_group_target(cr), -area.left, -area.top);
    cairo_set_operator(copier, CAIRO_OPERATOR_SOURCE);
    cairo_paint(copier);
    cairo_destroy(copier);
    blur(copy, radius);

    // Back in place of what it was made from, within the view.
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, copy, area.left, area.top);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(copy);
}

}  // namespace

std::shared_ptr<UIBlurEffect> UIBlurEffect::effectWithStyle(UIBlurEffectStyle style) {
    return std::make_shared<UIBlurEffect>(style);
}

UIVisualEffectView::UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect) : effect_(std::move(effect)) {
    setOpaque(false);
}

std::shared_ptr<UIView> UIVisualEffectView::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<UIView>(bounds());
        contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(contentView_);
    }
    return contentView_;
}

void UIVisualEffectView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    auto blurEffect = std::dynamic_pointer_cast<UIBlurEffect>(effect_);
    if (!ctx || !blurEffect) return;
    blurBeneath(ctx->cairoContext(), bounds());
    std::shared_ptr<UIColor> tint;
    switch (blurEffect->style()) {
        case UIBlurEffectStyle::ExtraLight: tint = UIColor::colorWithWhite(0.97f, 0.7f); break;
        case UIBlurEffectStyle::Light: tint = UIColor::colorWithWhite(0.97f, 0.45f); break;
        case UIBlurEffectStyle::Dark: tint = UIColor::colorWithWhite(0.11f, 0.6f); break;
    }
    ctx->setFillColor(tint->CGColor());
    ctx->fillRect(bounds());
}
