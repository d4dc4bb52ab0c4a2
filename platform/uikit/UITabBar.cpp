/*
 * Builds one button per tab item and lays them out in equal widths over a background of blur,
 * colour or image, and a shadow line. Changes to the items only mark the bar dirty; the next
 * layout pass, or a call to buttonForItem, replaces the buttons and styles them. Selection and
 * tint changes restyle the existing buttons at once. A tap goes to the selection handler when one
 * is set, and otherwise selects the item directly. Buttons and handlers refer to the bar and its
 * items weakly, so they keep neither alive.
 */
#include "uikit/UITabBar.h"

#include <algorithm>

#include "graphics/UIFont.h"
#include "uikit/CALayer.h"
#include "uikit/UIControl.h"
#include "uikit/UIImageView.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UILabel.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIVisualEffectView.h"

namespace {

// One tab: the image above the title, and the badge at the image's top right.
class TabButton : public UIControl {
public:
    // May expire while the button still exists, so each use locks it and copes with null.
    std::weak_ptr<UITabBarItem> item;
    std::shared_ptr<UIImageView> imageView = std::make_shared<UIImageView>();
    std::shared_ptr<UILabel> titleLabel = std::make_shared<UILabel>();
    std::shared_ptr<UILabel> badge = std::make_shared<UILabel>();

    TabButton() {
        imageView->setContentMode(UIViewContentMode::Center);
        titleLabel->setTextAlignment(NSTextAlignment::Center);
        badge->setTextAlignment(NSTextAlignment::Center);
        badge->setTextColor(UIColor::whiteColor());
        badge->setBackgroundColor(UIColor::colorWithRed(1, 0.23f, 0.19f, 1));
        badge->setFont(UIFont::systemFontOfSize(13));
        badge->layer()->setCornerRadius(9);
        badge->setClipsToBounds(true);
    }
    void install() {
        addSubview(imageView);
        addSubview(titleLabel);
        addSubview(badge);
        // The parts take no touches of their own, so a touch on the image, title or badge lands on
        // the button and fires its handler.
        for (auto& v : {std::static_pointer_cast<UIView>(imageView), std::static_pointer_cast<UIView>(titleLabel),
                        std::static_pointer_cast<UIView>(badge)})
            v->setUserInteractionEnabled(false);
    }
    void layoutSubviews() override {
        UIControl::layoutSubviews();
        CGRect b = bounds();
        auto i = item.lock();
        UIOffset adjust = i ? i->titlePositionAdjustment() : UIOffset{};
        UIEdgeInsets insets = i ? i->imageInsets() : UIEdgeInsets{};
        // With zero insets the image takes y 4 to 34 and the title 34 to 47, which fits the bar's
        // height of 49. Insets shrink the image's frame, while the title offset moves the label
        // without resizing it.
        imageView->setFrame(CGRectMake(insets.left, 4 + insets.top, b.size.width - insets.left - insets.right,
                                       30 - insets.top - insets.bottom));
        titleLabel->setFrame(CGRectMake(adjust.horizontal, 34 + adjust.vertical, b.size.width, 13));
        if (badge->text() && !badge->text()->empty()) {
            CGSize s = badge->sizeThatFits({100, 18});
            // The minimum width equals the height, so with the corner radius of 9 a short badge is
            // a circle. Text 20 points wide gives a badge of 30. In a tab 80 points wide the badge
            // starts at x 46, just right of the centre.
            CGFloat w = std::max<CGFloat>(18, s.width + 10);
            badge->setFrame(CGRectMake(b.size.width / 2 + 6, 2, w, 18));
            badge->setHidden(false);
        } else {
            badge->setHidden(true);
        }
    }
};

}  // namespace

UITabBarAppearance& UITabBar::appearance() {
    static UITabBarAppearance proxy;
    return proxy;
}

UITabBar::UITabBar() : UIView(CGRectMake(0, 0, 320, kHeight)) { commonInit(); }
UITabBar::UITabBar(CGRect frame) : UIView(frame) { commonInit(); }
UITabBar::~UITabBar() = default;

void UITabBar::commonInit() {
    // The appearance values are read once, at construction, so later changes to the proxy do not
    // reach this bar.
    const auto& a = appearance();
    if (a.tintColor) UIView::setTintColor(a.tintColor);
    barTintColor_ = a.barTintColor;
    unselectedTint_ = a.unselectedItemTintColor;
    backgroundImage_ = a.backgroundImage;
    shadowImage_ = a.shadowImage;
    if (a.translucent) translucent_ = *a.translucent;
    // A translucent bar blurs what lies beneath it before its colour goes over it.
    blur_ = std::make_shared<UIVisualEffectView>(UIBlurEffect::effectWithStyle(UIBlurEffectStyle::ExtraLight));
    blur_->setUserInteractionEnabled(false);
    // The order of these addSubview calls is the drawing order: blur at the back, then the
    // background, then the shadow. Buttons are added later and so lie above all three.
    addSubview(blur_);
    background_ = std::make_shared<UIImageView>();
    background_->setUserInteractionEnabled(false);
    addSubview(background_);
    shadow_ = std::make_shared<UIImageView>();
    shadow_->setUserInteractionEnabled(false);
    addSubview(shadow_);
    updateBackground();
}

void UITabBar::updateBackground() {
    background_->setImage(backgroundImage_);
    // The blur shows only on a translucent bar without a background image, because an image
    // replaces both the blur and the colour.
    blur_->setHidden(backgroundImage_ || !translucent_);
    if (backgroundImage_) {
        background_->setBackgroundColor(nullptr);
    } else {
        auto color = barTintColor_ ? barTintColor_ : UIColor::colorWithWhite(0.97f, 1);
        // The colour stays slightly see-through on a translucent bar, so that a little of the blur
        // shows through it.
        background_->setBackgroundColor(translucent_ ? color->colorWithAlphaComponent(0.96f) : color);
    }
    shadow_->setImage(shadowImage_);
    shadow_->setBackgroundColor(shadowImage_ ? nullptr : UIColor::colorWithWhite(0, 0.3f));
}

void UITabBar::setItems(std::vector<std::shared_ptr<UITabBarItem>> items, bool) {
    // Null items are dropped here, which lets the rebuild use each item without checking it.
    std::erase(items, nullptr);
    items_ = std::move(items);
    auto selected = selected_.lock();
    // The selection survives a new list that still contains the item; otherwise it is cleared, and
    // no other item is chosen in its place.
    if (selected && std::find(items_.begin(), items_.end(), selected) == items_.end()) selected_.reset();
    contentChanged();
}

void UITabBar::setSelectedItem(const std::shared_ptr<UITabBarItem>& item) {
    // An item that is not in the bar is ignored, so items must be set before one of them is
    // selected. Null is accepted and clears the selection.
    if (item && std::find(items_.begin(), items_.end(), item) == items_.end()) return;
    selected_ = item;
    // If the bar is dirty these are still the old buttons. That does no harm to the selection,
    // because the rebuild styles the new ones from selected_.
    styleButtons();
}

void UITabBar::setBarTintColor(std::shared_ptr<UIColor> color) {
    barTintColor_ = std::move(color);
    updateBackground();
}

void UITabBar::setUnselectedItemTintColor(std::shared_ptr<UIColor> color) {
    unselectedTint_ = std::move(color);
    styleButtons();
}

void UITabBar::setTranslucent(bool translucent) {
    translucent_ = translucent;
    updateBackground();
}

void UITabBar::setBackgroundImage(std::shared_ptr<UIImage> image) {
    backgroundImage_ = std::move(image);
    updateBackground();
}

void UITabBar::setShadowImage(std::shared_ptr<UIImage> image) {
    shadowImage_ = std::move(image);
    updateBackground();
    setNeedsLayout();
}

void UITabBar::contentChanged() {
    // Several changes before the next layout pass cost a single rebuild.
    dirty_ = true;
    setNeedsLayout();
}

void UITabBar::tintColorDidChange() { styleButtons(); }

void UITabBar::rebuildIfNeeded() {
    if (!dirty_) return;
    // Cleared before the work starts, so a change reported during the rebuild marks the bar dirty
    // again instead of being lost.
    dirty_ = false;
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    // A strong reference here would form a cycle, since the bar owns the buttons and the buttons
    // own these handlers.
    std::weak_ptr<UITabBar> weakSelf = std::dynamic_pointer_cast<UITabBar>(weak_from_this().lock());
    for (const auto& item : items_) {
        auto button = std::make_shared<TabButton>();
        button->install();
        button->item = item;
        std::weak_ptr<UITabBarItem> weakItem = item;
        button->addHandler(UIControlEventTouchUpInside, [weakSelf, weakItem](UIControl&) {
            auto s = weakSelf.lock();
            auto i = weakItem.lock();
            if (!s || !i || !i->isEnabled()) return;
            if (s->selectionHandler_) {
                // The handler is called through a copy, so it may replace the bar's selection
                // handler without destroying the function that is running.
                auto handler = s->selectionHandler_;
                handler(i);
            } else {
                s->setSelectedItem(i);
            }
        });
        // A change to an item's content comes back through this handler and leads to a full
        // rebuild of the buttons.
        item->setChangeHandler([weakSelf] {
            if (auto s = weakSelf.lock()) s->contentChanged();
        });
        addSubview(button);
        buttons_.push_back(button);
    }
    styleButtons();
}

void UITabBar::styleButtons() {
    auto selected = selected_.lock();
    auto unselected = unselectedTint_ ? unselectedTint_ : UIColor::colorWithWhite(0.57f, 1);
    for (auto& control : buttons_) {
        auto* b = static_cast<TabButton*>(control.get());
        auto item = b->item.lock();
        // A button whose item is gone keeps its last look.
        if (!item) continue;
        bool isSelected = item == selected;
        UIControlState state = isSelected ? UIControlStateSelected : UIControlStateNormal;
        auto attributes = item->titleTextAttributesForState(state);
        auto normalAttributes = item->titleTextAttributesForState(UIControlStateNormal);
        auto color = zdAttribute<UIColor>(attributes, NSForegroundColorAttributeName);
        if (!color && !isSelected) color = zdAttribute<UIColor>(normalAttributes, NSForegroundColorAttributeName);
        // A selected tab with no colour for its own state takes the tint colour, not the normal
        // state's colour. The font differs: it falls back to the normal state's font before the
        // 10-point system font.
        if (!color) color = isSelected ? tintColor() : unselected;
        auto font = zdAttribute<UIFont>(attributes, NSFontAttributeName);
        if (!font) font = zdAttribute<UIFont>(normalAttributes, NSFontAttributeName);
        b->titleLabel->setFont(font ? font : UIFont::systemFontOfSize(10));
        b->titleLabel->setTextColor(color);
        b->titleLabel->setText(item->title());
        auto image = isSelected && item->selectedImage() ? item->selectedImage() : item->image();
        b->imageView->setImage(image);
        b->imageView->setAlpha(isSelected ? 1.0f : 0.6f);
        b->badge->setText(item->badgeValue());
        b->setSelected(isSelected);
        b->setEnabled(item->isEnabled());
        // The badge's width and visibility depend on its text and are worked out in the button's
        // layout.
        b->setNeedsLayout();
    }
}

std::shared_ptr<UIControl> UITabBar::buttonForItem(const UITabBarItem& item) {
    // Rebuilding first means that items set a moment ago have buttons even before a layout pass
    // has run.
    rebuildIfNeeded();
    for (auto& b : buttons_)
        if (static_cast<TabButton*>(b.get())->item.lock().get() == &item) return b;
    return nullptr;
}

CGSize UITabBar::sizeThatFits(CGSize size) const { return {size.width, kHeight}; }

void UITabBar::layoutSubviews() {
    UIView::layoutSubviews();
    // Must come before the frames are set, as the number of buttons decides their width.
    rebuildIfNeeded();
    CGRect b = bounds();
    background_->setFrame(b);
    blur_->setFrame(b);
    CGFloat shadowHeight = shadowImage_ ? shadowImage_->size().height : 0.5f;
    // The negative y puts the shadow just above the bar's top edge, outside its bounds.
    shadow_->setFrame(CGRectMake(0, -shadowHeight, b.size.width, shadowHeight));
    if (buttons_.empty()) return;
    // Five items in a bar 320 points wide get 64 points each, so the third starts at x 128.
    CGFloat width = b.size.width / static_cast<CGFloat>(buttons_.size());
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setFrame(CGRectMake(width * static_cast<CGFloat>(i), 0, width, b.size.height));
}
