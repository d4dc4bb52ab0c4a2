/*
 * Fills and lays out the dimmed overlay with its rounded box, and keeps the list of alert windows
 * on screen. configure replaces the old labels and buttons with new ones in display order and asks
 * for a layout; layoutSubviews then measures the texts and stacks the parts from the top of the
 * box down. The two work together through buttonViews_ and separators_, which the layout walks in
 * the order configure filled them. A tap goes from a button's handler through onTap_ to the code
 * that configured the overlay. The window functions do not depend on the overlay class: they put a
 * given view in a new window and find it again by its address.
 */
#include "uikit/UIAlertBox.h"

#include <algorithm>

#include "graphics/UIFont.h"
#include "uikit/CALayer.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIWindow.h"

namespace {
constexpr CGFloat kAlertWidth = 270;
constexpr CGFloat kAlertButtonHeight = 44;
constexpr CGFloat kSheetButtonHeight = 57;
constexpr CGFloat kSheetMargin = 8;
// The room a button's title keeps from the button's edges.
constexpr CGFloat kButtonTitlePadding = 4;

std::shared_ptr<UIColor> destructiveColor() { return UIColor::colorWithRed(1, 0.23f, 0.19f, 1); }
std::shared_ptr<UIColor> separatorColor() { return UIColor::colorWithWhite(0.8f, 1); }

std::shared_ptr<UILabel> makeLabel(std::shared_ptr<UIFont> font, std::shared_ptr<UIColor> color) {
    auto label = std::make_shared<UILabel>();
    label->setFont(std::move(font));
    label->setTextColor(std::move(color));
    label->setTextAlignment(NSTextAlignment::Center);
    label->setNumberOfLines(0);
    return label;
}
}  // namespace

ZDAlertOverlay::ZDAlertOverlay() {
    setBackgroundColor(UIColor::colorWithWhite(0, 0.4f));
    box_ = std::make_shared<UIView>();
    box_->setBackgroundColor(UIColor::colorWithWhite(0.97f, 1));
    box_->layer()->setCornerRadius(13);
    box_->setClipsToBounds(true);
    addSubview(box_);
}

// May be called again on the same overlay: only box_ survives, the rest is removed and made anew
// from the arguments. No frames are set here.
void ZDAlertOverlay::configure(Kind kind, std::optional<std::string> title, std::optional<std::string> message,
                               std::vector<ZDAlertButton> buttons, std::function<void(NSInteger)> onTap) {
    kind_ = kind;
    onTap_ = std::move(onTap);
    // Walks a copy, because removing a view changes the box's own list of subviews.
    for (auto sub : std::vector<std::shared_ptr<UIView>>(box_->subviews())) sub->removeFromSuperview();
    if (cancelBox_) {
        cancelBox_->removeFromSuperview();
        cancelBox_.reset();
    }
    buttonViews_.clear();
    separators_.clear();
    titleLabel_.reset();
    messageLabel_.reset();

    bool sheet = kind == Kind::Sheet;
    // An empty title counts as none: no label is made, so the layout keeps no room for it. The
    // message is treated alike.
    if (title && !title->empty()) {
        titleLabel_ = makeLabel(sheet ? UIFont::boldSystemFontOfSize(13) : UIFont::boldSystemFontOfSize(17),
                                sheet ? UIColor::colorWithWhite(0.56f, 1) : UIColor::blackColor());
        titleLabel_->setText(title);
        box_->addSubview(titleLabel_);
    }
    if (message && !message->empty()) {
        messageLabel_ = makeLabel(UIFont::systemFontOfSize(13), sheet ? UIColor::colorWithWhite(0.56f, 1) : UIColor::blackColor());
        messageLabel_->setText(message);
        box_->addSubview(messageLabel_);
    }

    // Display order: a pair of alert buttons puts the cancel button on the left; otherwise the cancel button
    // comes last.
    std::vector<ZDAlertButton> ordered;
    std::optional<ZDAlertButton> cancel;
    for (auto& b : buttons) {
        // The first cancel button is held back here and put in its place below, once it is known
        // whether the buttons stand side by side.
        if (b.style == ZDAlertButtonStyle::Cancel && !cancel) cancel = b;
        else ordered.push_back(b);
    }
    // Two alert buttons stand side by side only when both titles fit in half the box; else one under the other.
    auto titleFont = [sheet](const ZDAlertButton& b) {
        bool bold = b.preferred || b.style == ZDAlertButtonStyle::Cancel;
        CGFloat size = sheet ? 20 : 17;
        return bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size);
    };
    // Each title is measured on one line in the font its button will get, with 10000 points of
    // room so that the limit does not cut the width. The most a title may take is 270 / 2 - 2 * 4
    // = 127 points; at 128 the two buttons go one under the other.
    bool pair = !sheet && buttons.size() == 2 && std::all_of(buttons.begin(), buttons.end(), [&](const ZDAlertButton& b) {
        auto measure = makeLabel(titleFont(b), UIColor::blackColor());
        measure->setNumberOfLines(1);
        measure->setText(b.title);
        return measure->sizeThatFits({10000, 100}).width <= kAlertWidth / 2 - 2 * kButtonTitlePadding;
    });
    sideBySide_ = pair;
    // For a pair, OK and Cancel become Cancel, OK. When stacked, Cancel, A, B become A, B, Cancel.
    if (cancel) {
        if (pair) ordered.insert(ordered.begin(), *cancel);
        else ordered.push_back(*cancel);
    }
    entries_ = ordered;
    // The overlay owns the buttons and the buttons hold these handlers, so a strong pointer would
    // form a cycle and the overlay would never be freed.
    std::weak_ptr<ZDAlertOverlay> weak = std::dynamic_pointer_cast<ZDAlertOverlay>(weak_from_this().lock());
    for (auto& entry : entries_) {
        auto button = UIButton::buttonWithType(UIButtonType::System);
        button->setTitle(entry.title, UIControlStateNormal);
        button->titleLabel()->setFont(titleFont(entry));
        auto color = entry.style == ZDAlertButtonStyle::Destructive ? destructiveColor() : UIViewDefaultTintColor();
        button->setTitleColor(color, UIControlStateNormal);
        button->setTitleColor(UIColor::colorWithWhite(0.6f, 1), UIControlStateDisabled);
        button->setEnabled(entry.enabled);
        // The caller's index, not the place on screen, which the reordering above may have
        // changed.
        NSInteger index = entry.index;
        button->addHandler(UIControlEventTouchUpInside, [weak, index](UIControl&) {
            auto s = weak.lock();
            if (!s || !s->onTap_) return;
            // Runs a copy, since the tap may lead to another configure, which replaces onTap_
            // while the function is still running. The locked pointer keeps the overlay alive
            // meanwhile.
            auto tap = s->onTap_;
            tap(index);
        });
        // A sheet's cancel button gets a box of its own and no separator, so separators_ has one
        // entry for each button inside box_, in the same order.
        bool inCancelBox = sheet && entry.style == ZDAlertButtonStyle::Cancel;
        if (inCancelBox) {
            cancelBox_ = std::make_shared<UIView>();
            cancelBox_->setBackgroundColor(UIColor::whiteColor());
            cancelBox_->layer()->setCornerRadius(13);
            cancelBox_->setClipsToBounds(true);
            cancelBox_->addSubview(button);
            addSubview(cancelBox_);
        } else {
            auto separator = std::make_shared<UIView>();
            separator->setBackgroundColor(separatorColor());
            box_->addSubview(separator);
            separators_.push_back(separator);
            box_->addSubview(button);
        }
        buttonViews_.push_back(button);
    }
    setNeedsLayout();
}

// Compares the whole title exactly and returns the first match in display order, or null.
std::shared_ptr<UIButton> ZDAlertOverlay::buttonWithTitle(std::string_view title) const {
    for (auto& b : buttonViews_)
        if (b->titleForState(UIControlStateNormal) == std::optional<std::string>(std::string(title))) return b;
    return nullptr;
}

// Uses y as the running height of the box: each part is placed at y and then moves it down, so the
// final y is the height of the box.
void ZDAlertOverlay::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    bool sheet = kind_ == Kind::Sheet;
    // In a view 320 points wide a sheet gets 320 - 2 * 8 = 304 points and its text 272. An alert
    // gets 270 and its text 238, whatever the screen.
    CGFloat width = sheet ? b.size.width - 2 * kSheetMargin : kAlertWidth;
    CGFloat textWidth = width - 32;
    CGFloat y = 0;
    if (titleLabel_ || messageLabel_) y = sheet ? 14 : 20;
    if (titleLabel_) {
        CGSize s = titleLabel_->sizeThatFits({textWidth, 1000});
        titleLabel_->setFrame(CGRectMake(16, y, textWidth, s.height));
        y += s.height + 4;
    }
    if (messageLabel_) {
        CGSize s = messageLabel_->sizeThatFits({textWidth, 1000});
        messageLabel_->setFrame(CGRectMake(16, y, textWidth, s.height));
        y += s.height + 4;
    }
    // An alert with only a title 20 points high starts at y = 20, goes to 44 after the label and
    // its gap, and to 60 here, where the first button begins.
    if (titleLabel_ || messageLabel_) y += sheet ? 10 : 16;

    CGFloat buttonHeight = sheet ? kSheetButtonHeight : kAlertButtonHeight;
    bool pair = sideBySide_ && buttonViews_.size() == 2 && !cancelBox_;
    std::size_t separator = 0;
    std::shared_ptr<UIButton> cancelButton;
    for (std::size_t i = 0; i < buttonViews_.size(); ++i) {
        auto& button = buttonViews_[i];
        // The cancel button of a sheet is known by its parent view. It is skipped here because it
        // neither uses a separator nor adds to the height of box_.
        if (cancelBox_ && button->superviewPointer() == cancelBox_.get()) {
            cancelButton = button;
            continue;
        }
        // Counted apart from i, as a skipped cancel button has no separator.
        auto& line = separators_[separator++];
        if (pair) {
            CGFloat half = width / 2;
            CGFloat x = i == 0 ? 0 : half;
            // In a pair the first line runs across the box above both buttons and the second
            // stands upright between them, at x = 135. Both buttons use the same y, so the height
            // of the row is added once, after the loop.
            if (i == 0) line->setFrame(CGRectMake(0, y, width, 0.5f));
            else line->setFrame(CGRectMake(half, y, 0.5f, buttonHeight));
            button->setFrame(CGRectMake(x, y, half, buttonHeight));
        } else {
            line->setFrame(CGRectMake(0, y, width, 0.5f));
            button->setFrame(CGRectMake(0, y, width, buttonHeight));
            y += buttonHeight;
        }
    }
    if (pair) y += buttonHeight;
    // A box without text starts with its first button: no line above it.
    if (!titleLabel_ && !messageLabel_ && !separators_.empty()) separators_.front()->setHidden(true);
    CGFloat boxHeight = y;

    if (sheet) {
        // A sheet is placed from the bottom up. In a view 568 points high, bottom is 560, the
        // cancel box covers 503 to 560, and bottom moves to 495, which leaves a gap of 8 below the
        // main box.
        CGFloat bottom = b.size.height - kSheetMargin;
        if (cancelBox_) {
            cancelBox_->setFrame(CGRectMake(kSheetMargin, bottom - buttonHeight, width, buttonHeight));
            if (cancelButton) cancelButton->setFrame(CGRectMake(0, 0, width, buttonHeight));
            bottom -= buttonHeight + kSheetMargin;
        }
        box_->setFrame(CGRectMake(kSheetMargin, bottom - boxHeight, width, boxHeight));
        // With no text and no button but cancel, the main box has no height and is hidden.
        box_->setHidden(boxHeight <= 0);
    } else {
        box_->setFrame(CGRectMake((b.size.width - width) / 2, (b.size.height - boxHeight) / 2, width, boxHeight));
    }
}

// ---- Alert windows

namespace {
// The strong pointers keep the window, the view and its owner alive while the entry is in the
// list. The former key window is held weakly, so an alert does not prolong its life.
struct Shown {
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIView> overlay;
    std::shared_ptr<NSObject> owner;
    std::weak_ptr<UIWindow> previousKey;
};
std::vector<Shown>& shownList() {
    static std::vector<Shown> list;
    return list;
}
}  // namespace

void ZDAlertWindows::show(const std::shared_ptr<UIView>& overlay, const std::shared_ptr<NSObject>& owner) {
    Shown s;
    // Must be read before the new window becomes key, or the entry would name its own window.
    s.previousKey = UIWindow::keyWindow();
    s.window = std::make_shared<UIWindow>();
    s.window->setWindowLevel(UIWindowLevelAlert);
    s.window->setBackgroundColor(nullptr);
    overlay->setFrame(s.window->bounds());
    overlay->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    s.window->addSubview(overlay);
    s.overlay = overlay;
    s.owner = owner;
    // Taken before s is moved into the list, which leaves s.window empty. The entry is in the list
    // before the window becomes key.
    auto window = s.window;
    shownList().push_back(std::move(s));
    window->makeKeyAndVisible();
}

void ZDAlertWindows::hide(const UIView& overlay) {
    auto& list = shownList();
    auto it = std::find_if(list.begin(), list.end(), [&](const Shown& s) { return s.overlay.get() == &overlay; });
    if (it == list.end()) return;
    // The copy keeps window, view and owner alive after the entry is erased, until this function
    // returns.
    Shown gone = *it;
    list.erase(it);
    // Read before hiding, so that hiding cannot change the answer. If another window is key by
    // now, such as that of a later alert, it stays key.
    bool wasKey = gone.window->isKeyWindow();
    gone.window->setHidden(true);
    if (!wasKey) return;
    // With alert B shown over alert A, A may be hidden first. When B goes, its former key window
    // is then gone or hidden, and the last of the visible windows becomes key instead.
    if (auto previous = gone.previousKey.lock(); previous && !previous->isHidden() && previous != gone.window) {
        previous->makeKeyWindow();
        return;
    }
    auto visible = UIWindow::visibleWindowsByLevel();
    if (!visible.empty()) visible.back()->makeKeyWindow();
}

std::vector<std::shared_ptr<NSObject>> ZDAlertWindows::shownOwners() {
    std::vector<std::shared_ptr<NSObject>> out;
    for (auto& s : shownList()) out.push_back(s.owner);
    return out;
}
