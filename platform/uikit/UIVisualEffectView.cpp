#include "uikit/UIVisualEffectView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graphics/UIGraphics.h"

namespace {

// Three box blurs of this radius in a row come close to a Gaussian of about the same size: wide enough that
// text and bars beneath run together, as the platform's blur makes them.
constexpr CGFloat kBlurRadius = 12;
constexpr int kBlurPasses = 3;

// One box-blur pass over `count` pixels `step` words apart, each channel of the premultiplied words on its
// own; the pixels past either end repeat the end pixel. `line` is scratch room for one line.
void blurLine(std::uint32_t* pixels, int count, std::ptrdiff_t step, int radius, std::vector<std::uint32_t>& line) {
    line.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = pixels[i * step];
    const int window = 2 * radius + 1;
    auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, count - 1))]; };
    std::uint32_t sums[4] = {0, 0, 0, 0};
    for (int k = -radius; k <= radius; ++k)
        for (int c = 0; c < 4; ++c) sums[c] += (at(k) >> (8 * c)) & 0xFF;
    for (int i = 0; i < count; ++i) {
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c) out |= ((sums[c] + window / 2) / window) << (8 * c);
        pixels[i * step] = out;
        std::uint32_t entering = at(i + radius + 1), leaving = at(i - radius);
        for (int c = 0; c < 4; ++c) sums[c] += ((entering >> (8 * c)) & 0xFF) - ((leaving >> (8 * c)) & 0xFF);
    }
}

void blur(cairo_surface_t* image, int radius) {
    cairo_surface_flush(image);
    auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(image) / 4;
    if (!data || width <= 0 || height <= 0 || radius <= 0) return;
    std::vector<std::uint32_t> line;
    for (int pass = 0; pass < kBlurPasses; ++pass) {
        for (int y = 0; y < height; ++y) blurLine(data + y * stride, width, 1, radius, line);
        for (int x = 0; x < width; ++x) blurLine(data + x, height, stride, radius, line);
    }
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
