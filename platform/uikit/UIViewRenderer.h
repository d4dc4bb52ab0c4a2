#pragma once
// UIViewRenderer: draws a view tree into a drawing context or an image, as the screen would show it:
// backgrounds (with the layer's corner radius), shadows (an offset silhouette, without blur), each view's
// own drawing (labels, images in their content mode, button titles, text fields and placeholders,
// cells, ...), layers of their own, subviews back to front, borders on top; hidden views are left out,
// alpha applies to a whole subtree, clipping views and masks clip. Nothing outside the context's clip is
// drawn. Main thread (views are main-thread objects).
#include <memory>

#include "graphics/CGContext.h"
#include "graphics/UIImage.h"

class UIView;
class CALayer;

class UIViewRenderer {
public:
    // A renderer that keeps its bitmap between frames, as a screen does.
    explicit UIViewRenderer(CGFloat scale = 0);
    // Lays the tree out and draws the view over a cleared bitmap of the view's size (made again only when
    // the size or scale changes); answers the bitmap's context, or null when the view has no area.
    CGContextRef renderFrame(UIView& view);
    // A copy of the last frame.
    std::shared_ptr<UIImage> frameImage() const;

    // Draws the view with its bounds' origin at the context's current origin.
    static void renderView(UIView& view, const CGContextRef& context);
    // A layer of its own and its sublayers; a view's layer draws its view.
    static void renderLayer(CALayer& layer, CGContext& context);
    // Lays the tree out, then draws the view into a new image of its bounds' size at scale (0: the
    // screen's). Null when the view has no area.
    static std::shared_ptr<UIImage> imageOfView(UIView& view, CGFloat scale = 0, bool opaque = false);
    // The screen as a person sees it: every shown window, lowest level first, each at its frame, over black.
    static std::shared_ptr<UIImage> imageOfScreen(CGFloat scale = 0);
    // Readies the bitmap of a later imageOfScreen at that scale on another thread (its memory is slow to
    // touch the first time); any thread.
    static void prepareScreenImage(CGFloat scale = 0);
    // The same picture drawn into a context the caller gives (a window's frame buffer), its origin at the
    // screen's top left; the windows are laid out first.
    static void renderScreen(const CGContextRef& context);

private:
    CGFloat scale_;
    CGContextRef frame_;
};
