/*
 * Draws a ring of twelve strokes above a scroll view's content and keeps room for it while
 * refreshing. beginRefreshing adds kHeight to the scroll view's top inset and endRefreshing takes
 * it off again; refreshing_ pairs the two, so a repeated call changes nothing.
 */
#include "uikit/UIRefreshControl.h"

#include <cmath>

#include "graphics/UIGraphics.h"
#include "uikit/UIScrollView.h"

UIRefreshControl::UIRefreshControl() : UIControl(CGRectMake(0, -kHeight, 320, kHeight)) {
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    setOpaque(false);
}

void UIRefreshControl::didMoveToSuperview() {
    UIControl::didMoveToSuperview();
    if (auto s = superview()) setFrame(CGRectMake(0, -kHeight, s->bounds().size.width, kHeight));
}

void UIRefreshControl::beginRefreshing() {
    if (refreshing_) return;
    refreshing_ = true;
    // Under any other superview only the flag and the drawing change.
    if (auto s = std::dynamic_pointer_cast<UIScrollView>(superview())) {
        UIEdgeInsets i = s->contentInset();
        i.top += kHeight;
        s->setContentInset(i);
    }
    setNeedsDisplay();
}

void UIRefreshControl::endRefreshing() {
    if (!refreshing_) return;
    refreshing_ = false;
    if (auto s = std::dynamic_pointer_cast<UIScrollView>(superview())) {
        UIView::animateWithDuration(0.25, [s] {
            UIEdgeInsets i = s->contentInset();
            // Subtracted from the inset as it is now, so changes made during the refresh survive:
            // 124 becomes 64.
            i.top = std::max<CGFloat>(0, i.top - kHeight);
            s->setContentInset(i);
            // Only an offset above the new top moves: with the inset going from 60 to 0, -60
            // becomes 0 but 200 stays.
            s->setContentOffset(s->minimumContentOffset().y > s->contentOffset().y
                                    ? CGPointMake(s->contentOffset().x, s->minimumContentOffset().y)
                                    : s->contentOffset());
        });
    }
    setNeedsDisplay();
}

void UIRefreshControl::drawRect(CGRect) {
    if (!refreshing_) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    CGFloat cx = CGRectGetMidX(b), cy = CGRectGetMidY(b);
    ctx->saveGState();
    ctx->setLineWidth(2);
    ctx->setLineCap(kCGLineCapRound);
    CGColor c = tintColor()->CGColor();
    for (int i = 0; i < 12; ++i) {
        double a = i * 3.14159265358979323846 / 6;
        CGColor s = c;
        // Opacity climbs from 0.3 of the tint's alpha at the first stroke to all of it at the
        // twelfth.
        s.alpha = c.alpha * (0.3f + 0.7f * i / 11.0f);
        ctx->setStrokeColor(s);
        ctx->beginPath();
        ctx->moveToPoint(cx + 5 * std::cos(a), cy + 5 * std::sin(a));
        ctx->addLineToPoint(cx + 10 * std::cos(a), cy + 10 * std::sin(a));
        ctx->strokePath();
    }
    ctx->restoreGState();
}
