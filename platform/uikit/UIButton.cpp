/*
 * Keeps a button's titles, colours and images per control state and shows those of the current
 * state. Setters store a value and then call updateContent, which copies the current state's
 * values into the label and image view and asks for layout; state and tint changes take the same
 * route. Layout measures image and title as one group, aligns the group in the content rectangle
 * and only then shifts each part by its own insets. The background image has no subview: drawRect
 * paints it, so changing it asks for a redraw instead.
 */
#include "uikit/UIButton.h"

#include <algorithm>

#include "graphics/UIGraphics.h"

namespace {
// One slot serves all buttons. As a function-local static it is built on first use, so it does not
// depend on the initialisation order of other globals.
UIButton::PointInsideReplacement& replacementSlot() {
    static UIButton::PointInsideReplacement r;
    return r;
}
}  // namespace

UIButton::UIButton() : UIButton(CGRectZero) {}
// With no background image drawRect paints nothing, so whatever lies behind the button must show
// through.
UIButton::UIButton(CGRect frame) : UIControl(frame) { setOpaque(false); }

std::shared_ptr<UIButton> UIButton::buttonWithType(UIButtonType type) {
    auto b = std::make_shared<UIButton>();
    // The type has to be set before the label is first made, because titleLabel() picks the font
    // size from it once.
    b->type_ = type;
    return b;
}

std::shared_ptr<UILabel> UIButton::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<UILabel>();
        titleLabel_->setFont(UIFont::systemFontOfSize(type_ == UIButtonType::Custom ? 15 : 18));
        titleLabel_->setLineBreakMode(NSLineBreakMode::ByTruncatingMiddle);
        // Stays hidden until updateContent finds something to show; titleSize gives a hidden label
        // no room in the layout.
        titleLabel_->setHidden(true);
        addSubview(titleLabel_);
        // titleLabel_ is already set here, and updateContent uses the member instead of this
        // accessor, so the call does not recurse.
        updateContent();
    }
    return titleLabel_;
}

std::shared_ptr<UIImageView> UIButton::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<UIImageView>();
        imageView_->setContentMode(UIViewContentMode::Center);
        imageView_->setHidden(true);
        // Index 0 puts the image below the title whichever of the two views is made first.
        insertSubview(imageView_, 0);
        updateContent();
    }
    return imageView_;
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state) {
    titles_[state] = std::move(title);
    // The label is made only once the current state has a title, so a button with images alone
    // carries no label. this-> is needed because the parameter hides the state() method.
    if (!titleLabel_ && titleForState(this->state())) titleLabel();
    updateContent();
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const { return lookup(titles_, state); }

void UIButton::setTitleColor(std::shared_ptr<UIColor> color, UIControlState state) {
    titleColors_[state] = std::move(color);
    updateContent();
}

// The order is: the state's own colour, the type's derived colour, the normal colour, then the
// type's default. A stored null counts as unset. For example, a System button with only a normal
// colour set still shows the tint at 0.2 alpha while highlighted, not a variant of that normal
// colour.
std::shared_ptr<UIColor> UIButton::titleColorForState(UIControlState state) const {
    if (auto it = titleColors_.find(state); it != titleColors_.end() && it->second) return it->second;
    if (type_ != UIButtonType::Custom) {
        // Disabled is tested first, so a button both disabled and highlighted is grey.
        if (state & UIControlStateDisabled) return UIColor::colorWithWhite(0.56f, 1);
        if (state & UIControlStateHighlighted) return tintColor()->colorWithAlphaComponent(0.2f);
    }
    if (auto it = titleColors_.find(UIControlStateNormal); it != titleColors_.end() && it->second) return it->second;
    return type_ == UIButtonType::Custom ? UIColor::whiteColor() : tintColor();
}

void UIButton::setAttributedTitle(std::shared_ptr<NSAttributedString> title, UIControlState state) {
    attributedTitles_[state] = std::move(title);
    if (!titleLabel_ && attributedTitleForState(this->state())) titleLabel();
    updateContent();
}

std::shared_ptr<NSAttributedString> UIButton::attributedTitleForState(UIControlState state) const {
    return lookup(attributedTitles_, state);
}

void UIButton::setImage(std::shared_ptr<UIImage> image, UIControlState state) {
    images_[state] = std::move(image);
    if (!imageView_ && imageForState(this->state())) imageView();
    updateContent();
}

std::shared_ptr<UIImage> UIButton::imageForState(UIControlState state) const { return lookup(images_, state); }

void UIButton::setBackgroundImage(std::shared_ptr<UIImage> image, UIControlState state) {
    backgroundImages_[state] = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<UIImage> UIButton::backgroundImageForState(UIControlState state) const {
    return lookup(backgroundImages_, state);
}

void UIButton::setContentEdgeInsets(UIEdgeInsets i) {
    contentInsets_ = i;
    setNeedsLayout();
}
void UIButton::setTitleEdgeInsets(UIEdgeInsets i) {
    titleInsets_ = i;
    setNeedsLayout();
}
void UIButton::setImageEdgeInsets(UIEdgeInsets i) {
    imageInsets_ = i;
    setNeedsLayout();
}

void UIButton::updateContent() {
    UIControlState s = state();
    if (titleLabel_) {
        auto attributed = attributedTitleForState(s);
        auto title = titleForState(s);
        // An attributed title takes precedence over a plain one for the same state, and the plain
        // title colour is then left unapplied.
        if (attributed) titleLabel_->setAttributedText(attributed);
        else titleLabel_->setText(title);
        if (!attributed) titleLabel_->setTextColor(titleColorForState(s));
        titleLabel_->setHidden(!attributed && (!title || title->empty()));
    }
    if (imageView_) {
        auto image = imageForState(s);
        imageView_->setImage(image);
        imageView_->setHidden(!image);
        // Only the image dims, to 0.6; the title shows highlighting through its colour. Alpha is
        // written on each pass so that it returns to 1 when the highlight ends.
        imageView_->setAlpha(isHighlighted() && adjustsImageWhenHighlighted_ && image ? 0.6f : 1.0f);
    }
    setNeedsLayout();
}

void UIButton::stateDidChange() { updateContent(); }

void UIButton::tintColorDidChange() {
    // A custom button takes no colour from the tint, so there is nothing to refresh.
    if (type_ != UIButtonType::Custom) updateContent();
}

CGSize UIButton::imageSize() const {
    auto image = currentImage();
    return image ? image->size() : CGSizeZero;
}

CGSize UIButton::titleSize(CGFloat maxWidth) const {
    if (!titleLabel_ || titleLabel_->isHidden()) return CGSizeZero;
    return titleLabel_->sizeThatFits({std::max<CGFloat>(maxWidth, 0), 0});
}

CGRect UIButton::contentRectForBounds(CGRect bounds) const { return UIEdgeInsetsInsetRect(bounds, contentInsets_); }

// Example: content 100 wide at x 0, image 20, title 50, so total is 70. Centred, x0 = 15 and the
// title starts at 35; Right gives x0 = 30, Left gives 0. Either output pointer may be null.
void UIButton::groupLayout(CGRect c, CGRect* imageRect, CGRect* titleRect) const {
    CGSize is = imageSize();
    CGSize ts = titleSize(c.size.width - is.width);
    // The label may report more than it was offered, so its width is capped to what the image
    // leaves, and never below zero.
    ts.width = std::min(ts.width, std::max<CGFloat>(c.size.width - is.width, 0));
    if (contentHorizontalAlignment() == UIControlContentHorizontalAlignment::Fill)
        ts.width = std::max<CGFloat>(c.size.width - is.width, 0);
    CGFloat total = is.width + ts.width;
    CGFloat x0;
    switch (contentHorizontalAlignment()) {
        case UIControlContentHorizontalAlignment::Left:
        case UIControlContentHorizontalAlignment::Fill: x0 = c.origin.x; break;
        case UIControlContentHorizontalAlignment::Right: x0 = c.origin.x + c.size.width - total; break;
        default: x0 = c.origin.x + (c.size.width - total) / 2; break;
    }
    // Sets the vertical position and the size only; x stays 0 until the group's origin is known
    // below.
    auto place = [&](CGSize s) -> CGRect {
        switch (contentVerticalAlignment()) {
            case UIControlContentVerticalAlignment::Top: return CGRectMake(0, c.origin.y, s.width, s.height);
            case UIControlContentVerticalAlignment::Bottom:
                return CGRectMake(0, c.origin.y + c.size.height - s.height, s.width, s.height);
            case UIControlContentVerticalAlignment::Fill: return CGRectMake(0, c.origin.y, s.width, c.size.height);
            default: return CGRectMake(0, c.origin.y + (c.size.height - s.height) / 2, s.width, s.height);
        }
    };
    CGRect ir = place(is), tr = place(ts);
    ir.origin.x = x0;
    tr.origin.x = x0 + is.width;
    if (imageRect) *imageRect = ir;
    if (titleRect) *titleRect = tr;
}

namespace {
// Edge insets move a part by the alignment's rule: half the difference when centred, one side otherwise.
CGRect applyInsets(CGRect r, UIEdgeInsets i, UIControlContentHorizontalAlignment h, UIControlContentVerticalAlignment v) {
    switch (h) {
        case UIControlContentHorizontalAlignment::Left: r.origin.x += i.left; break;
        case UIControlContentHorizontalAlignment::Right: r.origin.x -= i.right; break;
        // Fill shrinks the part instead of just shifting it: a width of 100 with insets left 10
        // and right 20 becomes 70, starting 10 further right. The size stops at zero when the
        // insets exceed it.
        case UIControlContentHorizontalAlignment::Fill:
            r.origin.x += i.left;
            r.size.width = std::max<CGFloat>(0, r.size.width - i.left - i.right);
            break;
        default: r.origin.x += (i.left - i.right) / 2; break;
    }
    switch (v) {
        case UIControlContentVerticalAlignment::Top: r.origin.y += i.top; break;
        case UIControlContentVerticalAlignment::Bottom: r.origin.y -= i.bottom; break;
        case UIControlContentVerticalAlignment::Fill:
            r.origin.y += i.top;
            r.size.height = std::max<CGFloat>(0, r.size.height - i.top - i.bottom);
            break;
        default: r.origin.y += (i.top - i.bottom) / 2; break;
    }
    return r;
}
}  // namespace

// The insets apply after the group is placed, so moving the title does not move the image, and the
// same holds the other way round.
CGRect UIButton::titleRectForContentRect(CGRect content) const {
    CGRect t;
    groupLayout(content, nullptr, &t);
    return applyInsets(t, titleInsets_, contentHorizontalAlignment(), contentVerticalAlignment());
}

CGRect UIButton::imageRectForContentRect(CGRect content) const {
    CGRect i;
    groupLayout(content, &i, nullptr);
    return applyInsets(i, imageInsets_, contentHorizontalAlignment(), contentVerticalAlignment());
}

void UIButton::layoutSubviews() {
    UIControl::layoutSubviews();
    CGRect content = contentRectForBounds(bounds());
    if (imageView_) imageView_->setFrame(imageRectForContentRect(content));
    if (titleLabel_) titleLabel_->setFrame(titleRectForContentRect(content));
}

// The offered size is ignored: the result is the content's own size plus the content insets. Title
// and image insets do not count, as they only move parts within the group.
CGSize UIButton::sizeThatFits(CGSize) const {
    CGSize is = imageSize();
    CGSize ts = titleSize(0);
    CGFloat w = is.width + ts.width + contentInsets_.left + contentInsets_.right;
    CGFloat h = std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom;
    // A button without content still gets at least 30 by 34, so that it does not collapse to
    // nothing.
    if (is.width == 0 && ts.width == 0) return {std::max<CGFloat>(w, 30), std::max<CGFloat>(h, 34)};
    return {w, h};
}

CGSize UIButton::intrinsicContentSize() const { return sizeThatFits(CGSizeZero); }

void UIButton::drawRect(CGRect) {
    if (auto bg = currentBackgroundImage()) bg->drawInRect(backgroundRectForBounds(bounds()));
}

bool UIButton::pointInside(CGPoint point, const UIEvent* event) const {
    auto& r = replacementSlot();
    if (!r) return UIControl::pointInside(point, event);
    // The platform's test is handed over as a callable that refers to this call's arguments, so
    // the replacement may call it only before returning and must not store it.
    return r(*this, point, event, [&] { return UIControl::pointInside(point, event); });
}

// Affects existing buttons as well as new ones. An empty function brings the platform's test back.
void UIButton::setPointInsideReplacement(PointInsideReplacement replacement) { replacementSlot() = std::move(replacement); }
