/*
 * Runs an alert from show to dismissal, in a window supplied by ZDAlertWindows and with a
 * ZDAlertOverlay for its looks. Two flags carry the state: visible_ is set from show until the
 * fade-out has ended, and dismissing_ covers the fade-out itself. They make a repeated show, tap
 * or dismissal do nothing. Titles, message and buttons are stored here and copied to the overlay
 * by rebuild, which has no effect until the first show has created it.
 */
#include "uikit/UIAlertView.h"

#include "uikit/UIAlertBox.h"
#include "uikit/UIButton.h"

UIAlertView::UIAlertView(std::optional<std::string> title, std::optional<std::string> message,
                         const std::shared_ptr<UIAlertViewDelegate>& delegate, std::optional<std::string> cancelButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // With a cancel title and the others A and B, cancel is 0, A is 1 and B is 2. Without one,
    // cancelIndex_ stays -1 and A is 0.
    if (cancelButtonTitle) {
        titles_.push_back(std::move(*cancelButtonTitle));
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) titles_.push_back(std::move(t));
}

UIAlertView::~UIAlertView() = default;

void UIAlertView::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    rebuild();
}

void UIAlertView::setMessage(std::optional<std::string> message) {
    message_ = std::move(message);
    rebuild();
}

NSInteger UIAlertView::addButtonWithTitle(std::string title) {
    titles_.push_back(std::move(title));
    rebuild();
    return static_cast<NSInteger>(titles_.size()) - 1;
}

std::optional<std::string> UIAlertView::buttonTitleAtIndex(NSInteger index) const {
    if (index < 0 || index >= numberOfButtons()) return std::nullopt;
    return titles_[static_cast<std::size_t>(index)];
}

void UIAlertView::setCancelButtonIndex(NSInteger index) {
    // An index out of range means no cancel button, so cancelIndex_ is either -1 or a valid
    // position.
    cancelIndex_ = index >= 0 && index < numberOfButtons() ? index : -1;
    rebuild();
}

// With cancel at 0 and more buttons this gives 1; with a cancel button alone, or no buttons, -1.
NSInteger UIAlertView::firstOtherButtonIndex() const {
    for (NSInteger i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_) return i;
    return -1;
}

void UIAlertView::rebuild() {
    if (!overlay_) return;
    std::vector<ZDAlertButton> buttons;
    for (NSInteger i = 0; i < numberOfButtons(); ++i)
        buttons.push_back({titles_[static_cast<std::size_t>(i)],
                           i == cancelIndex_ ? ZDAlertButtonStyle::Cancel : ZDAlertButtonStyle::Default, i});
    // Weak, because the alert owns the overlay that keeps this callback.
    std::weak_ptr<UIAlertView> weak = std::dynamic_pointer_cast<UIAlertView>(weak_from_this().lock());
    overlay_->configure(ZDAlertOverlay::Kind::Alert, title_, message_, std::move(buttons), [weak](NSInteger index) {
        if (auto s = weak.lock()) s->tapped(index);
    });
}

void UIAlertView::show() {
    if (visible_) return;
    // The alert must be owned by a shared_ptr; otherwise there is nothing to hand to the window
    // list, and show does nothing.
    auto self = std::dynamic_pointer_cast<UIAlertView>(weak_from_this().lock());
    if (!self) return;
    if (!overlay_) {
        overlay_ = std::make_shared<ZDAlertOverlay>();
        overlay_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(overlay_);
    }
    rebuild();
    if (auto d = delegate()) d->willPresentAlertView(*this);
    visible_ = true;
    dismissing_ = false;
    setAlpha(1);
    // The alert is both the view and its owner, so the list's strong pointers keep it alive while
    // shown.
    ZDAlertWindows::show(self, self);
    // Only now are the bounds right, since the call above has just sized the alert to its window.
    overlay_->setFrame(bounds());
    layoutIfNeeded();
    std::weak_ptr<UIAlertView> weak = self;
    setAlpha(0);
    UIView::animateWithDuration(
        kFadeDuration, [self] { self->setAlpha(1); },
        [weak](bool) {
            auto s = weak.lock();
            // A dismissal that began during the fade-in suppresses the didPresent call.
            if (!s || !s->visible_ || s->dismissing_) return;
            if (auto d = s->delegate()) d->didPresentAlertView(*s);
        });
}

void UIAlertView::tapped(NSInteger index) {
    if (!visible_ || dismissing_) return;
    // Keeps the alert alive through the delegate call. If the delegate dismisses the alert itself,
    // the flags make the dismissal below a no-op.
    auto keep = weak_from_this().lock();
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

void UIAlertView::dismissWithClickedButtonIndex(NSInteger buttonIndex, bool animated) {
    if (!visible_ || dismissing_) return;
    auto self = std::dynamic_pointer_cast<UIAlertView>(weak_from_this().lock());
    if (!self) return;
    // Set before the delegate is told, so a dismissal requested from within that call is ignored.
    dismissing_ = true;
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, buttonIndex);
    // Holds the alert strongly, because hide drops the list's pointers to it. The flags are
    // cleared and the window hidden before didDismiss, so the delegate may show the same alert
    // again from there.
    auto finish = [self, buttonIndex](bool) {
        self->visible_ = false;
        self->dismissing_ = false;
        ZDAlertWindows::hide(*self);
        self->removeFromSuperview();
        if (auto d = self->delegate()) d->alertViewDidDismissWithButtonIndex(*self, buttonIndex);
    };
    if (!animated) {
        finish(true);
        return;
    }
    UIView::animateWithDuration(kFadeDuration, [self] { self->setAlpha(0); }, finish);
}

std::shared_ptr<UIButton> UIAlertView::buttonWithTitle(std::string_view title) const {
    return overlay_ ? overlay_->buttonWithTitle(title) : nullptr;
}

std::vector<std::shared_ptr<UIAlertView>> UIAlertView::visibleAlertViews() {
    std::vector<std::shared_ptr<UIAlertView>> out;
    // The list holds owners of other types as well, so the cast picks out the alert views and
    // keeps their order.
    for (auto& owner : ZDAlertWindows::shownOwners())
        if (auto a = std::dynamic_pointer_cast<UIAlertView>(owner)) out.push_back(a);
    return out;
}
