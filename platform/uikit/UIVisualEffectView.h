#pragma once
// UIVisualEffectView with a blur effect: what has been drawn beneath the view is blurred (wide enough that
// text and barcodes there cannot be read), then tinted in the effect's tone; its content goes into contentView.
#include <memory>

#include "uikit/UIView.h"

enum class UIBlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class UIVisualEffect : public NSObject {};

class UIBlurEffect : public UIVisualEffect {
public:
    static std::shared_ptr<UIBlurEffect> effectWithStyle(UIBlurEffectStyle style);
    UIBlurEffectStyle style() const { return style_; }
    explicit UIBlurEffect(UIBlurEffectStyle s) : style_(s) {}

private:
    UIBlurEffectStyle style_;
};

class UIVisualEffectView : public UIView {
public:
    explicit UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect);
    const std::shared_ptr<UIVisualEffect>& effect() const { return effect_; }
    void setEffect(std::shared_ptr<UIVisualEffect> effect) { effect_ = std::move(effect); }
    // Made on first use; fills the view.
    std::shared_ptr<UIView> contentView();
    void drawRect(CGRect rect) override;

private:
    std::shared_ptr<UIVisualEffect> effect_;
    std::shared_ptr<UIView> contentView_;
};
