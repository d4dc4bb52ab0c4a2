/*
 * Keeps a list of button titles with two indexes into it, and hands them to an overlay view that
 * shows them and reports taps. showInView sets visible_, dismissWithClickedButtonIndex sets
 * dismissing_, and the end of the dismissal clears both; calls that come in the wrong state return
 * without effect. A tap goes to the delegate and then down the same dismissal path a caller would
 * use. The sheet must be owned by a shared_ptr, since showing and dismissing both give up without
 * one.
 */
#include "uikit/UIActionSheet.h"

#include "uikit/UIAlertBox.h"
#include "uikit/UIButton.h"

UIActionSheet::UIActionSheet(std::optional<std::string> title, const std::shared_ptr<UIActionSheetDelegate>& delegate,
                             std::optional<std::string> cancelButtonTitle, std::optional<std::string> destructiveButtonTitle,
                             std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), delegate_(delegate) {
    // Each index is taken from the list's size just before its title is pushed. A destructive
    // title, two others and a cancel title give destructive 0, others 1 and 2, cancel 3; without
    // the destructive one the cancel button is 2.
    if (destructiveButtonTitle) {
        destructiveIndex_ = static_cast<NSInteger>(titles_.size());
        titles_.push_back(std::move(*destructiveButtonTitle));
    }
    for (auto& t : otherButtonTitles) titles_.push_back(std::move(t));
    if (cancelButtonTitle) {
        cancelIndex_ = static_cast<NSInteger>(titles_.size());
        titles_.push_back(std::move(*cancelButtonTitle));
    }
}

UIActionSheet::~UIActionSheet() = default;

void UIActionSheet::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    rebuild();
}

NSInteger UIActionSheet::addButtonWithTitle(std::string title) {
    // Appending leaves the earlier indexes valid: a cancel button made by the constructor keeps
    // its number, though it is then no longer last.
    titles_.push_back(std::move(title));
    rebuild();
    return static_cast<NSInteger>(titles_.size()) - 1;
}

std::optional<std::string> UIActionSheet::buttonTitleAtIndex(NSInteger index) const {
    if (index < 0 || index >= numberOfButtons()) return std::nullopt;
    return titles_[static_cast<std::size_t>(index)];
}

void UIActionSheet::setCancelButtonIndex(NSInteger index) {
    // An index outside the list is stored as -1, none, so the button has to be added before it is
    // named here.
    cancelIndex_ = index >= 0 && index < numberOfButtons() ? index : -1;
    rebuild();
}

void UIActionSheet::setDestructiveButtonIndex(NSInteger index) {
    destructiveIndex_ = index >= 0 && index < numberOfButtons() ? index : -1;
    rebuild();
}

NSInteger UIActionSheet::firstOtherButtonIndex() const {
    for (NSInteger i = 0; i < numberOfButtons(); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_) return i;
    return -1;
}

void UIActionSheet::rebuild() {
    // Until the first showing there is no overlay; showInView makes it and then calls this, so
    // earlier changes are picked up there.
    if (!overlay_) return;
    std::vector<ZDAlertButton> buttons;
    for (NSInteger i = 0; i < numberOfButtons(); ++i) {
        // When both indexes name the same button, the cancel style wins.
        auto style = i == cancelIndex_        ? ZDAlertButtonStyle::Cancel
                     : i == destructiveIndex_ ? ZDAlertButtonStyle::Destructive
                                              : ZDAlertButtonStyle::Default;
        buttons.push_back({titles_[static_cast<std::size_t>(i)], style, i});
    }
    // The sheet owns the overlay and the overlay is given this handler, so a strong pointer could
    // make a cycle that keeps both alive.
    std::weak_ptr<UIActionSheet> weak = std::dynamic_pointer_cast<UIActionSheet>(weak_from_this().lock());
    overlay_->configure(ZDAlertOverlay::Kind::Sheet, title_, std::nullopt, std::move(buttons), [weak](NSInteger index) {
        if (auto s = weak.lock()) s->tapped(index);
    });
}

void UIActionSheet::showInView(const std::shared_ptr<UIView>&) {
    if (visible_) return;
    auto self = std::dynamic_pointer_cast<UIActionSheet>(weak_from_this().lock());
    if (!self) return;
    if (!overlay_) {
        overlay_ = std::make_shared<ZDAlertOverlay>();
        overlay_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        addSubview(overlay_);
    }
    rebuild();
    if (auto d = delegate()) d->willPresentActionSheet(*this);
    visible_ = true;
    dismissing_ = false;
    ZDAlertWindows::show(self, self);
    overlay_->setFrame(bounds());
    layoutIfNeeded();
    std::weak_ptr<UIActionSheet> weak = self;
    setAlpha(0);
    UIView::animateWithDuration(
        kFadeDuration, [self] { self->setAlpha(1); },
        [weak](bool) {
            auto s = weak.lock();
            // The sheet may be dismissed while it is still fading in; the delegate is then not
            // told that it was presented.
            if (!s || !s->visible_ || s->dismissing_) return;
            if (auto d = s->delegate()) d->didPresentActionSheet(*s);
        });
}

void UIActionSheet::tapped(NSInteger index) {
    if (!visible_ || dismissing_) return;
    // Holds the sheet through the delegate's call, in which the last outside reference may be
    // dropped.
    auto keep = weak_from_this().lock();
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(*this, index);
    // If the delegate has already dismissed the sheet from its click method, the state check there
    // makes this second call do nothing.
    dismissWithClickedButtonIndex(index, true);
}

void UIActionSheet::dismissWithClickedButtonIndex(NSInteger buttonIndex, bool animated) {
    if (!visible_ || dismissing_) return;
    auto self = std::dynamic_pointer_cast<UIActionSheet>(weak_from_this().lock());
    if (!self) return;
    // Set before the delegate hears of the dismissal, so a dismiss call made from within that
    // method is turned away.
    dismissing_ = true;
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(*this, buttonIndex);
    // Holds the sheet strongly until the last delegate call, as hiding the window and leaving the
    // superview may release other references. The flags are cleared first, so the delegate can
    // show the sheet again from the final call.
    auto finish = [self, buttonIndex](bool) {
        self->visible_ = false;
        self->dismissing_ = false;
        ZDAlertWindows::hide(*self);
        self->removeFromSuperview();
        if (auto d = self->delegate()) d->actionSheetDidDismissWithButtonIndex(*self, buttonIndex);
    };
    if (!animated) {
        finish(true);
        return;
    }
    UIView::animateWithDuration(kFadeDuration, [self] { self->setAlpha(0); }, finish);
}

// Null until the first showing, which creates the overlay.
std::shared_ptr<UIButton> UIActionSheet::buttonWithTitle(std::string_view title) const {
    return overlay_ ? overlay_->buttonWithTitle(title) : nullptr;
}

std::vector<std::shared_ptr<UIActionSheet>> UIActionSheet::visibleActionSheets() {
    std::vector<std::shared_ptr<UIActionSheet>> out;
    // The owners can be of other kinds than action sheets; the cast keeps just the sheets.
    for (auto& owner : ZDAlertWindows::shownOwners())
        if (auto a = std::dynamic_pointer_cast<UIActionSheet>(owner)) out.push_back(a);
    return out;
}
