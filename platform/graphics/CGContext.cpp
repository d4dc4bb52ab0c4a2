/*
 * Draws paths, colours and images through cairo into a 32-bit bitmap, in points that a base scale
 * maps to pixels. The two create functions set up a surface and then call startDrawing, which
 * makes the cairo context and its defaults. Path, transform, clip and line settings live in cairo,
 * while colours and alpha live in a separate stack that saveGState and restoreGState keep in step
 * with cairo's. Rectangle, ellipse and image operations set the caller's path aside while they
 * work. The result leaves as a copy through makeImage, or through takeImage, which can hand over
 * the bitmap itself and end drawing.
 */
#include "graphics/CGContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/GraphicsInternal.h"
#include "graphics/PixelBuffers.h"
#include "graphics/UIImage.h"

namespace {
// The settings kept outside cairo. Alpha stays apart from the colours and is multiplied in at each
// drawing operation, so either can change without touching the other.
struct State {
    CGColor fill;
    CGColor stroke;
    CGFloat alpha = 1;
};
}  // namespace

// Owns the cairo objects and, where pixels is not empty, the bitmap they draw into. An empty
// pixels means that the memory belongs to cairo or to the caller of createForPixels.
struct CGContext::Impl {
    std::vector<std::uint32_t> pixels;  // the surface's bitmap, rows packed
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // Recorded once in startDrawing; getCTM divides it out again so that callers see only their
    // own transforms.
    cairo_matrix_t base{};  // points to pixels
    // Starts with one entry, and restoreGState never removes the last one, so state() always has
    // an element to return.
    std::vector<State> stack{State{}};
    State& state() { return stack.back(); }

    ~Impl() {
        // The context goes before the surface it draws on. Both pointers are null after takeImage
        // has released them, hence the checks.
        if (cr) cairo_destroy(cr);
        if (surface) {
            // Finished first, so that nothing reaches the bitmap once it is given back.
            cairo_surface_finish(surface);
            cairo_surface_destroy(surface);
        }
        pixelbuffers::give(std::move(pixels));
    }

    // The colour as the cairo source, taking the context's alpha. Set right before each operation: cairo
    // fixes a pattern's placement by the transform current when the source is set.
    void applySource(const CGColor& c) {
        // Both alphas multiply: a colour at 0.5 in a context at 0.5 is drawn at 0.25.
        double a = double(c.alpha) * state().alpha;
        switch (c.space) {
            case CGColor::Space::RGB:
                cairo_set_source_rgba(cr, c.components[0], c.components[1], c.components[2], a);
                break;
            case CGColor::Space::Gray:
                cairo_set_source_rgba(cr, c.components[0], c.components[0], c.components[0], a);
                break;
            case CGColor::Space::Pattern: {
                auto img = c.pattern ? c.pattern->CGImage() : nullptr;
                // A pattern without an image becomes a fully transparent source, so the operation
                // goes ahead but leaves no mark.
                if (!img) {
                    cairo_set_source_rgba(cr, 0, 0, 0, 0);
                    break;
                }
                cairo_surface_t* s = zdSurfaceForImage(*img);
                cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
                cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
                cairo_matrix_t m;
                double sc = c.pattern->scale();
                // A cairo pattern matrix maps user space to pattern space, the reverse of a
                // drawing transform. At scale 2 each point advances two image pixels, so a
                // 20-pixel tile covers 10 points.
                cairo_matrix_init_scale(&m, sc, sc);
                cairo_pattern_set_matrix(p, &m);
                cairo_set_source(cr, p);
                // cairo_set_source holds its own reference to the pattern, and the pattern one to
                // the surface, so the local references can be dropped.
                cairo_pattern_destroy(p);
                cairo_surface_destroy(s);
                // An image source has no place for an extra alpha, so it is left here for fill()
                // to apply. Plain colours already carry theirs and leave 1.
                pendingAlpha = a;
                return;
            }
        }
        pendingAlpha = 1;
    }
    double pendingAlpha = 1;

    void fill(bool preserve) {
        applySource(state().fill);
        // cairo_fill takes no alpha. The path is therefore made the clip and the source painted
        // through it with alpha; save and restore keep that clip from lasting.
        if (pendingAlpha < 1) {
            cairo_save(cr);
            cairo_clip_preserve(cr);
            cairo_paint_with_alpha(cr, pendingAlpha);
            cairo_restore(cr);
            // The path is not part of what cairo_save covers, so it is still there after the
            // restore. It is dropped to match cairo_fill, which consumes its path.
            if (!preserve) cairo_new_path(cr);
        } else if (preserve) {
            cairo_fill_preserve(cr);
        } else {
            cairo_fill(cr);
        }
    }
    void stroke() {
        applySource(state().stroke);
        cairo_stroke(cr);
    }

    // Runs f on a fresh path and puts the caller's path back afterwards.
    template <class F>
    void withSeparatePath(F f) {
        // The copy is in user-space coordinates and is appended under the transform current
        // afterwards, so f must leave the transform as it found it or the caller's path would
        // move.
        cairo_path_t* saved = cairo_copy_path(cr);
        cairo_new_path(cr);
        f();
        cairo_new_path(cr);
        // A failed copy has no usable data, but it still has to be destroyed.
        if (saved->status == CAIRO_STATUS_SUCCESS) cairo_append_path(cr, saved);
        cairo_path_destroy(saved);
    }

    bool hasCurrentPoint() const { return cairo_has_current_point(cr); }
    CGPoint currentPoint() const {
        // cairo reports (0, 0) when there is no current point, so callers that need a real one
        // test hasCurrentPoint() first.
        double x = 0, y = 0;
        cairo_get_current_point(cr, &x, &y);
        return {static_cast<CGFloat>(x), static_cast<CGFloat>(y)};
    }
    void curveTo(CGPoint a, CGPoint b, CGPoint c) { cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y); }

    // Paints an image through pixelsToUser, which maps image pixels to user space, limited to
    // clipRect. extend decides what is sampled outside the image's own pixels.
    void paintImage(const CGImage& image, const cairo_matrix_t& pixelsToUser, const CGRect& clipRect, double alpha,
                    cairo_extend_t extend) {
        withSeparatePath([&] {
            // Covers the clip and the source set below, so neither remains after the image is
            // painted.
            cairo_save(cr);
            cairo_rectangle(cr, clipRect.origin.x, clipRect.origin.y, clipRect.size.width, clipRect.size.height);
            cairo_clip(cr);
            cairo_surface_t* s = zdSurfaceForImage(image);
            cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
            cairo_matrix_t inv = pixelsToUser;
            // cairo wants the mapping from user space to pixels, hence the inverse: an image of
            // 100 pixels drawn 50 points wide has a factor of 0.5 here and 2 in the pattern. If
            // there is no inverse nothing is painted, but the cleanup below still runs.
            if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
                cairo_pattern_set_matrix(p, &inv);
                cairo_pattern_set_extend(p, extend);
                cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
                cairo_set_source(cr, p);
                double a = alpha * state().alpha;
                if (a >= 1)
                    cairo_paint(cr);
                else
                    cairo_paint_with_alpha(cr, a);
            }
            cairo_pattern_destroy(p);
            cairo_surface_destroy(s);
            cairo_restore(cr);
        });
    }
};

// Wraps the image's pixels without copying them, so the image must outlive each use of the
// surface. cairo asks for a mutable pointer, hence the const_cast; the surface is meant as a
// source only. The caller destroys it.
cairo_surface_t* zdSurfaceForImage(const CGImage& image) {
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels())), CAIRO_FORMAT_ARGB32,
        image.width(), image.height(), static_cast<int>(image.bytesPerRow()));
}

std::shared_ptr<CGContext> CGContext::createImageContext(CGSize size, bool opaque, CGFloat scale) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || !std::isfinite(scale)) return nullptr;
    if (size.width <= 0 || size.height <= 0 || scale <= 0) return nullptr;
    // Partial pixels round up, so 10.5 gives 11, but the small allowance keeps float noise from
    // adding a row: 10.00001 stays 10. Tiny sizes can round down to 0 and are raised to 1 below.
    double pw = std::ceil(double(size.width) * scale - 1e-4), ph = std::ceil(double(size.height) * scale - 1e-4);
    if (!CGImage::dimensionsAllowed(static_cast<std::int64_t>(std::max(pw, 1.0)),
                                    static_cast<std::int64_t>(std::max(ph, 1.0))))
        return nullptr;
    std::shared_ptr<CGContext> ctx(new CGContext());
    ctx->size_ = size;
    ctx->scale_ = scale;
    ctx->opaque_ = opaque;
    ctx->impl_ = std::make_unique<Impl>();
    Impl& d = *ctx->impl_;
    const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    const int w = static_cast<int>(std::max(pw, 1.0)), h = static_cast<int>(std::max(ph, 1.0));
    // The vector has packed rows, so it can only serve when cairo accepts a stride of exactly four
    // bytes per pixel. Otherwise cairo allocates the bitmap and pixels stays empty, which makes
    // takeImage copy.
    if (cairo_format_stride_for_width(format, w) == w * 4) {
        // A bitmap of our own (cleared, as cairo clears its own) that can be kept for reuse.
        d.pixels = pixelbuffers::take(std::size_t(w) * h, true);
        d.surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(d.pixels.data()), format, w, h, w * 4);
    } else {
        d.surface = cairo_image_surface_create(format, w, h);
    }
    // On failure the context is dropped here, and Impl's destructor releases whatever was already
    // created.
    if (!ctx->startDrawing()) return nullptr;
    return ctx;
}

std::shared_ptr<CGContext> CGContext::createForPixels(void* pixels, int width, int height, int stride, bool opaque,
                                                      CGFloat scale) {
    if (!pixels || width <= 0 || height <= 0 || !std::isfinite(scale) || scale <= 0) return nullptr;
    // Rows must consist of whole 32-bit pixels and hold the full width: a width of 100 needs a
    // stride of at least 400. The product is formed in 64 bits so that it cannot overflow.
    if (stride % 4 != 0 || static_cast<std::int64_t>(stride) < static_cast<std::int64_t>(width) * 4) return nullptr;
    if (!CGImage::dimensionsAllowed(width, height)) return nullptr;
    std::shared_ptr<CGContext> ctx(new CGContext());
    // The size in points is derived from the pixels: 200 pixels at scale 2 are 100 points.
    ctx->size_ = CGSizeMake(width / scale, height / scale);
    ctx->scale_ = scale;
    ctx->opaque_ = opaque;
    ctx->impl_ = std::make_unique<Impl>();
    // cairo draws straight into the caller's memory, which must stay valid for the context's
    // lifetime. It is not stored in Impl's pixels, so it is never given to the buffer pool.
    ctx->impl_->surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                              opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                              width, height, stride);
    if (!ctx->startDrawing()) return nullptr;
    return ctx;
}

// Expects surface, scale_ and impl_ to be set already. A false result means that cairo reported an
// error and the context must not be used.
bool CGContext::startDrawing() {
    Impl& d = *impl_;
    if (cairo_surface_status(d.surface) != CAIRO_STATUS_SUCCESS) return false;
    d.cr = cairo_create(d.surface);
    if (cairo_status(d.cr) != CAIRO_STATUS_SUCCESS) return false;
    // The scale must come before base is read; that makes getCTM answer the identity on a new
    // context.
    cairo_scale(d.cr, scale_, scale_);
    cairo_get_matrix(d.cr, &d.base);
    cairo_set_line_width(d.cr, 1);
    cairo_set_font_options(d.cr, zdFontOptions());
    CGColor black;
    black.space = CGColor::Space::Gray;
    d.state().fill = d.state().stroke = black;
    return true;
}

// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
CGContext::~CGContext() = default;

int CGContext::pixelWidth() const { return cairo_image_surface_get_width(impl_->surface); }
int CGContext::pixelHeight() const { return cairo_image_surface_get_height(impl_->surface); }
_cairo* CGContext::cairoContext() const { return impl_->cr; }

std::shared_ptr<const CGImage> CGContext::makeImage() const {
    // cairo may hold back drawing, so it is flushed before the memory is read directly.
    cairo_surface_flush(impl_->surface);
    int w = pixelWidth(), h = pixelHeight();
    int stride = cairo_image_surface_get_stride(impl_->surface);
    const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
    if (!data) return nullptr;
    // No clearing is requested, since the copy below overwrites every pixel.
    auto px = pixelbuffers::take(std::size_t(w) * h, false);
    // With matching strides one copy is enough. Otherwise it goes row by row, leaving out the
    // padding at the end of each source row.
    if (stride == w * 4) std::memcpy(px.data(), data, std::size_t(w) * h * 4);
    else
        for (int y = 0; y < h; ++y) std::memcpy(px.data() + std::size_t(y) * w, data + std::size_t(y) * stride, std::size_t(w) * 4);
    // cairo leaves the top byte of an RGB24 pixel undefined, so it is set to full alpha before the
    // pixels are used as an image.
    if (opaque_)
        for (auto& v : px) v |= 0xFF000000u;
    return CGImage::create(w, h, std::move(px), !opaque_);
}

std::shared_ptr<const CGImage> CGContext::takeImage(std::shared_ptr<CGContext> context) {
    if (!context) return nullptr;
    Impl& d = *context->impl_;
    // The bitmap can be moved out only if nobody else holds the context and the bitmap is its own;
    // otherwise it is copied. The parameter is taken by value, so a caller must move its pointer
    // in: keeping one makes the count 2 and forces the copy.
    if (context.use_count() > 1 || d.pixels.empty()) return context->makeImage();
    // Read now, because both sizes are asked of the surface that is about to be destroyed.
    const int w = context->pixelWidth(), h = context->pixelHeight();
    // Finished, so that cairo reaches the bitmap no more once the image owns it.
    cairo_destroy(d.cr);
    // Cleared so that Impl's destructor does not destroy it a second time; the same goes for
    // surface below.
    d.cr = nullptr;
    // Finishing also completes pending drawing, so the explicit flush of makeImage is not needed.
    cairo_surface_finish(d.surface);
    cairo_surface_destroy(d.surface);
    d.surface = nullptr;
    auto px = std::move(d.pixels);
    // A moved-from vector has an unspecified content, so it is emptied before the destructor
    // passes it on.
    d.pixels.clear();
    if (context->opaque_)
        for (auto& v : px) v |= 0xFF000000u;
    return CGImage::create(w, h, std::move(px), !context->opaque_);
}

// cairo's state and the State stack are pushed together and must stay at the same depth, or a
// restore would pair colours with the wrong transform and clip.
void CGContext::saveGState() {
    cairo_save(impl_->cr);
    impl_->stack.push_back(impl_->state());
}

void CGContext::restoreGState() {
    if (impl_->stack.size() <= 1) return;  // unbalanced restore: ignored, as the platform does
    cairo_restore(impl_->cr);
    impl_->stack.pop_back();
}

void CGContext::translateCTM(CGFloat tx, CGFloat ty) { cairo_translate(impl_->cr, tx, ty); }
void CGContext::scaleCTM(CGFloat sx, CGFloat sy) {
    if (sx == 0 || sy == 0) return;  // a singular transform would put cairo into an error state
    cairo_scale(impl_->cr, sx, sy);
}
void CGContext::rotateCTM(CGFloat angle) { cairo_rotate(impl_->cr, angle); }
// Applies t before the transform already in place, so t works in the current user space.
void CGContext::concatCTM(const CGAffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    // Inversion overwrites its argument, so it is tried on a copy. A singular t is skipped because
    // it would put cairo into an error state.
    cairo_matrix_t check = m;
    if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return;
    cairo_transform(impl_->cr, &m);
}

CGAffineTransform CGContext::getCTM() const {
    cairo_matrix_t m, baseInv = impl_->base;
    cairo_get_matrix(impl_->cr, &m);
    cairo_matrix_invert(&baseInv);
    cairo_matrix_t user;
    // Applies the full matrix and then undoes the base scale. At scale 2, a translation by 10
    // points is stored as 20 pixels and comes back as 10.
    cairo_matrix_multiply(&user, &m, &baseInv);
    return {static_cast<CGFloat>(user.xx), static_cast<CGFloat>(user.yx), static_cast<CGFloat>(user.xy),
            static_cast<CGFloat>(user.yy), static_cast<CGFloat>(user.x0), static_cast<CGFloat>(user.y0)};
}

void CGContext::beginPath() { cairo_new_path(impl_->cr); }
void CGContext::moveToPoint(CGFloat x, CGFloat y) { cairo_move_to(impl_->cr, x, y); }
void CGContext::addLineToPoint(CGFloat x, CGFloat y) {
    if (!impl_->hasCurrentPoint()) return;  // the platform draws no line without a current point
    cairo_line_to(impl_->cr, x, y);
}

void CGContext::addArcToPoint(CGFloat x1, CGFloat y1, CGFloat x2, CGFloat y2, CGFloat radius) {
    // The rounded corner is measured from the current point, so without one there is nothing to
    // build.
    if (!impl_->hasCurrentPoint()) return;
    CGPathGeometry::tangentArc(
        impl_->currentPoint(), {x1, y1}, {x2, y2}, radius, [this](CGPoint p) { cairo_line_to(impl_->cr, p.x, p.y); },
        [this](CGPoint a, CGPoint b, CGPoint c) { impl_->curveTo(a, b, c); });
}

// The line to the arc's start is added first, because the curves that follow continue from the
// current point. Without a current point the arc begins a new subpath there.
void CGContext::addArc(CGFloat x, CGFloat y, CGFloat radius, CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    double sx = x + double(radius) * std::cos(startAngle), sy = y + double(radius) * std::sin(startAngle);
    if (impl_->hasCurrentPoint())
        cairo_line_to(impl_->cr, sx, sy);
    else
        cairo_move_to(impl_->cr, sx, sy);
    CGPathGeometry::arcSegments({x, y}, radius, startAngle, endAngle, clockwise,
                                [this](CGPoint a, CGPoint b, CGPoint c) { impl_->curveTo(a, b, c); });
}

void CGContext::addCurveToPoint(CGFloat c1x, CGFloat c1y, CGFloat c2x, CGFloat c2y, CGFloat x, CGFloat y) {
    if (!impl_->hasCurrentPoint()) return;
    cairo_curve_to(impl_->cr, c1x, c1y, c2x, c2y, x, y);
}

void CGContext::addQuadCurveToPoint(CGFloat cx, CGFloat cy, CGFloat x, CGFloat y) {
    if (!impl_->hasCurrentPoint()) return;
    CGPoint p = impl_->currentPoint();
    // cairo has only cubic curves. The same curve results from control points two thirds of the
    // way from each end to the quadratic one: with x values 0, 30 and 60 they lie at 20 and 40.
    cairo_curve_to(impl_->cr, p.x + 2.0 / 3 * (cx - p.x), p.y + 2.0 / 3 * (cy - p.y), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
}

void CGContext::addRect(const CGRect& r0) {
    // Turns negative sizes round: x 10 with width -4 becomes x 6 with width 4.
    CGRect r = CGRectStandardize(r0);
    cairo_rectangle(impl_->cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void CGContext::addEllipseInRect(const CGRect& r0) {
    CGPath p;
    p.addEllipseInRect(r0);
    addPath(p);
}

void CGContext::addPath(const CGPath& path) { zdReplayPath(impl_->cr, path); }
void CGContext::closePath() {
    if (impl_->hasCurrentPoint()) cairo_close_path(impl_->cr);
}
// Copies the whole path just to look at its length, so the cost grows with the path.
bool CGContext::isPathEmpty() const {
    cairo_path_t* p = cairo_copy_path(impl_->cr);
    bool empty = p->num_data == 0;
    cairo_path_destroy(p);
    return empty;
}
CGPoint CGContext::getPathCurrentPoint() const { return impl_->currentPoint(); }
CGRect CGContext::getPathBoundingBox() const {
    // cairo reports zeros for an empty path, which could not be told from an empty rectangle at
    // the origin.
    if (isPathEmpty()) return CGRectNull;
    double x1, y1, x2, y2;
    // These are the bounds of the path itself; line width and clip play no part.
    cairo_path_extents(impl_->cr, &x1, &y1, &x2, &y2);
    return CGRectMake(CGFloat(x1), CGFloat(y1), CGFloat(x2 - x1), CGFloat(y2 - y1));
}

void CGContext::fillPath() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    impl_->fill(false);
}
void CGContext::eoFillPath() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
    impl_->fill(false);
    // Winding is put back because fillRect, fillEllipseInRect and clipToRect do not set a rule
    // themselves.
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}
void CGContext::strokePath() { impl_->stroke(); }

void CGContext::drawPath(CGPathDrawingMode mode) {
    switch (mode) {
        case kCGPathFill: fillPath(); break;
        case kCGPathEOFill: eoFillPath(); break;
        case kCGPathStroke: strokePath(); break;
        case kCGPathFillStroke:
        case kCGPathEOFillStroke:
            cairo_set_fill_rule(impl_->cr, mode == kCGPathEOFillStroke ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            // The path is preserved for the stroke that follows, which then consumes it. Stroking
            // second puts the line on top of the fill.
            impl_->fill(true);
            cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
            impl_->stroke();
            break;
    }
}

void CGContext::fillRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        addRect(r);
        impl_->fill(false);
    });
}
void CGContext::strokeRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        addRect(r);
        impl_->stroke();
    });
}
void CGContext::clearRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        // Limits the CLEAR operator to this call. It ignores the source, so no colour is applied
        // first.
        cairo_save(impl_->cr);
        addRect(r);
        cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
        cairo_fill(impl_->cr);
        cairo_restore(impl_->cr);
    });
}
void CGContext::fillEllipseInRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        addEllipseInRect(r);
        impl_->fill(false);
    });
}
void CGContext::strokeEllipseInRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        addEllipseInRect(r);
        impl_->stroke();
    });
}

// Intersects the clip with the path and consumes the path. A clip can only shrink this way;
// restoreGState brings back the wider one.
void CGContext::clip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(impl_->cr);
}
void CGContext::eoClip() {
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(impl_->cr);
    cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}
void CGContext::clipToRect(const CGRect& r) {
    impl_->withSeparatePath([&] {
        addRect(r);
        cairo_clip(impl_->cr);
    });
}
// The bounds are in the current user space, so they change with the transform even when the clip
// does not.
CGRect CGContext::getClipBoundingBox() const {
    double x1, y1, x2, y2;
    cairo_clip_extents(impl_->cr, &x1, &y1, &x2, &y2);
    return CGRectMake(CGFloat(x1), CGFloat(y1), CGFloat(x2 - x1), CGFloat(y2 - y1));
}

void CGContext::setFillColor(const CGColor& color) { impl_->state().fill = color; }
void CGContext::setStrokeColor(const CGColor& color) { impl_->state().stroke = color; }
// Negative widths are raised to 0.
void CGContext::setLineWidth(CGFloat width) { cairo_set_line_width(impl_->cr, std::max<CGFloat>(width, 0)); }
void CGContext::setLineCap(CGLineCap cap) {
    cairo_set_line_cap(impl_->cr, cap == kCGLineCapRound    ? CAIRO_LINE_CAP_ROUND
                                  : cap == kCGLineCapSquare ? CAIRO_LINE_CAP_SQUARE
                                                            : CAIRO_LINE_CAP_BUTT);
}
void CGContext::setLineJoin(CGLineJoin join) {
    cairo_set_line_join(impl_->cr, join == kCGLineJoinRound   ? CAIRO_LINE_JOIN_ROUND
                                   : join == kCGLineJoinBevel ? CAIRO_LINE_JOIN_BEVEL
                                                              : CAIRO_LINE_JOIN_MITER);
}
void CGContext::setMiterLimit(CGFloat limit) { cairo_set_miter_limit(impl_->cr, limit); }
void CGContext::setLineDash(CGFloat phase, const std::vector<CGFloat>& lengths) {
    std::vector<double> d(lengths.begin(), lengths.end());
    // cairo treats a dash list of only zeros as an error, so it is replaced by an empty list,
    // which means a solid line. An empty input takes the same route.
    if (std::all_of(d.begin(), d.end(), [](double v) { return v == 0; })) d.clear();
    // A negative length is an error to cairo as well; the call is ignored and the former dash
    // stays.
    if (std::any_of(d.begin(), d.end(), [](double v) { return v < 0; })) return;
    cairo_set_dash(impl_->cr, d.data(), static_cast<int>(d.size()), phase);
}
// Kept within 0 to 1, so that multiplying it in can only make a colour fainter.
void CGContext::setAlpha(CGFloat alpha) { impl_->state().alpha = std::clamp<CGFloat>(alpha, 0, 1); }
CGFloat CGContext::alpha() const { return impl_->stack.back().alpha; }
void CGContext::setShouldAntialias(bool antialias) {
    cairo_set_antialias(impl_->cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void CGContext::drawImage(const CGRect& rect0, const std::shared_ptr<const CGImage>& image) {
    if (!image) return;
    CGRect rect = CGRectStandardize(rect0);
    if (CGRectIsEmpty(rect)) return;
    // Pixel (u, v) → (x + u * w / W, maxY - v * h / H): the first row at the rectangle's maximum y.
    cairo_matrix_t m;
    // For a rectangle at y 5 with height 20 and an image of 10 rows, v = 0 maps to 25 and v = 10
    // to 5. The negative factor does the flip.
    cairo_matrix_init(&m, double(rect.size.width) / image->width(), 0, 0, -double(rect.size.height) / image->height(),
                      rect.origin.x, double(rect.origin.y) + rect.size.height);
    // Padding repeats the edge pixels outwards, so smoothing at the border does not mix in
    // transparency.
    impl_->paintImage(*image, m, rect, 1, CAIRO_EXTEND_PAD);
}

// Unlike drawImage, this puts the top row of the displayed image at the rectangle's minimum y.
void CGContext::drawImageOriented(const CGRect& rect0, const CGImage& image, UIImageOrientation orientation,
                                  CGFloat alpha) {
    CGRect rect = CGRectStandardize(rect0);
    if (CGRectIsEmpty(rect)) return;
    const double W = image.width(), H = image.height();
    // Raw pixel (u, v) → displayed pixel (X, Y), then displayed pixels → the rectangle.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0, dw = W, dh = H;
    // Each case sets X = a*u + c*v + tx and Y = b*u + d*v + ty. For Right with a raw image of 4 by
    // 2, (0, 0) goes to (2, 0) and (4, 2) to (0, 4). Quarter turns also swap the displayed size,
    // here to 2 by 4.
    switch (orientation) {
        case UIImageOrientation::Up: break;
        case UIImageOrientation::Down: a = -1, d = -1, tx = W, ty = H; break;
        case UIImageOrientation::UpMirrored: a = -1, tx = W; break;
        case UIImageOrientation::DownMirrored: d = -1, ty = H; break;
        case UIImageOrientation::Right:  // shown turned a quarter clockwise: X = H - v, Y = u
            a = 0, b = 1, c = -1, d = 0, tx = H, ty = 0, dw = H, dh = W;
            break;
        case UIImageOrientation::Left:  // X = v, Y = W - u
            a = 0, b = -1, c = 1, d = 0, tx = 0, ty = W, dw = H, dh = W;
            break;
        case UIImageOrientation::LeftMirrored:  // X = v, Y = u
            a = 0, b = 1, c = 1, d = 0, dw = H, dh = W;
            break;
        case UIImageOrientation::RightMirrored:  // X = H - v, Y = W - u
            a = 0, b = -1, c = -1, d = 0, tx = H, ty = W, dw = H, dh = W;
            break;
    }
    cairo_matrix_t orient, fit, m;
    cairo_matrix_init(&orient, a, b, c, d, tx, ty);
    // Scales by the displayed size, not the raw one, so that turned images fill the rectangle too.
    cairo_matrix_init(&fit, rect.size.width / dw, 0, 0, rect.size.height / dh, rect.origin.x, rect.origin.y);
    // cairo applies the first matrix first: the pixels are turned and only then fitted. The
    // reverse order would turn the rectangle's offset as well.
    cairo_matrix_multiply(&m, &orient, &fit);
    impl_->paintImage(image, m, rect, alpha, CAIRO_EXTEND_PAD);
}

// src counts in image pixels, rect in user space. With tile the part keeps its natural size and
// repeats from the rectangle's origin; without it the part is stretched to fill the rectangle.
void CGContext::drawImagePart(const CGRect& rect0, const CGImage& image, const CGRect& src, bool tile,
                              CGFloat imageScale, CGFloat alpha) {
    CGRect rect = CGRectStandardize(rect0);
    if (CGRectIsEmpty(rect) || CGRectIsEmpty(src)) return;
    // The part is aligned to whole pixels, with the origin rounded down and the size to the
    // nearest: x 2.7 with width 3.5 becomes x 2 with width 4.
    int sx = static_cast<int>(std::floor(src.origin.x)), sy = static_cast<int>(std::floor(src.origin.y));
    int sw = static_cast<int>(std::lround(src.size.width)), sh = static_cast<int>(std::lround(src.size.height));
    auto part = image.croppedToRect(CGRectMake(CGFloat(sx), CGFloat(sy), CGFloat(sw), CGFloat(sh)));
    if (!part) return;
    cairo_matrix_t m;
    if (tile) {
        // One image pixel covers 1 / imageScale points, so 0.5 at scale 2. The lower bound keeps a
        // scale of zero from dividing by zero.
        double s = 1.0 / std::max<CGFloat>(imageScale, 1e-3f);
        cairo_matrix_init(&m, s, 0, 0, s, rect.origin.x, rect.origin.y);
    } else {
        cairo_matrix_init(&m, double(rect.size.width) / part->width(), 0, 0, double(rect.size.height) / part->height(),
                          rect.origin.x, rect.origin.y);
    }
    // Repeat and pad act on a whole surface. Because the part was cropped into its own image,
    // neither brings in neighbouring pixels of the full image.
    impl_->paintImage(*part, m, rect, alpha, tile ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
}
