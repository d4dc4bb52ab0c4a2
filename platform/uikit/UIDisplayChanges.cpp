/*
 * Finds the shortest clock interval among everything shown by walking windows, then views, then
 * the layers that belong to no view. An interval of 0 means no change by the clock throughout.
 */
#include "uikit/UIDisplayChanges.h"

#include <algorithm>

#include "uikit/CALayer.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace {

// 0 stands for none on both sides: 0 then 0.5 gives 0.5, then 0.1 gives 0.1, and a later 0 changes
// nothing.
void takeShorter(double& shortest, double interval) {
    if (interval > 0 && (shortest <= 0 || interval < shortest)) shortest = interval;
}

// The layers of their own under a view's layer (those backing subviews are walked as views).
double layerFrameInterval(const CALayer& layer) {
    double shortest = 0;
    for (const auto& sub : layer.sublayers()) {
        // A hidden or nearly transparent layer is skipped with all its sublayers.
        if (sub->view() || sub->isHidden() || sub->opacity() <= 0.001f) continue;
        takeShorter(shortest, sub->clockFrameInterval());
        takeShorter(shortest, layerFrameInterval(*sub));
    }
    return shortest;
}

}  // namespace

bool UIDisplayChanges::isAnimating() { return UIView::runningAnimationCount() > 0; }

double UIDisplayChanges::clockFrameInterval(const UIView& root) {
    if (root.isHidden() || root.alpha() <= 0.001f) return 0;
    double shortest = root.clockFrameInterval();
    if (auto layer = root.layer()) takeShorter(shortest, layerFrameInterval(*layer));
    for (const auto& s : root.subviews()) takeShorter(shortest, clockFrameInterval(*s));
    return shortest;
}

double UIDisplayChanges::clockFrameInterval() {
    double shortest = 0;
    for (const auto& shown : UIWindow::visibleWindowsByLevel()) takeShorter(shortest, clockFrameInterval(*shown));
    return shortest;
}
