#pragma once
// UIActivityIndicatorView: the turning spinner. It hides itself while stopped unless hidesWhenStopped is
// off; a new indicator is stopped. Styles: large white (37 points), white and grey (20 points).
#include "uikit/UIView.h"

enum class UIActivityIndicatorViewStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class UIActivityIndicatorView : public UIView {
public:
    explicit UIActivityIndicatorView(UIActivityIndicatorViewStyle style = UIActivityIndicatorViewStyle::White);
    explicit UIActivityIndicatorView(CGRect frame);

    UIActivityIndicatorViewStyle activityIndicatorViewStyle() const { return style_; }
    void setActivityIndicatorViewStyle(UIActivityIndicatorViewStyle style);
    // The spokes' colour: set, or the style's (white or grey).
    std::shared_ptr<UIColor> color() const;
    void setColor(std::shared_ptr<UIColor> color) { color_ = std::move(color); }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    CGSize sizeThatFits(CGSize size) const override;
    CGSize intrinsicContentSize() const override { return sizeThatFits(CGSizeZero); }
    void drawRect(CGRect rect) override;
    // The spokes move twelve times a second while animating.
    double clockFrameInterval() const override { return animating_ ? 1.0 / 12 : 0; }

private:
    UIActivityIndicatorViewStyle style_;
    std::shared_ptr<UIColor> color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
};
