/*
 * Turns a charge and a list of thresholds into coloured boxes, then fills them in the current
 * graphics context. The layout is computed afresh from the bounds at each drawing, so no cached
 * geometry can go stale.
 */
#include "Hardware/BatteryIndicatorView.h"

#include "graphics/CGContext.h"
#include "graphics/UIGraphics.h"

BatteryIndicatorView::BatteryIndicatorView() : UIView() { setBackgroundColor(UIColor::clearColor()); }

BatteryIndicatorView::BatteryIndicatorView(CGRect frame) : UIView(frame) {
    setBackgroundColor(UIColor::clearColor());
}

std::shared_ptr<UIColor> BatteryIndicatorView::litColor() {
    static auto color = UIColor::colorWithRed(0.133, 0.71, 0.451, 1.0);
    return color;
}

std::shared_ptr<UIColor> BatteryIndicatorView::warningColor() {
    static auto color = UIColor::colorWithRed(1.0, 0.4, 0.4, 1.0);
    return color;
}

std::shared_ptr<UIColor> BatteryIndicatorView::unlitColor() {
    static auto color = UIColor::colorWithWhite(0.949, 1.0);
    return color;
}

std::vector<BatteryIndicatorView::Box> BatteryIndicatorView::boxes() const {
    std::vector<Box> out;
    // An empty list leaves nothing to divide the width by: nothing is drawn.
    const auto n = chargeSegments_.size();
    if (n == 0) return out;
    CGRect b = bounds();
    // The gaps lie only between boxes: a width of 184 with three boxes gives (184 - 2 * 2) / 3 =
    // 60, at x = 0, 62 and 124.
    CGFloat width = (b.size.width - kBoxGap * static_cast<CGFloat>(n - 1)) / static_cast<CGFloat>(n);
    CGFloat x = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::shared_ptr<UIColor> color;
        // Each threshold is tested by itself, so the list should ascend for the lit boxes to be
        // contiguous. With 0.1, 0.3 and 0.65, a charge of 0.5 lights two boxes.
        if (charge_ >= chargeSegments_[i])
            color = litColor();
        else
            color = i == 0 ? warningColor() : unlitColor();
        out.push_back(Box{CGRectMake(x, 0, width, b.size.height), color});
        x += width + kBoxGap;
    }
    return out;
}

void BatteryIndicatorView::drawRect(CGRect) {
    auto context = UIGraphicsGetCurrentContext();
    if (!context) return;
    for (const auto& box : boxes()) {
        CGContextSetFillColorWithColor(context, box.color->CGColor());
        CGContextFillRect(context, box.rect);
    }
}
