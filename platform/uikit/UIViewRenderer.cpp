#include "uikit/UIViewRenderer.h"
#include "uikit/UIWindow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <typeinfo>

#include "graphics/CGPath.h"
#include "graphics/PixelBuffers.h"
#include "graphics/UIGraphics.h"
#include "uikit/CALayer.h"
#include "uikit/UIImageView.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIScreen.h"
#include "uikit/UIView.h"

namespace {

// The outline of a rectangle with the layer's corner radius (clamped to half the shorter side).
CGPath outline(CGRect r, CGFloat radius) {
    CGPath p;
    radius = std::min({radius, r.size.width / 2, r.size.height / 2});
    if (radius > 0) p.addRoundedRect(r, radius, radius);
    else p.addRect(r);
    return p;
}

bool visibleColor(const std::optional<CGColor>& c) { return c && c->alpha > 0; }

void fillPath(CGContext& ctx, const CGPath& path, const CGColor& color) {
    ctx.beginPath();
    ctx.addPath(path);
    ctx.setFillColor(color);
    ctx.fillPath();
}

void drawShadow(CGContext& ctx, const CALayer& layer, CGRect bounds) {
    if (layer.shadowOpacity() <= 0 || !visibleColor(layer.shadowColor())) return;
    CGColor c = *layer.shadowColor();
    c.alpha *= layer.shadowOpacity();
    CGPath shape = layer.shadowPath() ? *layer.shadowPath() : outline(bounds, layer.cornerRadius());
    CGAffineTransform move = CGAffineTransformMakeTranslation(layer.shadowOffset().width, layer.shadowOffset().height);
    CGPath shifted;
    shifted.addPath(shape, &move);
    // A soft edge from a few widening, fainter silhouettes.
    int rings = static_cast<int>(std::min<CGFloat>(std::ceil(layer.shadowRadius()), 3));
    if (rings <= 0) {
        fillPath(ctx, shifted, c);
        return;
    }
    CGColor ring = c;
    ring.alpha = c.alpha / (rings + 1);
    for (int i = rings; i >= 0; --i) {
        ctx.beginPath();
        ctx.addPath(shifted);
        ctx.setStrokeColor(ring);
        ctx.setLineWidth(layer.shadowRadius() * i / rings * 2);
        if (i > 0) ctx.strokePath();
        else fillPath(ctx, shifted, ring);
    }
}

void drawBorder(CGContext& ctx, const CALayer& layer, CGRect bounds) {
    CGFloat w = layer.borderWidth();
    if (w <= 0 || !visibleColor(layer.borderColor())) return;
    CGRect inner = CGRectInset(bounds, w / 2, w / 2);
    if (CGRectIsNull(inner)) inner = bounds;
    ctx.beginPath();
    ctx.addPath(outline(inner, std::max<CGFloat>(layer.cornerRadius() - w / 2, 0)));
    ctx.setStrokeColor(*layer.borderColor());
    ctx.setLineWidth(w);
    ctx.strokePath();
}

// Clips to the layer's mask (a shape layer's path, another layer's frame).
void clipToMask(CGContext& ctx, CALayer& layer) {
    auto mask = layer.mask();
    if (!mask) return;
    CGRect mf = mask->frame();
    CGRect mb = mask->bounds();
    auto* shape = dynamic_cast<CAShapeLayer*>(mask.get());
    ctx.beginPath();
    if (shape && shape->path()) {
        CGAffineTransform t = CGAffineTransformMakeTranslation(mf.origin.x - mb.origin.x, mf.origin.y - mb.origin.y);
        CGPath p;
        p.addPath(*shape->path(), &t);
        ctx.addPath(p);
        if (shape->fillRule() == kCAFillRuleEvenOdd) ctx.eoClip();
        else ctx.clip();
    } else {
        ctx.addRect(mf);
        ctx.clip();
    }
}

// Clips to the bounds (rounded) when the layer masks to them.
void clipToBounds(CGContext& ctx, CALayer& layer, CGRect bounds) {
    if (!layer.masksToBounds()) return;
    ctx.beginPath();
    ctx.addPath(outline(bounds, layer.cornerRadius()));
    ctx.clip();
}

void drawLayerTree(CALayer& layer, const CGContextRef& ctx);

void drawSublayers(CALayer& layer, const CGContextRef& ctx) {
    auto subs = layer.sublayers();
    for (auto& s : subs) drawLayerTree(*s, ctx);
}

// A layer of its own, placed in its superlayer's coordinates.
void drawLayerTree(CALayer& layer, const CGContextRef& ctx) {
    if (layer.isHidden() || layer.opacity() <= 0.001f) return;
    CGContext& c = *ctx;
    cairo_t* cr = c.cairoContext();
    CGRect b = layer.bounds();
    CGPoint pos = layer.position();
    c.saveGState();
    c.translateCTM(pos.x, pos.y);
    c.concatCTM(layer.affineTransform());
    c.translateCTM(-b.size.width / 2 - b.origin.x, -b.size.height / 2 - b.origin.y);
    bool group = layer.opacity() < 1;
    if (group) cairo_push_group(cr);
    // A mask cuts out everything of the layer; clipping to the bounds hides the shadow too.
    clipToMask(c, layer);
    if (!layer.masksToBounds() && !layer.mask()) drawShadow(c, layer, b);
    if (visibleColor(layer.backgroundColor())) fillPath(c, outline(b, layer.cornerRadius()), *layer.backgroundColor());
    c.saveGState();
    clipToBounds(c, layer, b);
    layer.drawInContext(c);
    drawSublayers(layer, ctx);
    c.restoreGState();
    drawBorder(c, layer, b);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, layer.opacity());
    }
    c.restoreGState();
}

}  // namespace

namespace {

// A rectangle in the view's bounds space that holds everything the view and its shown subviews draw; none
// when that is not known: a shadow, a mask, layers of its own, or drawing of a view class not listed here.
std::optional<CGRect> inkExtent(UIView& view) {
    CALayer& layer = *view.layer();
    const CGRect b = view.bounds();
    if (layer.mask() || !layer.sublayers().empty() || layer.contents()) return std::nullopt;
    // Clipped to the bounds, which also hides the shadow; the border lies inside them.
    if (layer.masksToBounds()) return b;
    if (layer.shadowOpacity() > 0 && visibleColor(layer.shadowColor())) return std::nullopt;
    CGRect extent = b;
    const std::type_info& kind = typeid(view);
    if (kind == typeid(UIImageView)) {
        auto image = static_cast<UIImageView&>(view).displayedImage();
        if (image && image->size().width > 0 && image->size().height > 0)
            extent = CGRectUnion(extent, zdContentRect(image->size(), b, view.contentMode()));
    } else if (kind != typeid(UIView)) {
        return std::nullopt;
    }
    for (auto& s : view.subviews()) {
        if (s->isHidden() || s->alpha() <= 0.001f) continue;
        if (s->transform().b != 0 || s->transform().c != 0) return std::nullopt;  // turned: see clipGroupToInk
        auto inner = inkExtent(*s);
        if (!inner) return std::nullopt;
        // The subview's bounds space into this one, as drawView places it.
        CGRect sb = s->bounds();
        CGPoint center = s->center();
        CGAffineTransform t = CGAffineTransformMakeTranslation(-sb.size.width / 2 - sb.origin.x, -sb.size.height / 2 - sb.origin.y);
        t = CGAffineTransformConcat(t, s->transform());
        t = CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(center.x, center.y));
        extent = CGRectUnion(extent, CGRectApplyAffineTransform(*inner, t));
    }
    return extent;
}

// Before a view is drawn into a group of its own (to be painted with its alpha): limits the group to the
// whole device pixels around what the view draws, plus one. cairo makes a group the size of the clip,
// which for a small view is most often the whole screen; outside that box the group would stay empty, so
// the picture is the same.
void clipGroupToInk(cairo_t* cr, UIView& view) {
    // Turned drawing is left as it was: cairo edges a turned picture a shade differently under another clip.
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0) return;
    auto extent = inkExtent(view);
    if (!extent || CGRectIsNull(*extent)) return;
    double xs[4] = {extent->origin.x, CGRectGetMaxX(*extent), CGRectGetMaxX(*extent), extent->origin.x};
    double ys[4] = {extent->origin.y, extent->origin.y, CGRectGetMaxY(*extent), CGRectGetMaxY(*extent)};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    const double left = std::floor(*std::min_element(xs, xs + 4)) - 1, top = std::floor(*std::min_element(ys, ys + 4)) - 1;
    const double right = std::ceil(*std::max_element(xs, xs + 4)) + 1, bottom = std::ceil(*std::max_element(ys, ys + 4)) + 1;
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) return;
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
}

}  // namespace

// Draws a view in its own bounds space (the caller has set the transform).
static void drawView(UIView& view, const CGContextRef& ctx) {
    CGContext& c = *ctx;
    cairo_t* cr = c.cairoContext();
    CALayer& layer = *view.layer();
    const CGRect b = view.bounds();
    const CGFloat alpha = view.alpha();
    bool group = alpha < 1;
    if (group) {
        cairo_save(cr);
        clipGroupToInk(cr, view);
        cairo_push_group(cr);
    }
    c.saveGState();
    // A mask cuts out everything of the view; clipping to the bounds hides the shadow too.
    clipToMask(c, layer);
    if (!layer.masksToBounds() && !layer.mask()) drawShadow(c, layer, b);
    if (auto bg = view.backgroundColor(); bg && bg->CGColor().alpha > 0) {
        if (layer.cornerRadius() > 0) fillPath(c, outline(b, layer.cornerRadius()), bg->CGColor());
        else {
            c.setFillColor(bg->CGColor());
            c.fillRect(b);
        }
    }
    c.saveGState();
    clipToBounds(c, layer, b);
    CGRect clip = c.getClipBoundingBox();
    bool clips = layer.masksToBounds() || layer.mask();
    if (!clips || CGRectIntersectsRect(clip, b)) {
        if (layer.contents()) layer.drawInContext(c);
        if (CGRectIntersectsRect(clip, b)) {
            UIGraphicsPushContext(ctx);
            c.saveGState();
            view.drawRect(b);
            c.restoreGState();
            UIGraphicsPopContext();
        }
        drawSublayers(layer, ctx);
        auto subviews = view.subviews();
        for (auto& s : subviews) {
            if (s->isHidden() || s->alpha() <= 0.001f) continue;
            c.saveGState();
            // Into the subview's bounds space: centre, transform, then the bounds' middle.
            CGRect sb = s->bounds();
            CGPoint center = s->center();
            c.translateCTM(center.x, center.y);
            if (!CGAffineTransformIsIdentity(s->transform())) c.concatCTM(s->transform());
            c.translateCTM(-sb.size.width / 2 - sb.origin.x, -sb.size.height / 2 - sb.origin.y);
            drawView(*s, ctx);
            c.restoreGState();
        }
    }
    c.restoreGState();
    drawBorder(c, layer, b);
    c.restoreGState();
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
    }
}

void UIViewRenderer::renderView(UIView& view, const CGContextRef& context) {
    if (!context || view.isHidden() || view.alpha() <= 0.001f) return;
    context->saveGState();
    CGRect b = view.bounds();
    context->translateCTM(-b.origin.x, -b.origin.y);
    drawView(view, context);
    context->restoreGState();
}

void UIViewRenderer::renderLayer(CALayer& layer, CGContext& context) {
    // A context the caller owns, lent for the drawing.
    CGContextRef lent(std::shared_ptr<CGContext>(), &context);
    if (auto* v = layer.view()) renderView(*v, lent);
    else drawLayerTree(layer, lent);
}

std::shared_ptr<UIImage> UIViewRenderer::imageOfView(UIView& view, CGFloat scale, bool opaque) {
    view.layoutIfNeeded();
    if (scale <= 0) scale = UIScreen::mainScreen()->scale();
    CGSize size = view.bounds().size;
    auto ctx = CGContext::createImageContext(size, opaque, scale);
    if (!ctx) return nullptr;
    if (opaque) {
        ctx->setFillColor(UIColor::whiteColor()->CGColor());
        ctx->fillRect(CGRectMake(0, 0, size.width, size.height));
    }
    renderView(view, ctx);
    auto image = CGContext::takeImage(std::move(ctx));
    return image ? UIImage::imageWithCGImage(std::move(image), scale) : nullptr;
}

std::shared_ptr<UIImage> UIViewRenderer::imageOfScreen(CGFloat scale) {
    if (scale <= 0) scale = UIScreen::mainScreen()->scale();
    CGSize size = UIScreen::mainScreen()->bounds().size;
    auto ctx = CGContext::createImageContext(size, true, scale);
    if (!ctx) return nullptr;
    renderScreen(ctx);
    auto image = CGContext::takeImage(std::move(ctx));
    return image ? UIImage::imageWithCGImage(std::move(image), scale) : nullptr;
}

void UIViewRenderer::prepareScreenImage(CGFloat scale) {
    if (scale <= 0) scale = UIScreen::mainScreen()->scale();
    CGSize size = UIScreen::mainScreen()->bounds().size;
    // The pixels createImageContext makes for that size.
    double w = std::ceil(double(size.width) * scale - 1e-4), h = std::ceil(double(size.height) * scale - 1e-4);
    if (!(w >= 1 && h >= 1) || !CGImage::dimensionsAllowed(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h))) return;
    pixelbuffers::prepare(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

void UIViewRenderer::renderScreen(const CGContextRef& ctx) {
    if (!ctx) return;
    CGSize size = ctx->size();
    ctx->setFillColor(UIColor::blackColor()->CGColor());
    ctx->fillRect(CGRectMake(0, 0, size.width, size.height));
    for (auto& window : UIWindow::visibleWindowsByLevel()) {
        window->layoutIfNeeded();
        CGRect f = window->frame();
        ctx->saveGState();
        ctx->translateCTM(f.origin.x, f.origin.y);
        renderView(*window, ctx);
        ctx->restoreGState();
    }
}

UIViewRenderer::UIViewRenderer(CGFloat scale) : scale_(scale) {}

CGContextRef UIViewRenderer::renderFrame(UIView& view) {
    view.layoutIfNeeded();
    CGFloat scale = scale_ > 0 ? scale_ : UIScreen::mainScreen()->scale();
    CGSize size = view.bounds().size;
    if (!frame_ || frame_->size() != size || frame_->scale() != scale) frame_ = CGContext::createImageContext(size, false, scale);
    if (!frame_) return nullptr;
    frame_->clearRect(CGRectMake(0, 0, size.width, size.height));
    renderView(view, frame_);
    return frame_;
}

std::shared_ptr<UIImage> UIViewRenderer::frameImage() const {
    if (!frame_) return nullptr;
    auto image = frame_->makeImage();
    return image ? UIImage::imageWithCGImage(std::move(image), frame_->scale()) : nullptr;
}
