#include "uikit/UIDisplayChanges.h"

#include <algorithm>

#include "uikit/UIView.h"

bool UIDisplayChanges::isAnimating() { return UIView::runningAnimationCount() > 0; }

double UIDisplayChanges::clockFrameInterval(const UIView& root) {
    if (root.isHidden() || root.alpha() <= 0.001f) return 0;
    double shortest = root.clockFrameInterval();
    for (const auto& s : root.subviews()) {
        double i = clockFrameInterval(*s);
        if (i > 0 && (shortest <= 0 || i < shortest)) shortest = i;
    }
    return shortest;
}
