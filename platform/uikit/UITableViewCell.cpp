/*
 * Builds and arranges the views of a table row and of a section header or footer. Setters record
 * state and request layout; layoutSubviews then places the parts from the right edge inwards, and
 * layoutStandardViews places the labels and image inside the content view. Built-in accessories
 * are painted by drawRect rather than being views, so accessoryWidth, the layout and the drawing
 * have to agree on the same offsets. Selection and highlight share one path,
 * updateSelectionAppearance. systemLayoutSizeFittingSize repeats the width arithmetic of the
 * layout to find a row's height.
 */
#include "uikit/UITableViewCell.h"

#include <algorithm>
#include <functional>

#include "graphics/UIGraphics.h"
#include "uikit/UIButton.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIScreen.h"

namespace {
// Inset of the standard views from both content edges, gap between image and text, and space on
// either side of an accessory view.
constexpr CGFloat kMargin = 15;
}  // namespace

UITableViewCell::UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
    : UIView(CGRectMake(0, 0, 320, 44)), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
    commonInit();
}

UITableViewCell::UITableViewCell(CGRect frame) : UIView(frame) { commonInit(); }

// Both constructors have to run this, because the rest of the class uses contentView_ without a
// null check.
void UITableViewCell::commonInit() {
    setBackgroundColor(UIColor::whiteColor());
    contentView_ = std::make_shared<UIView>(bounds());
    // The content view lies over the background views, so it must not claim to be opaque or they
    // could be left undrawn behind it.
    contentView_->setOpaque(false);
    addSubview(contentView_);
}

std::shared_ptr<UIView> UITableViewCell::contentView() { return contentView_; }

// Creates the label on first call, so layout and measuring code tests textLabel_ directly; going
// through this accessor there would add an unwanted label to the row.
std::shared_ptr<UILabel> UITableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<UILabel>();
        textLabel_->setFont(UIFont::systemFontOfSize(style_ == UITableViewCellStyle::Value2 ? 12 : 17));
        if (style_ == UITableViewCellStyle::Value2) {
            textLabel_->setTextColor(UIViewDefaultTintColor());
            textLabel_->setTextAlignment(NSTextAlignment::Right);
        }
        textLabel_->setHighlightedTextColor(UIColor::blackColor());
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel() {
    // Callers must expect null here, whatever they intend to show.
    if (style_ == UITableViewCellStyle::Default) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<UILabel>();
        switch (style_) {
            case UITableViewCellStyle::Value1:
                detailTextLabel_->setFont(UIFont::systemFontOfSize(17));
                detailTextLabel_->setTextColor(UIColor::colorWithWhite(0.56f, 1));
                detailTextLabel_->setTextAlignment(NSTextAlignment::Right);
                break;
            case UITableViewCellStyle::Value2: detailTextLabel_->setFont(UIFont::boldSystemFontOfSize(12)); break;
            // Only Subtitle gets here, since Default has already returned.
            default: detailTextLabel_->setFont(UIFont::systemFontOfSize(12)); break;
        }
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

std::shared_ptr<UIImageView> UITableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<UIImageView>();
        imageView_->setContentMode(UIViewContentMode::Center);
        // Index 0 keeps the image behind labels that were created earlier.
        contentView_->insertSubview(imageView_, 0);
        setNeedsLayout();
    }
    return imageView_;
}

void UITableViewCell::setAccessoryType(UITableViewCellAccessoryType type) {
    accessoryType_ = type;
    setNeedsLayout();
    // The indicator is painted by drawRect, so a new layout alone would leave the old one on
    // screen.
    setNeedsDisplay();
}

void UITableViewCell::setAccessoryView(std::shared_ptr<UIView> view) {
    if (accessoryView_ == view) return;
    // The old view is detached only while it is still a child of this cell; if it has been moved
    // to another parent since, it stays there.
    if (accessoryView_ && accessoryView_->superviewPointer() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(view);
    if (accessoryView_) addSubview(accessoryView_);
    setNeedsLayout();
}

void UITableViewCell::setBackgroundView(std::shared_ptr<UIView> view) {
    if (backgroundView_ == view) return;
    if (backgroundView_ && backgroundView_->superviewPointer() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(view);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        // Index 0 is the very back. updateSelectionAppearance relies on this when it picks the
        // position of the selected background.
        insertSubview(backgroundView_, 0);
    }
}

std::shared_ptr<UIView> UITableViewCell::selectedBackgroundView() {
    if (!selectedBackgroundView_) {
        // The view is only created here; updateSelectionAppearance sizes it and puts it into the
        // cell when it has to show.
        selectedBackgroundView_ = std::make_shared<UIView>(bounds());
        selectedBackgroundView_->setBackgroundColor(UIColor::colorWithWhite(0.85f, 1));
    }
    return selectedBackgroundView_;
}

void UITableViewCell::setSelectedBackgroundView(std::shared_ptr<UIView> view) {
    // Has to be read before the pointer changes, as it decides whether the replacement goes on
    // screen at once. Passing null brings back the grey default, which selectedBackgroundView
    // makes again when next needed.
    bool shown = selectedBackgroundView_ && selectedBackgroundView_->superviewPointer() == this;
    if (shown) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(view);
    if (shown) updateSelectionAppearance();
}

void UITableViewCell::setSelected(bool selected, bool) {
    // An unchanged value does no work. The animation flag is ignored, so the change is immediate.
    if (selected == selected_) return;
    selected_ = selected;
    updateSelectionAppearance();
}

void UITableViewCell::setHighlighted(bool highlighted, bool) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    updateSelectionAppearance();
}

void UITableViewCell::updateSelectionAppearance() {
    // Either state is enough, so ending a highlight on a selected cell leaves the background in
    // place.
    bool show = selectionStyle_ != UITableViewCellSelectionStyle::None && (selected_ || highlighted_);
    if (show) {
        auto v = selectedBackgroundView();
        v->setFrame(bounds());
        if (v->superviewPointer() != this) {
            // Goes just above the background view if there is one, otherwise to the back. With a
            // background at 0, the selected view takes 1 and the content view moves up to 2,
            // staying on top.
            std::size_t index = backgroundView_ && backgroundView_->superviewPointer() == this ? 1 : 0;
            insertSubview(v, index);
        }
    } else if (selectedBackgroundView_ && selectedBackgroundView_->superviewPointer() == this) {
        selectedBackgroundView_->removeFromSuperview();
    }
    // Passes the combined result and not highlighted_, so labels also light up for a plain
    // selection and stay normal when the selection style is None.
    zdSetHighlightedInTree(*contentView_, show);
}

void UITableViewCell::setEditing(bool editing, bool) {
    editing_ = editing;
    setNeedsLayout();
}

// Resets only the swipe button, highlight and selection. Texts, image and accessory keep their
// values, so whoever fills the cell again must set them. The two setters are virtual, so subclass
// overrides run here as well.
void UITableViewCell::prepareForReuse() {
    hideDeleteConfirmation();
    setHighlighted(false);
    setSelected(false);
}

void UITableViewCell::setSeparator(bool visible, std::shared_ptr<UIColor> color) {
    if (!visible) {
        // The line is hidden rather than removed, so a later call can show the same view again.
        if (separator_) separator_->setHidden(true);
        return;
    }
    if (!separator_) {
        separator_ = std::make_shared<UIView>();
        addSubview(separator_);
    }
    separator_->setHidden(false);
    separator_->setBackgroundColor(std::move(color));
    setNeedsLayout();
}

// The button needs its width before this call, because layoutSubviews reads the distance to slide
// the row from the button's frame. Any earlier button is removed first, and the layout is forced
// so that the row has moved when this returns.
void UITableViewCell::showDeleteConfirmation(const std::shared_ptr<UIButton>& button) {
    hideDeleteConfirmation();
    deleteButton_ = button;
    addSubview(button);
    setNeedsLayout();
    layoutIfNeeded();
}

void UITableViewCell::hideDeleteConfirmation() {
    if (!deleteButton_) return;
    deleteButton_->removeFromSuperview();
    deleteButton_.reset();
    setNeedsLayout();
}

void UITableViewCell::setSectionIndexWidth(CGFloat width) {
    // Both requests below are needed for a real change: views move by layout, while a painted
    // indicator moves only when drawn again.
    if (width == sectionIndexWidth_) return;
    sectionIndexWidth_ = width;
    setNeedsLayout();
    setNeedsDisplay();
}

// Width taken from the content view on the right. A custom view 20 wide takes 20 + 2 * 15 = 50.
// The fixed numbers cover the margin, the shape drawRect paints and a gap: the detail button's
// circle needs 15 + 22 = 37 of its 47. Change them together with the drawing.
CGFloat UITableViewCell::accessoryWidth() const {
    if (accessoryView_) return accessoryView_->frame().size.width + 2 * kMargin;
    switch (accessoryType_) {
        case UITableViewCellAccessoryType::DisclosureIndicator: return 33;
        case UITableViewCellAccessoryType::Checkmark: return 39;
        case UITableViewCellAccessoryType::DetailButton: return 47;
        case UITableViewCellAccessoryType::DetailDisclosureButton: return 67;
        default: return 0;
    }
}

// Places the image first, then divides what is left between the labels by style. In a content
// width of 320, a 30 wide image moves x from 15 to 60, so with right at 305 the text gets w = 245.
void UITableViewCell::layoutStandardViews(CGRect c) {
    CGFloat x = kMargin;
    if (imageView_ && imageView_->image()) {
        CGSize s = imageView_->image()->size();
        // Only the height is limited to the row; the width stays, so the text still starts after
        // the full image.
        s.height = std::min(s.height, c.size.height);
        imageView_->setFrame(CGRectMake(x, (c.size.height - s.height) / 2, s.width, s.height));
        x += s.width + kMargin;
    } else if (imageView_) {
        imageView_->setFrame(CGRectZero);
    }
    CGFloat right = c.size.width - kMargin;
    CGFloat w = std::max<CGFloat>(right - x, 0);
    // A missing or empty label counts as zero height, which lets the other label be centred alone
    // in the Subtitle style.
    auto height = [](const std::shared_ptr<UILabel>& l, CGFloat width) {
        return l && l->text() && !l->text()->empty() ? l->sizeThatFits({width, 0}).height : CGFloat(0);
    };
    switch (style_) {
        case UITableViewCellStyle::Default:
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, w, c.size.height));
            break;
        case UITableViewCellStyle::Subtitle: {
            CGFloat th = height(textLabel_, w), dh = height(detailTextLabel_, w);
            // Centres the two lines as one block: heights 20 and 14 in a 44 high row give y = 5,
            // with the detail starting at 25.
            CGFloat y = (c.size.height - th - dh) / 2;
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, y, w, th));
            if (detailTextLabel_) detailTextLabel_->setFrame(CGRectMake(x, y + th, w, dh));
            break;
        }
        case UITableViewCellStyle::Value1: {
            // The detail text takes its own width first, up to all of w, and the main label gets
            // the rest less a gap of 6. With w = 290 and a detail 80 wide, the main label gets
            // 204.
            CGFloat dw = detailTextLabel_ ? std::min(detailTextLabel_->sizeThatFits({0, 0}).width, w) : 0;
            if (detailTextLabel_) detailTextLabel_->setFrame(CGRectMake(right - dw, 0, dw, c.size.height));
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, std::max<CGFloat>(w - dw - 6, 0), c.size.height));
            break;
        }
        case UITableViewCellStyle::Value2: {
            // A fixed label column makes the details line up from row to row: with no image they
            // start at 15 + 91 + 6 = 112.
            CGFloat tw = std::min<CGFloat>(91, w);
            if (textLabel_) textLabel_->setFrame(CGRectMake(x, 0, tw, c.size.height));
            if (detailTextLabel_)
                detailTextLabel_->setFrame(CGRectMake(x + tw + 6, 0, std::max<CGFloat>(w - tw - 6, 0), c.size.height));
            break;
        }
    }
}

void UITableViewCell::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    CGFloat shift = deleteButton_ ? deleteButton_->frame().size.width : 0;
    CGFloat acc = accessoryWidth(), index = sectionIndexWidth_;
    // The delete button slides the content left without narrowing it, so texts do not wrap anew
    // during a swipe. At 320 wide with a disclosure indicator and an 80 wide button, the content
    // gets x = -80 and width 287.
    contentView_->setFrame(CGRectMake(-shift, 0, std::max<CGFloat>(b.size.width - acc - index, 0), b.size.height));
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);
    if (accessoryView_) {
        CGSize s = accessoryView_->frame().size;
        accessoryView_->setFrame(
            CGRectMake(b.size.width - kMargin - s.width - shift - index, (b.size.height - s.height) / 2, s.width, s.height));
    }
    if (separator_) {
        // One device pixel in points, a third of a point at scale 3. The lower bound of 1 prevents
        // division by zero.
        CGFloat hair = 1 / std::max<CGFloat>(UIScreen::mainScreen()->scale(), 1);
        separator_->setFrame(CGRectMake(separatorInset_.left, b.size.height - hair,
                                        std::max<CGFloat>(b.size.width - separatorInset_.left - separatorInset_.right, 0), hair));
        bringSubviewToFront(separator_);
    }
    if (deleteButton_) {
        // Keeps the button's width as it was, since shift came from it; repeated layouts therefore
        // give the same result. It is raised after the separator so that it covers the line.
        deleteButton_->setFrame(CGRectMake(b.size.width - shift, 0, shift, b.size.height));
        bringSubviewToFront(deleteButton_);
    }
    // Must come after the content view has its new frame, because its bounds are the space being
    // divided.
    layoutStandardViews(contentView_->bounds());
}

void UITableViewCell::drawRect(CGRect) {
    // A custom accessory view replaces the painted indicator, whatever the type says.
    if (accessoryView_ || accessoryType_ == UITableViewCellAccessoryType::None) return;
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    CGFloat shift = deleteButton_ ? deleteButton_->frame().size.width : 0;
    // Right edge of the painted shape, using the same margin, swipe shift and index width that
    // layoutSubviews applies to an accessory view.
    CGFloat right = b.size.width - kMargin - shift - sectionIndexWidth_, midY = CGRectGetMidY(b);
    ctx->saveGState();
    ctx->setLineCap(kCGLineCapRound);
    ctx->setLineJoin(kCGLineJoinRound);
    switch (accessoryType_) {
        case UITableViewCellAccessoryType::DisclosureIndicator:
            ctx->setStrokeColor(UIColor::colorWithWhite(0.78f, 1)->CGColor());
            ctx->setLineWidth(2);
            ctx->beginPath();
            ctx->moveToPoint(right - 7, midY - 6.5f);
            ctx->addLineToPoint(right, midY);
            ctx->addLineToPoint(right - 7, midY + 6.5f);
            ctx->strokePath();
            break;
        case UITableViewCellAccessoryType::Checkmark:
            ctx->setStrokeColor(tintColor()->CGColor());
            ctx->setLineWidth(2);
            ctx->beginPath();
            ctx->moveToPoint(right - 14, midY);
            ctx->addLineToPoint(right - 9, midY + 5);
            ctx->addLineToPoint(right, midY - 6);
            ctx->strokePath();
            break;
        // DetailButton and DetailDisclosureButton share the circled "i", as None has already
        // returned.
        default: {
            ctx->setStrokeColor(tintColor()->CGColor());
            ctx->setLineWidth(1);
            // The circle has radius 11, so on its own it ends exactly at right. With a chevron it
            // ends at right - 20, leaving 13 points before the chevron starts at right - 7.
            CGFloat cx = accessoryType_ == UITableViewCellAccessoryType::DetailDisclosureButton ? right - 31 : right - 11;
            ctx->strokeEllipseInRect(CGRectMake(cx - 11, midY - 11, 22, 22));
            ctx->beginPath();
            ctx->moveToPoint(cx, midY - 2);
            ctx->addLineToPoint(cx, midY + 6);
            ctx->strokePath();
            ctx->setFillColor(tintColor()->CGColor());
            ctx->fillEllipseInRect(CGRectMake(cx - 1, midY - 6, 2, 2));
            if (accessoryType_ == UITableViewCellAccessoryType::DetailDisclosureButton) {
                ctx->setStrokeColor(UIColor::colorWithWhite(0.78f, 1)->CGColor());
                ctx->setLineWidth(2);
                ctx->beginPath();
                ctx->moveToPoint(right - 7, midY - 6.5f);
                ctx->addLineToPoint(right, midY);
                ctx->addLineToPoint(right - 7, midY + 6.5f);
                ctx->strokePath();
            }
            break;
        }
    }
    ctx->restoreGState();
}

CGSize UITableViewCell::sizeThatFits(CGSize size) const { return {size.width > 0 ? size.width : bounds().size.width, 44}; }

CGSize UITableViewCell::systemLayoutSizeFittingSize(CGSize target) const {
    // A handler for the fitting size takes precedence over the measuring below.
    if (hasFittingSizeHandler()) return UIView::systemLayoutSizeFittingSize(target);
    CGFloat width = target.width > 0 ? target.width : bounds().size.width;
    CGFloat contentWidth = std::max<CGFloat>(width - accessoryWidth() - sectionIndexWidth_, 0);
    bool standard = (textLabel_ && textLabel_->text()) || (detailTextLabel_ && detailTextLabel_->text());
    CGFloat h = 0;
    if (standard) {
        // Same x and w as in layoutStandardViews; if they differed, text could be measured at one
        // wrap width and shown at another.
        CGFloat x = kMargin + (imageView_ && imageView_->image() ? imageView_->image()->size().width + kMargin : 0);
        CGFloat w = std::max<CGFloat>(contentWidth - kMargin - x, 0);
        CGFloat th = textLabel_ ? textLabel_->sizeThatFits({w, 0}).height : 0;
        CGFloat dh = detailTextLabel_ ? detailTextLabel_->sizeThatFits({w, 0}).height : 0;
        // Standard cells are never lower than the platform's 44 points.
        h = std::max<CGFloat>(44, (style_ == UITableViewCellStyle::Subtitle ? th + dh : std::max(th, dh)) + 22);
        // The image gets no padding: a 60 high image raises a 44 high row to 60.
        if (imageView_ && imageView_->image()) h = std::max(h, imageView_->image()->size().height);
    } else if (!contentView_->subviews().empty()) {
        // Custom content is measured at the width left beside accessory and index, yet the size
        // returned carries the full row width.
        h = contentView_->systemLayoutSizeFittingSize({contentWidth, 0}).height;
    }
    // Covers a cell without content and content that measures to nothing.
    if (h <= 0) h = 44;
    return {width, h};
}

// ---- Header and footer views

UITableViewHeaderFooterView::UITableViewHeaderFooterView(std::string reuseIdentifier)
    : reuseIdentifier_(std::move(reuseIdentifier)) {
    // Starts without a size; layoutSubviews gives it the full bounds.
    contentView_ = std::make_shared<UIView>();
    addSubview(contentView_);
}

std::shared_ptr<UIView> UITableViewHeaderFooterView::contentView() { return contentView_; }

std::shared_ptr<UILabel> UITableViewHeaderFooterView::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<UILabel>();
        textLabel_->setFont(UIFont::boldSystemFontOfSize(14));
        textLabel_->setTextColor(UIColor::colorWithWhite(0.43f, 1));
        contentView_->addSubview(textLabel_);
    }
    return textLabel_;
}

void UITableViewHeaderFooterView::layoutSubviews() {
    UIView::layoutSubviews();
    contentView_->setFrame(bounds());
    // Insets the title by 15 on both sides, so a 320 wide header gives it 290; the lower bound
    // avoids a negative width.
    if (textLabel_) textLabel_->setFrame(CGRectMake(15, 0, std::max<CGFloat>(bounds().size.width - 30, 0), bounds().size.height));
}
