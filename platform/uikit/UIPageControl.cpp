/*
 * Draws a centred row of page dots and moves one page per touch. Drawing and touch handling derive
 * the row from the same width formula and must stay in step. The setters only clamp and redraw; a
 * touch that changes the page also sends the value-changed event.
 */
#include "uikit/UIPageControl.h"

#include <algorithm>

#include "graphics/UIGraphics.h"

namespace {
constexpr CGFloat kDot = 7, kGap = 9;
}

void UIPageControl::setNumberOfPages(NSInteger n) {
    pages_ = std::max<NSInteger>(n, 0);
    // Clamps the current page again: going from 5 pages to 3 while on page 4 moves it to page 2.
    setCurrentPage(current_);
    setNeedsDisplay();
}

void UIPageControl::setCurrentPage(NSInteger page) {
    // The inner max keeps the upper bound at 0 when there are no pages, since std::clamp needs low
    // <= high.
    current_ = std::clamp<NSInteger>(page, 0, std::max<NSInteger>(pages_ - 1, 0));
    setNeedsDisplay();
}

std::shared_ptr<UIColor> UIPageControl::pageIndicatorTintColor() const {
    return pageTint_ ? pageTint_ : UIColor::colorWithWhite(1, 0.2f);
}

std::shared_ptr<UIColor> UIPageControl::currentPageIndicatorTintColor() const {
    return currentTint_ ? currentTint_ : UIColor::whiteColor();
}

CGSize UIPageControl::sizeForNumberOfPages(NSInteger pages) const {
    if (pages <= 0) return {0, 37};
    // Gaps lie only between dots: 3 pages give 3 * 7 + 2 * 9 = 39.
    return {pages * kDot + (pages - 1) * kGap, 37};
}

void UIPageControl::drawRect(CGRect) {
    if (pages_ == 0 || (hidesForSinglePage_ && pages_ == 1)) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    CGFloat width = sizeForNumberOfPages(pages_).width;
    CGFloat x = CGRectGetMidX(b) - width / 2, y = CGRectGetMidY(b) - kDot / 2;
    for (NSInteger i = 0; i < pages_; ++i) {
        ctx->setFillColor((i == current_ ? currentPageIndicatorTintColor() : pageIndicatorTintColor())->CGColor());
        ctx->fillEllipseInRect(CGRectMake(x + i * (kDot + kGap), y, kDot, kDot));
    }
}

void UIPageControl::endTrackingWithTouch(UITouch* touch, UIEvent*) {
    if (!touch || pages_ == 0 || !isTouchInside()) return;
    CGPoint p = touch->locationInView(this);
    CGRect b = bounds();
    CGFloat width = sizeForNumberOfPages(pages_).width;
    // Centre of the current dot. With bounds 100 wide from 0, 3 pages and page 1: 50 - 19.5 + 16 +
    // 3.5 = 50, so a touch at 60 goes to page 2.
    CGFloat currentX = CGRectGetMidX(b) - width / 2 + current_ * (kDot + kGap) + kDot / 2;
    NSInteger next = p.x > currentX ? current_ + 1 : current_ - 1;
    // Stepping past either end changes nothing and sends no event.
    if (next < 0 || next >= pages_) return;
    current_ = next;
    setNeedsDisplay();
    sendActionsForControlEvents(UIControlEventValueChanged);
}
