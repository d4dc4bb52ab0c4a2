/*
 * Lays a busy overlay or a short-lived message over a view as an ordinary subview. The host's
 * subview list is the only record of which overlay is shown: showAddedTo adds to it and hideFor
 * searches it, with hiding_ marking an overlay already on its way out. drawRect paints the box
 * while layoutSubviews places the spinner and label, and both test the label text to decide on
 * room for it, so their geometry has to change together. The message view is sized once in show
 * and removed by a delayed block on the main queue.
 */
#include "uikit/ProgressOverlay.h"

#include <algorithm>

#include "dispatch/DispatchQueue.h"
#include "graphics/CGPath.h"
#include "graphics/UIGraphics.h"
#include "uikit/CALayer.h"

namespace {
// Side of the box without a label, and its least width with one.
constexpr CGFloat kBox = 100;
}

ProgressOverlay::ProgressOverlay(CGRect frame) : UIView(frame) {
    setOpaque(false);
    setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    spinner_ = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyle::WhiteLarge);
    // A new indicator is stopped and hidden, so without this call the box would be empty.
    spinner_->startAnimating();
    addSubview(spinner_);
    label_ = std::make_shared<UILabel>();
    label_->setTextColor(UIColor::whiteColor());
    label_->setFont(UIFont::boldSystemFontOfSize(16));
    label_->setTextAlignment(NSTextAlignment::Center);
    addSubview(label_);
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::showAddedTo(const std::shared_ptr<UIView>& view, bool animated) {
    if (!view) return nullptr;
    auto overlay = std::make_shared<ProgressOverlay>(view->bounds());
    view->addSubview(overlay);
    if (animated) {
        // The starting value for the fade; it has to be set outside the animation block.
        overlay->setAlpha(0);
        UIView::animateWithDuration(0.3, [overlay] { overlay->setAlpha(1); });
    }
    return overlay;
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::overlayForView(const std::shared_ptr<UIView>& view) {
    if (!view) return nullptr;
    const auto& subs = view->subviews();
    // Goes from the last subview back, so the newest overlay wins. One that is fading out is still
    // a subview but is passed over, so a second hideFor reaches the overlay beneath it or returns
    // false.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (auto o = std::dynamic_pointer_cast<ProgressOverlay>(*it); o && !o->hiding_) return o;
    return nullptr;
}

bool ProgressOverlay::hideFor(const std::shared_ptr<UIView>& view, bool animated) {
    auto overlay = overlayForView(view);
    if (!overlay) return false;
    overlay->hide(animated);
    return true;
}

void ProgressOverlay::setLabelText(std::optional<std::string> text) {
    label_->setText(std::move(text));
    // The presence of text moves the spinner and shows or hides the label, so both need placing
    // again.
    setNeedsLayout();
}

void ProgressOverlay::hide(bool animated) {
    if (hiding_) return;
    // Set before the fade starts, so further calls do nothing, even one that asks for removal
    // without animation.
    hiding_ = true;
    auto self = std::dynamic_pointer_cast<ProgressOverlay>(weak_from_this().lock());
    // A fade needs a shared pointer to keep the overlay alive until its completion block removes
    // it; without one the overlay goes at once.
    if (!animated || !self) {
        removeFromSuperview();
        return;
    }
    UIView::animateWithDuration(0.3, [self] { self->setAlpha(0); }, [self](bool) { self->removeFromSuperview(); });
}

void ProgressOverlay::layoutSubviews() {
    UIView::layoutSubviews();
    CGRect b = bounds();
    bool labelled = label_->text() && !label_->text()->empty();
    // With text the spinner moves up 12 to make room. In bounds of 320 by 480 at the origin, cy is
    // 240 - 12 = 228 and the label runs from y 254 to 274, inside a box that drawRect paints from
    // 178 to 302.
    CGFloat cy = CGRectGetMidY(b) - (labelled ? 12 : 0);
    spinner_->setCenter({CGRectGetMidX(b), cy});
    label_->setHidden(!labelled);
    if (labelled) label_->setFrame(CGRectMake(b.origin.x + 10, cy + 26, b.size.width - 20, 20));
}

void ProgressOverlay::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = bounds();
    if (dims_) {
        ctx->setFillColor(UIColor::colorWithWhite(0, 0.5f)->CGColor());
        ctx->fillRect(b);
    }
    bool labelled = label_->text() && !label_->text()->empty();
    // The text width plus 40, held to the view's width less 40, but not below kBox. In a view 320
    // wide, text of 90 gives 130, text of 400 gives 280 and text of 30 gives 100. The lower limit
    // wins in a view narrower than 140.
    CGFloat w = labelled ? std::max(kBox, std::min(b.size.width - 40, label_->sizeThatFits(CGSizeZero).width + 40)) : kBox;
    CGFloat h = labelled ? kBox + 24 : kBox;
    CGPath box;
    box.addRoundedRect(CGRectMake(CGRectGetMidX(b) - w / 2, CGRectGetMidY(b) - h / 2, w, h), 10, 10);
    ctx->beginPath();
    ctx->addPath(box);
    ctx->setFillColor(UIColor::colorWithWhite(0, 0.8f)->CGColor());
    ctx->fillPath();
}

// ---- Transient message

TransientMessageView::TransientMessageView(std::string message) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    setBackgroundColor(UIColor::colorWithWhite(0, 0.8f));
    layer()->setCornerRadius(10);
    label_ = std::make_shared<UILabel>();
    label_->setText(std::move(message));
    label_->setNumberOfLines(0);
    label_->setTextColor(UIColor::whiteColor());
    label_->setFont(UIFont::systemFontOfSize(16));
    label_->setTextAlignment(NSTextAlignment::Center);
    addSubview(label_);
}

std::shared_ptr<TransientMessageView> TransientMessageView::show(const std::shared_ptr<UIView>& view, std::string message,
                                                                 double duration) {
    if (!view) return nullptr;
    auto m = std::make_shared<TransientMessageView>(std::move(message));
    CGRect b = view->bounds();
    // Four fifths of the view's width less the padding of 10 on each side: 320 gives 236. The
    // floor of 0 matters for views narrower than 25.
    CGFloat maxWidth = std::max<CGFloat>(b.size.width * 0.8f - 20, 0);
    CGSize text = m->label_->sizeThatFits({maxWidth, 0});
    // Adds back the same padding that layoutSubviews takes off with its inset of 10; the two must
    // agree or the text no longer fits.
    CGSize size{text.width + 20, text.height + 20};
    m->setFrame(CGRectMake(CGRectGetMidX(b) - size.width / 2, CGRectGetMaxY(b) - size.height - 20, size.width, size.height));
    m->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                           UIViewAutoresizingFlexibleTopMargin);
    view->addSubview(m);
    // Weak, so the pending block does not keep a message alive that has already been removed and
    // released.
    std::weak_ptr<TransientMessageView> weak = m;
    DispatchQueue::main()->after(duration, [weak] {
        if (auto self = weak.lock()) self->removeFromSuperview();
    });
    return m;
}

void TransientMessageView::layoutSubviews() {
    UIView::layoutSubviews();
    label_->setFrame(CGRectInset(bounds(), 10, 10));
}
