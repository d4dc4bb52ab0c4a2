#pragma once
// View extensions many screens share: the backing layer's drawing attributes set on the view itself, the
// keyboard focus for the first view of a subtree that can take it, the first scroll view of a subtree, and
// the view of a tag in a subtree as the class it is expected to be.
// The subtree searches are depth-first and pre-order: a view, then each subview (back to front) with its
// whole subtree before the next. Main thread only.
#include <memory>

#include "graphics/UIColor.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIView.h"

// A radius above 0 also clips the layer to its bounds; 0 or less stops clipping.
CGFloat cornerRadius(const UIView& view);
void setCornerRadius(UIView& view, CGFloat radius);
CGFloat borderWidth(const UIView& view);
void setBorderWidth(UIView& view, CGFloat width);
// None when the layer has no colour; setting none clears it.
std::shared_ptr<UIColor> borderColor(const UIView& view);
void setBorderColor(UIView& view, const std::shared_ptr<UIColor>& color);
// Setting it (on or off) also sets the rasterisation scale to the main screen's.
bool shouldRasterize(const UIView& view);
void setShouldRasterize(UIView& view, bool rasterize);
std::shared_ptr<UIColor> shadowColor(const UIView& view);
void setShadowColor(UIView& view, const std::shared_ptr<UIColor>& color);
CGSize shadowOffset(const UIView& view);
void setShadowOffset(UIView& view, CGSize offset);
CGFloat shadowRadius(const UIView& view);
void setShadowRadius(UIView& view, CGFloat radius);
float shadowOpacity(const UIView& view);
void setShadowOpacity(UIView& view, float opacity);

// Gives the keyboard focus to the first view of the subtree (the view itself first) that can take it;
// nothing when none can.
void beginEditing(UIView& view);
// The first scroll view of the subtree (the view itself when it is one), or null.
std::shared_ptr<UIScrollView> firstScrollView(UIView& view);

// The view with the tag in the subtree (the view itself first), when it is a T; null otherwise, and for a
// null view.
template <class T>
std::shared_ptr<T> tagged(const UIView& view, NSInteger tag) {
    return std::dynamic_pointer_cast<T>(view.viewWithTag(tag));
}
template <class T, class V>
std::shared_ptr<T> tagged(const std::shared_ptr<V>& view, NSInteger tag) {
    return view ? tagged<T>(static_cast<const UIView&>(*view), tag) : nullptr;
}
