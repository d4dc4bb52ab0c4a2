#pragma once
// BatteryIndicatorView: a battery charge drawn as a row of equal boxes, one per charge threshold, lit from
// the left as the charge reaches each threshold (a charge equal to a threshold lights its box); the first
// box turns to the warning colour while the charge is below even its threshold. Assigning a property only
// stores it: the view shows it at its next drawing.
#include <memory>
#include <vector>

#include "graphics/UIColor.h"
#include "uikit/UIView.h"

class BatteryIndicatorView : public UIView {
public:
    // One box of the drawing: where it lies in the view and its colour.
    struct Box {
        CGRect rect;
        std::shared_ptr<UIColor> color;
    };

    static constexpr CGFloat kBoxGap = 2.0;

    BatteryIndicatorView();
    explicit BatteryIndicatorView(CGRect frame);

    const std::vector<double>& chargeSegments() const { return chargeSegments_; }
    void setChargeSegments(std::vector<double> segments) { chargeSegments_ = std::move(segments); }
    double charge() const { return charge_; }
    void setCharge(double charge) { charge_ = charge; }

    static std::shared_ptr<UIColor> litColor();
    static std::shared_ptr<UIColor> warningColor();
    static std::shared_ptr<UIColor> unlitColor();

    // The boxes for the current bounds, left to right; none without a threshold.
    std::vector<Box> boxes() const;

    CGSize intrinsicContentSize() const override { return CGSizeMake(184, 12); }
    // Draws every box, whatever the rectangle asked for.
    void drawRect(CGRect rect) override;

private:
    std::vector<double> chargeSegments_{0.1, 0.3, 0.65};
    double charge_ = 1.0;
};
