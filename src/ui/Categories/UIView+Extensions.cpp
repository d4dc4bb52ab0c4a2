/*
 * Passes a view's drawing attributes straight through to its backing layer, so the layer is the
 * one store and no copy is kept here. Colours cross between UIColor and the layer's optional
 * CGColor through two converters, which carry a missing colour as null on one side and an empty
 * optional on the other. The focus and scroll view lookups share one recursive search and differ
 * in the test they pass and in what they do with the hit.
 */
#include "ui/Categories/UIView+Extensions.h"

#include "uikit/CALayer.h"
#include "uikit/UIScreen.h"

namespace {

std::shared_ptr<UIColor> colorOf(const std::optional<CGColor>& color) {
    return color ? UIColor::colorWithCGColor(*color) : nullptr;
}

std::optional<CGColor> cgColorOf(const std::shared_ptr<UIColor>& color) {
    return color ? std::optional<CGColor>(color->CGColor()) : std::nullopt;
}

// The first view of the subtree, depth-first and pre-order, that passes the test.
template <class Test>
UIView* findInSubtree(UIView& view, const Test& test) {
    if (test(view)) return &view;
    // Walks a copy of the subview list: its shared pointers keep each child alive and the loop
    // valid even if a test changes the hierarchy on the way.
    for (const auto& subview : std::vector<std::shared_ptr<UIView>>(view.subviews()))
        if (UIView* found = findInSubtree(*subview, test)) return found;
    return nullptr;
}

}  // namespace

CGFloat cornerRadius(const UIView& view) { return view.layer()->cornerRadius(); }
void setCornerRadius(UIView& view, CGFloat radius) {
    view.layer()->setCornerRadius(radius);
    // Clipping is rewritten on each call: a radius of 8 turns it on, 0 turns it off even when a
    // caller had switched it on directly.
    view.layer()->setMasksToBounds(radius > 0);
}

CGFloat borderWidth(const UIView& view) { return view.layer()->borderWidth(); }
void setBorderWidth(UIView& view, CGFloat width) { view.layer()->setBorderWidth(width); }

std::shared_ptr<UIColor> borderColor(const UIView& view) { return colorOf(view.layer()->borderColor()); }
void setBorderColor(UIView& view, const std::shared_ptr<UIColor>& color) { view.layer()->setBorderColor(cgColorOf(color)); }

bool shouldRasterize(const UIView& view) { return view.layer()->shouldRasterize(); }
void setShouldRasterize(UIView& view, bool rasterize) {
    // A layer's rasterisation scale is 1 by default, so on a 2x screen the cached bitmap would be
    // drawn at half the resolution and look blurred.
    view.layer()->setRasterizationScale(UIScreen::mainScreen()->scale());
    view.layer()->setShouldRasterize(rasterize);
}

std::shared_ptr<UIColor> shadowColor(const UIView& view) { return colorOf(view.layer()->shadowColor()); }
void setShadowColor(UIView& view, const std::shared_ptr<UIColor>& color) { view.layer()->setShadowColor(cgColorOf(color)); }

CGSize shadowOffset(const UIView& view) { return view.layer()->shadowOffset(); }
void setShadowOffset(UIView& view, CGSize offset) { view.layer()->setShadowOffset(offset); }

CGFloat shadowRadius(const UIView& view) { return view.layer()->shadowRadius(); }
void setShadowRadius(UIView& view, CGFloat radius) { view.layer()->setShadowRadius(radius); }

float shadowOpacity(const UIView& view) { return view.layer()->shadowOpacity(); }
void setShadowOpacity(UIView& view, float opacity) { view.layer()->setShadowOpacity(opacity); }

void beginEditing(UIView& view) {
    if (UIView* found = findInSubtree(view, [](UIView& v) { return v.canBecomeFirstResponder(); }))
        found->becomeFirstResponder();
}

std::shared_ptr<UIScrollView> firstScrollView(UIView& view) {
    UIView* found = findInSubtree(view, [](UIView& v) { return dynamic_cast<UIScrollView*>(&v) != nullptr; });
    if (!found) return nullptr;
    // The search yields a bare pointer, so ownership is taken from the view's own weak reference.
    // The static cast holds because the test has already proved the type.
    return std::static_pointer_cast<UIScrollView>(found->weak_from_this().lock());
}
