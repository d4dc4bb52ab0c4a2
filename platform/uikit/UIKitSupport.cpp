/*
 * Provides two helpers for the kit's views: one computes the rectangle that content takes in given
 * bounds for a content mode, the other passes a highlight state down a view tree.
 */
#include <algorithm>

#include "uikit/UIImageView.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UILabel.h"
#include "uikit/UIView.h"

CGRect zdContentRect(CGSize c, CGRect b, UIViewContentMode mode) {
    const CGFloat bx = b.origin.x, by = b.origin.y, bw = b.size.width, bh = b.size.height;
    switch (mode) {
        case UIViewContentMode::ScaleToFill:
        case UIViewContentMode::Redraw: return b;
        case UIViewContentMode::ScaleAspectFit:
        case UIViewContentMode::ScaleAspectFill: {
            // An empty size has no aspect ratio and would divide by zero below.
            if (c.width <= 0 || c.height <= 0) return b;
            CGFloat sx = bw / c.width, sy = bh / c.height;
            // The smaller scale keeps all the content inside, the larger one leaves no gap.
            // Content of 100x50 in 200x200 has the scales 2 and 4: fit gives 200x100 moved down by
            // 50, fill gives 400x200 starting 100 left of the bounds.
            CGFloat s = mode == UIViewContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            CGFloat w = c.width * s, h = c.height * s;
            return CGRectMake(bx + (bw - w) / 2, by + (bh - h) / 2, w, h);
        }
        // From here on the content keeps its own size, so larger content reaches past the bounds.
        case UIViewContentMode::Center: return CGRectMake(bx + (bw - c.width) / 2, by + (bh - c.height) / 2, c.width, c.height);
        case UIViewContentMode::Top: return CGRectMake(bx + (bw - c.width) / 2, by, c.width, c.height);
        case UIViewContentMode::Bottom: return CGRectMake(bx + (bw - c.width) / 2, by + bh - c.height, c.width, c.height);
        case UIViewContentMode::Left: return CGRectMake(bx, by + (bh - c.height) / 2, c.width, c.height);
        case UIViewContentMode::Right: return CGRectMake(bx + bw - c.width, by + (bh - c.height) / 2, c.width, c.height);
        case UIViewContentMode::TopLeft: return CGRectMake(bx, by, c.width, c.height);
        case UIViewContentMode::TopRight: return CGRectMake(bx + bw - c.width, by, c.width, c.height);
        case UIViewContentMode::BottomLeft: return CGRectMake(bx, by + bh - c.height, c.width, c.height);
        case UIViewContentMode::BottomRight: return CGRectMake(bx + bw - c.width, by + bh - c.height, c.width, c.height);
    }
    return b;
}

void zdSetHighlightedInTree(UIView& view, bool highlighted) {
    for (auto& s : view.subviews()) {
        if (auto* l = dynamic_cast<UILabel*>(s.get())) l->setHighlighted(highlighted);
        else if (auto* i = dynamic_cast<UIImageView*>(s.get())) i->setHighlighted(highlighted);
        // Goes on below labels and image views as well; the view passed in first is not set
        // itself.
        zdSetHighlightedInTree(*s, highlighted);
    }
}
