/*
 * Draws and lays out a navigation bar from a list of items, where the last item supplies the title
 * and side buttons and the one before it the back button. Setters only store values and mark the
 * content dirty; the views are torn down and built anew on the next layout, or when an accessor
 * asks for one. The layout then measures both sides from their edges inwards, picks a back title
 * that leaves the title centred if it can, and sets the frames. It also records a touch area for
 * each button, which hitTest uses for touches that land on the bare bar. Backdrop, tint layer and
 * shadow are separate views that stay for the bar's whole life and are restyled in place.
 */
#include "uikit/UINavigationBar.h"

#include <cairo.h>

#include <algorithm>

#include "graphics/UIBezierPath.h"
#include "graphics/UIFont.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UIButton.h"
#include "uikit/UIImageView.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIKitLocalization.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIVisualEffectView.h"

namespace {
constexpr CGFloat kEdgeMargin = 8;
constexpr CGFloat kItemSpacing = 8;
// The least a bar button takes touches over, across and down, as on the phone platform.
constexpr CGFloat kMinTouchSize = 44;

// The back button's chevron when no back-button image is set: a stroke in the given colour.
std::shared_ptr<UIImage> chevronImage(const std::shared_ptr<UIColor>& color) {
    // The stroke is 3 wide, so its end points keep 1.5 from the top and bottom of the 21-high
    // canvas.
    UIGraphicsBeginImageContextWithOptions({13, 21}, false, 0);
    auto path = std::make_shared<UIBezierPath>();
    path->moveToPoint({11, 1.5f});
    path->addLineToPoint({2, 10.5f});
    path->addLineToPoint({11, 19.5f});
    path->lineWidth = 3;
    color->setStroke();
    path->stroke();
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// A bar item's image as the bar shows it: its shape in the item's tint (its own colours are not used).
std::shared_ptr<UIImage> tintedImage(const UIImage& image, const UIColor& color) {
    // An image without area gives null, so no empty drawing context is opened for it.
    CGSize size = image.size();
    if (size.width <= 0 || size.height <= 0) return nullptr;
    UIGraphicsBeginImageContextWithOptions(size, false, image.scale());
    image.drawInRect(CGRectMake(0, 0, size.width, size.height));
    if (auto ctx = UIGraphicsGetCurrentContext()) {
        // The colour kept where the image is drawn, as much as it is drawn there.
        cairo_t* cr = ctx->cairoContext();
        // The IN operator replaces each pixel with the fill colour times the alpha already there:
        // a pixel covered by half ends as the opaque tint at half alpha, and an empty one stays
        // empty. Save and restore keep the operator from leaking into later drawing on this
        // context.
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_IN);
        ctx->setFillColor(color.CGColor());
        ctx->fillRect(CGRectMake(0, 0, size.width, size.height));
        cairo_restore(cr);
    }
    auto tinted = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return tinted;
}

// The back button draws its background image at the image's own height, centred: a back image is made
// resizable along its width only, and stretched or tiled to the button's height it would repeat.
class BackButton final : public UIButton {
public:
    BackButton() : UIButton(UIButtonType::System) {}
    // An image 30 high in a button 44 high is drawn 7 below the top at its full 30. An image
    // taller than the button is limited to the button's height.
    CGRect backgroundRectForBounds(CGRect bounds) const override {
        auto image = currentBackgroundImage();
        if (!image) return bounds;
        CGFloat height = std::min(image->size().height, bounds.size.height);
        return CGRectMake(bounds.origin.x, bounds.origin.y + (bounds.size.height - height) / 2, bounds.size.width, height);
    }
};

// A view of one side of the bar, or a fixed space's width between views.
struct SideEntry {
    // Null marks the entry as a space; layoutSide then reads the width alone.
    std::shared_ptr<UIView> view;
    CGFloat space = 0;
};

// One side laid out from the bar's edge inwards, in distances from that edge: where each view stands and
// where it takes touches, and where the side's room ends (the title stays beyond it).
struct Side {
    struct View {
        std::shared_ptr<UIView> view;
        CGFloat start, end, touchStart, touchEnd;
    };
    std::vector<View> views;
    CGFloat inner = kEdgeMargin;
};

// The first view stands at the margin, which no negative space takes away, and takes touches from the very
// edge over at least a touch target's width. A view narrower than a touch target gets room on either side, so
// that the touch areas of neighbours do not overlap; the room left between two views is shared evenly.
Side layoutSide(const std::vector<SideEntry>& entries) {
    Side side;
    CGFloat space = 0;
    CGFloat innerReach = 0;  // how far the last view's touches reach beyond it, inwards
    for (const auto& entry : entries) {
        if (!entry.view) {
            // Spaces in a row add up and count towards the next view, or towards the side's end if
            // no view follows.
            space += entry.space;
            continue;
        }
        const CGFloat width = entry.view->bounds().size.width;
        const CGFloat reach = std::max<CGFloat>(0, (kMinTouchSize - width) / 2);
        if (side.views.empty()) {
            const CGFloat start = kEdgeMargin + std::max<CGFloat>(space, 0);
            side.views.push_back({entry.view, start, start + width, 0, 0});
            // The margin already counts towards the touch target. A view 20 wide ends at 28, so it
            // must reach 16 inwards to make 44, more than the 12 that centring would give.
            innerReach = std::max(reach, kMinTouchSize - (start + width));
        } else {
            auto& previous = side.views.back();
            const CGFloat needed = innerReach + reach;
            // The gap is not allowed below what both touch areas need, so a negative space can
            // close up the normal spacing but cannot make neighbours overlap.
            const CGFloat gap = std::max(kItemSpacing + space, needed);
            previous.touchEnd = previous.end + innerReach + (gap - needed) / 2;
            const CGFloat start = previous.end + gap;
            // The touch start is the previous view's touch end, which leaves no dead strip between
            // them. The end stays 0 until the next view, or the code after the loop, fills it in.
            side.views.push_back({entry.view, start, start + width, previous.touchEnd, 0});
            innerReach = reach;
        }
        space = 0;
    }
    // A space after the last view moves the title away from it.
    if (side.views.empty()) {
        side.inner = kEdgeMargin + std::max<CGFloat>(space, 0);
    } else {
        auto& last = side.views.back();
        last.touchEnd = last.end + innerReach;
        side.inner = std::max(last.end + kItemSpacing + space, last.touchEnd);
    }
    return side;
}
}  // namespace

// One object shared by all bars, made on the first call. A bar reads it while it is constructed,
// so changing it later leaves existing bars as they are.
UINavigationBarAppearance& UINavigationBar::appearance() {
    static UINavigationBarAppearance proxy;
    return proxy;
}

UINavigationBar::UINavigationBar() : UIView(CGRectMake(0, 0, 320, kHeight)) { commonInit(); }
UINavigationBar::UINavigationBar(CGRect frame) : UIView(frame) { commonInit(); }
UINavigationBar::~UINavigationBar() = default;

// The order of the subviews matters: blur at the bottom, then the colour or image, then the
// shadow. Titles and buttons are added later and so lie above all three.
void UINavigationBar::commonInit() {
    const auto& a = appearance();
    barTintColor_ = a.barTintColor;
    if (a.tintColor) UIView::setTintColor(a.tintColor);
    titleTextAttributes_ = a.titleTextAttributes;
    backgroundImages_ = a.backgroundImages;
    shadowImage_ = a.shadowImage;
    // An optional holding false still counts as set, so the proxy can turn translucency off. When
    // it is unset, the member's own default stays.
    if (a.translucent) translucent_ = *a.translucent;
    if (a.barStyle) barStyle_ = *a.barStyle;

    // A translucent bar blurs what lies beneath it before its colour goes over it.
    blur_ = std::make_shared<UIVisualEffectView>(nullptr);
    blur_->setUserInteractionEnabled(false);
    addSubview(blur_);
    background_ = std::make_shared<UIImageView>();
    background_->setUserInteractionEnabled(false);
    addSubview(background_);
    shadow_ = std::make_shared<UIImageView>();
    shadow_->setUserInteractionEnabled(false);
    addSubview(shadow_);
    // Must come last, since it uses the three views made above.
    updateBackground();
}

void UINavigationBar::setBarStyle(UIBarStyle style) {
    barStyle_ = style;
    updateBackground();
    // The default title colour depends on the style, so the title has to be rebuilt as well as the
    // background.
    contentChanged();
}

void UINavigationBar::setTranslucent(bool translucent) {
    translucent_ = translucent;
    updateBackground();
}

void UINavigationBar::setBarTintColor(std::shared_ptr<UIColor> color) {
    barTintColor_ = std::move(color);
    updateBackground();
}

void UINavigationBar::setTitleTextAttributes(std::optional<NSAttributes> attributes) {
    titleTextAttributes_ = std::move(attributes);
    contentChanged();
}

void UINavigationBar::setBackgroundImage(std::shared_ptr<UIImage> image, UIBarPosition position, UIBarMetrics metrics) {
    // Null removes the entry instead of storing it, so that a lookup for this position falls back
    // to the image set for any position.
    if (image) backgroundImages_[{position, metrics}] = std::move(image);
    else backgroundImages_.erase({position, metrics});
    updateBackground();
}

std::shared_ptr<UIImage> UINavigationBar::backgroundImageForBarPosition(UIBarPosition position, UIBarMetrics metrics) const {
    auto it = backgroundImages_.find({position, metrics});
    if (it != backgroundImages_.end()) return it->second;
    if (position == UIBarPosition::Any) return nullptr;
    it = backgroundImages_.find({UIBarPosition::Any, metrics});
    return it == backgroundImages_.end() ? nullptr : it->second;
}

void UINavigationBar::setShadowImage(std::shared_ptr<UIImage> image) {
    shadowImage_ = std::move(image);
    updateBackground();
    // The shadow's height comes from the image, so its frame has to be worked out again.
    setNeedsLayout();
}

void UINavigationBar::updateBackground() {
    auto image = backgroundImageForBarPosition(UIBarPosition::TopAttached, UIBarMetrics::Default);
    // Set even when null, which clears an image shown before.
    background_->setImage(image);
    blur_->setEffect(UIBlurEffect::effectWithStyle(barStyle_ == UIBarStyle::Black ? UIBlurEffectStyle::Dark
                                                                                  : UIBlurEffectStyle::ExtraLight));
    // The blur is of use only under a see-through colour, so an image or an opaque bar hides it.
    blur_->setHidden(image || !translucent_);
    if (image) {
        // Without this the bar colour would show through the clear parts of the image.
        background_->setBackgroundColor(nullptr);
    } else {
        std::shared_ptr<UIColor> color = barTintColor_;
        if (!color) color = barStyle_ == UIBarStyle::Black ? UIColor::colorWithWhite(0.1f, 1) : UIColor::colorWithWhite(0.97f, 1);
        // A translucent bar lets a little of what lies beneath show through.
        background_->setBackgroundColor(translucent_ ? color->colorWithAlphaComponent(0.96f) : color);
    }
    if (shadowImage_) {
        shadow_->setImage(shadowImage_);
        shadow_->setBackgroundColor(nullptr);
    } else {
        shadow_->setImage(nullptr);
        shadow_->setBackgroundColor(UIColor::colorWithWhite(0, 0.3f));
    }
}

// ---- Items

void UINavigationBar::setItems(std::vector<std::shared_ptr<UINavigationItem>> items, bool) {
    // Nulls are dropped here and refused in pushNavigationItem, because the rebuild uses the top
    // and back items without checking for gaps in the list.
    std::erase(items, nullptr);
    items_ = std::move(items);
    contentChanged();
}

void UINavigationBar::pushNavigationItem(const std::shared_ptr<UINavigationItem>& item, bool) {
    if (!item) return;
    items_.push_back(item);
    contentChanged();
}

// Unlike the navigation controller's pop, this may take the last item too; the next rebuild then
// leaves the bar with no title or buttons.
std::shared_ptr<UINavigationItem> UINavigationBar::popNavigationItemAnimated(bool) {
    if (items_.empty()) return nullptr;
    auto top = items_.back();
    items_.pop_back();
    contentChanged();
    return top;
}

std::shared_ptr<UINavigationItem> UINavigationBar::topItem() const { return items_.empty() ? nullptr : items_.back(); }

std::shared_ptr<UINavigationItem> UINavigationBar::backItem() const {
    return items_.size() < 2 ? nullptr : items_[items_.size() - 2];
}

// Several changes in a row cost one rebuild, because nothing is built until the next layout or
// accessor call.
void UINavigationBar::contentChanged() {
    dirty_ = true;
    setNeedsLayout();
}

// The tint is baked into button images, the chevron and title colours when they are made, so a new
// tint needs new buttons.
void UINavigationBar::tintColorDidChange() { contentChanged(); }

// ---- Views

void UINavigationBar::styleButton(UIButton& button, const UIBarButtonItem& item) {
    auto normal = item.titleTextAttributesForState(UIControlStateNormal);
    auto font = zdAttribute<UIFont>(normal, NSFontAttributeName);
    if (!font)
        font = item.style() == UIBarButtonItemStyle::Done ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17);
    button.titleLabel()->setFont(font);
    auto color = zdAttribute<UIColor>(normal, NSForegroundColorAttributeName);
    if (!color) color = item.tintColor();
    if (!color) color = tintColor();
    button.setTitleColor(color, UIControlStateNormal);
    button.setTitleColor(color->colorWithAlphaComponent(0.2f), UIControlStateHighlighted);
    auto disabled = zdAttribute<UIColor>(item.titleTextAttributesForState(UIControlStateDisabled),
                                       NSForegroundColorAttributeName);
    button.setTitleColor(disabled ? disabled : color->colorWithAlphaComponent(0.35f), UIControlStateDisabled);
    button.setTintColor(color);
}

// Returns null for a space, the item's own view if it has one, and otherwise a new button. The
// caller adds the view to the bar and the layout places it, so only the size set here counts.
std::shared_ptr<UIView> UINavigationBar::makeItemView(const std::shared_ptr<UIBarButtonItem>& item) {
    if (item->isSpace()) return nullptr;
    if (auto custom = item->customView()) {
        // A custom view that already has a size keeps it.
        if (custom->bounds().size == CGSizeZero) custom->sizeToFit();
        return custom;
    }
    auto button = UIButton::buttonWithType(UIButtonType::System);
    if (auto title = item->displayTitle()) button->setTitle(*title, UIControlStateNormal);
    if (auto bg = item->backgroundImageForState(UIControlStateNormal, UIBarMetrics::Default))
        button->setBackgroundImage(bg, UIControlStateNormal);
    styleButton(*button, *item);
    if (auto image = item->image()) {
        // An image takes the item's tint, else the bar's; the title's colour is the title's alone.
        auto color = item->tintColor() ? item->tintColor() : tintColor();
        button->setImage(color ? tintedImage(*image, *color) : image, UIControlStateNormal);
    }
    button->setEnabled(item->isEnabled());
    // Held weakly, so the button does not keep its item alive; a touch after the item is gone does
    // nothing.
    std::weak_ptr<UIBarButtonItem> weakItem = item;
    button->addHandler(UIControlEventTouchUpInside, [weakItem](UIControl&) {
        if (auto i = weakItem.lock()) i->sendAction();
    });
    // Title, font and images must be set before this, as they decide the fitted size.
    button->sizeToFit();
    CGSize size = button->bounds().size;
    // A positive item width replaces the fitted one. The height is held between 30 and the bar's
    // 44: a fitted 20 becomes 30, a fitted 60 becomes 44.
    if (item->width() > 0) size.width = item->width();
    size.height = std::min<CGFloat>(std::max<CGFloat>(size.height, 30), kHeight);
    button->setFrame(CGRectMake(0, 0, size.width, size.height));
    return button;
}

// Takes down the old views and makes new ones for the top item. Positions are left to
// layoutSubviews, so after a rebuild from an accessor the frames are not final yet.
void UINavigationBar::rebuildIfNeeded() {
    if (!dirty_) return;
    // Cleared before the work, so that a change reported during the rebuild marks the bar dirty
    // again and is not lost.
    dirty_ = false;
    if (titleView_) titleView_->removeFromSuperview();
    if (backButton_) backButton_->removeFromSuperview();
    for (auto* list : {&left_, &right_})
        for (auto& p : *list) {
            // A custom view may have been moved to another parent since, and an item may have been
            // given another view. Both are left alone unless they still belong to this bar.
            if (p.view && p.view->superviewPointer() == this) p.view->removeFromSuperview();
            if (p.item && p.item->view() == p.view) p.item->setView(nullptr);
        }
    titleView_.reset();
    backButton_.reset();
    left_.clear();
    right_.clear();
    // These entries hold the old views alive and refer to their old places; the layout fills the
    // list again.
    touchAreas_.clear();

    auto top = topItem();
    if (!top) return;
    // Weak, because items can outlive the bar. If no shared_ptr owns the bar this is empty and the
    // handlers do nothing.
    std::weak_ptr<UINavigationBar> weakSelf = std::dynamic_pointer_cast<UINavigationBar>(weak_from_this().lock());
    auto onChange = [weakSelf] {
        if (auto s = weakSelf.lock()) s->contentChanged();
    };
    top->setChangeHandler(onChange);

    // Title.
    if (top->titleView()) {
        titleView_ = top->titleView();
        if (titleView_->bounds().size == CGSizeZero) titleView_->sizeToFit();
    } else {
        auto label = std::make_shared<UILabel>();
        auto font = zdAttribute<UIFont>(titleTextAttributes_, NSFontAttributeName);
        label->setFont(font ? font : UIFont::boldSystemFontOfSize(17));
        auto color = zdAttribute<UIColor>(titleTextAttributes_, NSForegroundColorAttributeName);
        if (!color) color = barStyle_ == UIBarStyle::Black ? UIColor::whiteColor() : UIColor::blackColor();
        label->setTextColor(color);
        label->setTextAlignment(NSTextAlignment::Center);
        label->setText(top->title());
        titleView_ = label;
    }
    addSubview(titleView_);

    // Back button.
    auto back = backItem();
    // Left items of the top item take the back button's place unless that item asks for both.
    bool showBack = back && !top->hidesBackButton() &&
                    (top->leftBarButtonItems().empty() || top->leftItemsSupplementBackButton());
    if (showBack) {
        // The back button shows data of the item below, so changes to that item have to reach the
        // bar as well.
        back->setChangeHandler(onChange);
        auto backBarItem = back->backBarButtonItem();
        if (backBarItem) backBarItem->setChangeHandler(onChange);
        // Without a back bar item a temporary one stands in, so that styleButton and the image
        // lookup work the same way in both cases.
        auto styleItem = backBarItem ? backBarItem : std::make_shared<UIBarButtonItem>(back->title(), UIBarButtonItemStyle::Plain);
        // The back bar item's title wins, then the title of the item below, then the localized
        // word. The last is used only when there is no title at all; an empty title is kept and
        // shows the arrow alone.
        backTitle_ = backBarItem && backBarItem->title() ? *backBarItem->title()
                                                         : back->title().value_or(UIKitLocalization::text("Back"));
        std::shared_ptr<UIButton> button = std::make_shared<BackButton>();
        button->setTitle(backTitle_, UIControlStateNormal);
        styleButton(*button, *styleItem);
        if (auto image = styleItem->backButtonBackgroundImageForState(UIControlStateNormal, UIBarMetrics::Default)) {
            button->setBackgroundImage(image, UIControlStateNormal);
            // The arrow sits at the image's start; the title follows it.
            UIEdgeInsets insets = image->capInsets();
            // For an image 30 wide with a left cap of 20 the title starts at 32: the larger of the
            // two, plus 2.
            button->setContentEdgeInsets({0, std::max<CGFloat>(insets.left, image->size().width) + 2, 0, 4});
        } else {
            // Reads the colour that styleButton has set, so it must come after that call.
            button->setImage(chevronImage(button->titleColorForState(UIControlStateNormal)), UIControlStateNormal);
            // Equal and opposite insets move the title 6 away from the chevron without narrowing
            // it; the content inset below adds the same 6 at the end to make room.
            button->setTitleEdgeInsets({0, 6, 0, -6});
            button->setContentEdgeInsets({0, 0, 0, 6});
        }
        std::weak_ptr<UINavigationBar> weak = weakSelf;
        button->addHandler(UIControlEventTouchUpInside, [weak](UIControl&) {
            auto s = weak.lock();
            if (!s) return;
            if (s->backAction_) {
                // A copy is called, so the function stays alive even if the action replaces the
                // bar's back action while it runs.
                auto action = s->backAction_;
                action();
            } else {
                s->popNavigationItemAnimated(true);
            }
        });
        backButton_ = button;
        // Forced, because the button already has this title and an unforced call would return
        // before sizing it.
        setBackButtonTitle(backTitle_, true);
        addSubview(button);
    }

    // Spaces are kept with a null view, since the layout needs their widths and their place in the
    // order.
    auto place = [&](const std::vector<std::shared_ptr<UIBarButtonItem>>& items, std::vector<Placed>& out) {
        for (const auto& item : items) {
            item->setChangeHandler(onChange);
            auto view = makeItemView(item);
            if (view) {
                addSubview(view);
                item->setView(view);
            }
            out.push_back({item, view});
        }
    };
    place(top->leftBarButtonItems(), left_);
    place(top->rightBarButtonItems(), right_);
}

// Sizes the button but resets its origin to zero; layoutSubviews must place it afterwards.
void UINavigationBar::setBackButtonTitle(const std::string& title, bool force) {
    if (!backButton_ || (!force && backButton_->titleForState(UIControlStateNormal) == title)) return;
    backButton_->setTitle(title, UIControlStateNormal);
    backButton_->sizeToFit();
    CGSize size = backButton_->bounds().size;
    backButton_->setFrame(CGRectMake(0, 0, size.width, std::min<CGFloat>(std::max<CGFloat>(size.height, 30), kHeight)));
}

void UINavigationBar::layoutSubviews() {
    UIView::layoutSubviews();
    // Must come first, since everything below measures the views it makes.
    rebuildIfNeeded();
    CGRect b = bounds();
    // The background reaches up under the status bar when the bar sits below it.
    CGFloat extension = std::max<CGFloat>(0, frame().origin.y);
    // For a bar at y 20 and 44 high, the background starts at -20 and is 64 high.
    background_->setFrame(CGRectMake(0, -extension, b.size.width, b.size.height + extension));
    blur_->setFrame(background_->frame());
    CGFloat shadowHeight = 0.5f;
    if (shadowImage_) shadowHeight = shadowImage_->size().height;
    // Hangs just below the bar's bounds, so clipping the bar to its bounds would cut it off. A
    // shadow image with no height hides the line.
    shadow_->setFrame(CGRectMake(0, b.size.height, b.size.width, shadowHeight));
    shadow_->setHidden(shadowHeight <= 0);

    // Each side from its edge inwards: the back button first, then the left items; the right items.
    auto entries = [](const std::vector<Placed>& placed, const std::shared_ptr<UIView>& first) {
        std::vector<SideEntry> out;
        if (first) out.push_back({first, 0});
        for (const auto& p : placed) {
            if (p.view) out.push_back({p.view, 0});
            else if (p.item->systemItem() == UIBarButtonSystemItem::FixedSpace) out.push_back({nullptr, p.item->width()});
        }
        return out;
    };
    // The right side does not depend on the back title, so it is laid out once, before the titles
    // are tried.
    const Side right = layoutSide(entries(right_, nullptr));
    const CGFloat rightEdge = b.size.width - right.inner;
    CGSize titleSize;
    if (titleView_) {
        titleSize = titleView_->bounds().size;
        // A label is measured afresh, since its bounds are empty at first and may later hold a
        // width cut by an earlier layout.
        if (dynamic_cast<UILabel*>(titleView_.get())) titleSize = titleView_->sizeThatFits({b.size.width, b.size.height});
    }
    // The title stays in the middle of the bar: a back title that leaves it no room there gives way to the
    // short one, and then to the arrow alone.
    const CGFloat middle = b.size.width / 2;
    // In a bar 320 wide whose left side ends at 100 and right side begins at 312, the nearer side
    // is 60 from the middle, so a title up to 120 wide fits.
    auto fitsInMiddle = [&] {
        const CGFloat leftEdge = layoutSide(entries(left_, backButton_)).inner;
        return titleSize.width <= 2 * std::min(middle - leftEdge, rightEdge - middle);
    };
    if (backButton_) {
        // Each layout starts again from the full title, so a bar that grows wider gets it back. If
        // none fits, the last one tried stays. With no title to make room for, the full one is the
        // sole candidate.
        std::vector<std::string> titles{backTitle_};
        if (titleSize.width > 0) {
            if (auto shortTitle = UIKitLocalization::text("Back"); shortTitle != backTitle_) titles.push_back(shortTitle);
            if (!backTitle_.empty()) titles.emplace_back();
        }
        for (const auto& title : titles) {
            setBackButtonTitle(title);
            if (fitsInMiddle()) break;
        }
    }
    // Laid out again, because the loop above may have changed the back button's width.
    const Side left = layoutSide(entries(left_, backButton_));

    touchAreas_.clear();
    auto centreY = [&](CGFloat h) { return (b.size.height - h) / 2; };
    for (const auto& p : left.views) {
        CGSize s = p.view->bounds().size;
        p.view->setFrame(CGRectMake(p.start, centreY(s.height), s.width, s.height));
        touchAreas_.push_back({p.view, CGRectMake(p.touchStart, 0, p.touchEnd - p.touchStart, b.size.height)});
    }
    // Distances from the right edge are mirrored: in a bar 320 wide, a view at 8 to 38 with
    // touches from 0 to 45 gets x 282 and a touch area from 275 to 320.
    for (const auto& p : right.views) {
        CGSize s = p.view->bounds().size;
        p.view->setFrame(CGRectMake(b.size.width - p.end, centreY(s.height), s.width, s.height));
        touchAreas_.push_back({p.view, CGRectMake(b.size.width - p.touchEnd, 0, p.touchEnd - p.touchStart, b.size.height)});
    }
    const CGFloat leftEdge = left.inner;
    if (titleView_) {
        CGSize s = titleSize;
        // With sides ending at 200 and 312, a title 100 wide in a bar 320 wide would be centred at
        // 110 but is moved to 200. The inner max below keeps the upper limit from falling under
        // the lower one, which std::clamp requires.
        CGFloat room = std::max<CGFloat>(0, rightEdge - leftEdge);
        s.width = std::min(s.width, room);
        s.height = std::min(s.height, b.size.height);
        // In the middle; moved aside (and cut) only when the items leave no room there.
        CGFloat tx = std::clamp((b.size.width - s.width) / 2, leftEdge, std::max(leftEdge, rightEdge - s.width));
        titleView_->setFrame(CGRectMake(tx, centreY(s.height), s.width, s.height));
    }
}

std::shared_ptr<UIView> UINavigationBar::hitTest(CGPoint point, const UIEvent* event) {
    // Null, for a point the bar does not take, also leaves at the check below.
    auto hit = UIView::hitTest(point, event);
    // A view of the bar that takes touches (a button, a title view) keeps them where it stands.
    if (hit.get() != this) return hit;
    for (const auto& t : touchAreas_) {
        // Areas date from the last layout, so a view that has since left the bar is skipped.
        if (!CGRectContainsPoint(t.area, point) || t.view->superviewPointer() != this) continue;
        // The button's nearest point answers for the touch.
        const CGRect f = t.view->frame();
        // A rectangle does not contain its far edges, hence the 0.5: for a button from 8 to 38, a
        // touch at 42 is tested at 37.5. The max keeps the range valid for a frame smaller than
        // that.
        const CGPoint nearest = CGPointMake(std::clamp(point.x, CGRectGetMinX(f), std::max(CGRectGetMinX(f), CGRectGetMaxX(f) - 0.5f)),
                                            std::clamp(point.y, CGRectGetMinY(f), std::max(CGRectGetMinY(f), CGRectGetMaxY(f) - 0.5f)));
        // A view that declines the touch lets the search go on, and in the end the bar itself is
        // the answer.
        if (auto target = t.view->hitTest(t.view->convertPointFromView(nearest, this), event)) return target;
    }
    return hit;
}

CGSize UINavigationBar::sizeThatFits(CGSize size) const { return {size.width, kHeight}; }

// A rebuild makes a new button, so a pointer kept from an earlier call may no longer be the one
// shown.
std::shared_ptr<UIButton> UINavigationBar::backButton() {
    rebuildIfNeeded();
    return backButton_;
}

std::shared_ptr<UIView> UINavigationBar::titleDisplayView() {
    rebuildIfNeeded();
    return titleView_;
}

// Compares by identity. Null means that the item is a space or is not among the top item's
// buttons.
std::shared_ptr<UIView> UINavigationBar::viewForBarButtonItem(const UIBarButtonItem& item) {
    rebuildIfNeeded();
    for (auto* list : {&left_, &right_})
        for (auto& p : *list)
            if (p.item.get() == &item) return p.view;
    return nullptr;
}
