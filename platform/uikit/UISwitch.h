#pragma once
// UISwitch: an on/off control, 51 × 31 points. A tap flips it and sends value-changed; setting it in code
// sends nothing.
#include "uikit/UIControl.h"

class UISwitch : public UIControl {
public:
    UISwitch();
    explicit UISwitch(CGRect frame);

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    std::shared_ptr<UIColor> onTintColor() const;
    void setOnTintColor(std::shared_ptr<UIColor> c) { onTint_ = std::move(c); }
    std::shared_ptr<UIColor> thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::shared_ptr<UIColor> c) { thumbTint_ = std::move(c); }

    CGSize sizeThatFits(CGSize) const override { return {51, 31}; }
    CGSize intrinsicContentSize() const override { return {51, 31}; }
    void drawRect(CGRect rect) override;

protected:
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

private:
    bool on_ = false;
    std::shared_ptr<UIColor> onTint_, thumbTint_;
};
