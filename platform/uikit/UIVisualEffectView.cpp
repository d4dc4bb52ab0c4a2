#include "uikit/UIVisualEffectView.h"

#include "graphics/UIGraphics.h"

std::shared_ptr<UIBlurEffect> UIBlurEffect::effectWithStyle(UIBlurEffectStyle style) {
    return std::make_shared<UIBlurEffect>(style);
}

UIVisualEffectView::UIVisualEffectView(std::shared_ptr<UIVisualEffect> effect) : effect_(std::move(effect)) {
    setOpaque(false);
}

std::shared_ptr<UIView> UIVisualEffectView::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<UIView>(bounds());
        contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(contentView_);
    }
    return contentView_;
}

void UIVisualEffectView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    auto blur = std::dynamic_pointer_cast<UIBlurEffect>(effect_);
    if (!ctx || !blur) return;
    std::shared_ptr<UIColor> veil;
    switch (blur->style()) {
        case UIBlurEffectStyle::ExtraLight: veil = UIColor::colorWithWhite(0.97f, 0.9f); break;
        case UIBlurEffectStyle::Light: veil = UIColor::colorWithWhite(0.97f, 0.8f); break;
        case UIBlurEffectStyle::Dark: veil = UIColor::colorWithWhite(0.11f, 0.73f); break;
    }
    ctx->setFillColor(veil->CGColor());
    ctx->fillRect(bounds());
}
