/*
 * Draws a ring of twelve spokes of graded opacity, turning once a second. No step count is kept:
 * drawRect works out the position from the clock, so a late redraw does not slow the turn.
 * Starting and stopping just change a flag and the hidden state and ask for a redraw.
 */
#include "uikit/UIActivityIndicatorView.h"

#include <cmath>

#include "foundation/Clock.h"
#include "graphics/UIGraphics.h"

namespace {
CGFloat sideFor(UIActivityIndicatorViewStyle s) { return s == UIActivityIndicatorViewStyle::WhiteLarge ? 37 : 20; }
}  // namespace

UIActivityIndicatorView::UIActivityIndicatorView(UIActivityIndicatorViewStyle style)
    : UIView(CGRectMake(0, 0, sideFor(style), sideFor(style))), style_(style) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    // Matches the initial state, stopped with hidesWhenStopped_ on; startAnimating makes it
    // appear.
    UIView::setHidden(true);
}

UIActivityIndicatorView::UIActivityIndicatorView(CGRect frame)
    : UIView(frame), style_(UIActivityIndicatorViewStyle::White) {
    setUserInteractionEnabled(false);
    setOpaque(false);
    UIView::setHidden(true);
}

void UIActivityIndicatorView::setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style) {
    style_ = style;
    setNeedsDisplay();
}

std::shared_ptr<UIColor> UIActivityIndicatorView::color() const {
    if (color_) return color_;
    return style_ == UIActivityIndicatorViewStyle::Gray ? UIColor::grayColor() : UIColor::whiteColor();
}

void UIActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    // While animating, the new setting is just stored and takes effect at the next stop.
    if (!animating_) setHidden(h);
}

void UIActivityIndicatorView::startAnimating() {
    animating_ = true;
    if (hidesWhenStopped_) setHidden(false);
    setNeedsDisplay();
}

void UIActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
    setNeedsDisplay();
}

CGSize UIActivityIndicatorView::sizeThatFits(CGSize) const { return {sideFor(style_), sideFor(style_)}; }

void UIActivityIndicatorView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    CGFloat side = std::min(b.size.width, b.size.height);
    CGFloat cx = CGRectGetMidX(b), cy = CGRectGetMidY(b);
    CGFloat outer = side / 2, inner = outer * 0.45f;
    CGColor base = color()->CGColor();
    // Twelve spokes, the brightest one moving with the clock while animating.
    int lead = animating_ ? static_cast<int>(std::fmod(Clock::current().monotonicNow(), 1.0) * 12) : 0;
    ctx->saveGState();
    ctx->setLineWidth(std::max<CGFloat>(side / 10, 1.5f));
    ctx->setLineCap(kCGLineCapRound);
    for (int i = 0; i < 12; ++i) {
        double a = i * 3.14159265358979323846 / 6;
        CGColor c = base;
        // Opacity rises with the distance past lead, from a quarter to full. At a clock fraction
        // of 0.25 lead is 3: spoke 3 gets 0.25 and spoke 2, at (2 - 3 + 12) % 12 = 11, gets 1.
        // Adding 12 keeps the remainder from going negative.
        c.alpha = base.alpha * (0.25f + 0.75f * ((i - lead + 12) % 12) / 11.0f);
        ctx->setStrokeColor(c);
        ctx->beginPath();
        ctx->moveToPoint(cx + inner * std::cos(a), cy + inner * std::sin(a));
        // Stops 1 short to leave room for the round cap: at side 20 the line is 2 wide, so the cap
        // ends at the outer radius of 10.
        ctx->addLineToPoint(cx + (outer - 1) * std::cos(a), cy + (outer - 1) * std::sin(a));
        ctx->strokePath();
    }
    ctx->restoreGState();
}
