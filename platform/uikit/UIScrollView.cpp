/*
 * Scrolls by moving the origin of its own bounds: drags, wheel turns, zooms and inset changes
 * reach setBounds, which tells observers and the delegate of the new offset. Content size and
 * insets give the lowest and highest resting offsets, and clamped keeps a target between them. A
 * drag runs from its start offset through handlePan and settles when it ends; until then tracking_
 * holds off wheel turns and the correction for shrunken content. Zooming scales a view named by
 * the delegate and takes the content size from it.
 */
#include "uikit/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "uikit/UIRefreshControl.h"

namespace {
// One wrapper serves all scroll views; while it is empty the plain UIView behaviour runs.
UIScrollView::HierarchyWrapper& didMoveWrapper() {
    static UIScrollView::HierarchyWrapper w;
    return w;
}
UIScrollView::HierarchyWrapper& removeWrapper() {
    static UIScrollView::HierarchyWrapper w;
    return w;
}
}  // namespace

UIScrollView::UIScrollView() : UIScrollView(CGRectZero) {}
UIScrollView::UIScrollView(CGRect frame) : UIView(frame) { setClipsToBounds(true); }
UIScrollView::~UIScrollView() = default;

void UIScrollView::setContentSize(CGSize size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    setNeedsLayout();
    didChangeValueForKey("contentSize");
    // Content that shrank leaves no offset past its end, which would show nothing where it was; a finger
    // still dragging settles the offset itself when it lets go. An offset before the start (pulled down to
    // refresh) stays.
    if (tracking_) return;
    // With no insets and a view 400 high, content shrinking to 500 pulls an offset of 600 back to
    // 100.
    const CGPoint offset = contentOffset(), max = maximumContentOffset();
    if (offset.x > max.x || offset.y > max.y) setContentOffset({std::min(offset.x, max.x), std::min(offset.y, max.y)});
}

void UIScrollView::setContentInset(UIEdgeInsets insets) {
    if (insets == contentInset_) return;
    contentInset_ = insets;
    setNeedsLayout();
    didChangeValueForKey("contentInset");
}

std::shared_ptr<UIScrollView> UIScrollView::contentScrollView() {
    return std::dynamic_pointer_cast<UIScrollView>(weak_from_this().lock());
}

void UIScrollView::setBarInsets(UIEdgeInsets insets) {
    if (insets == barInsets_) return;
    const UIEdgeInsets old = barInsets_;
    barInsets_ = insets;
    // Taken before the insets change, because the resting offset moves with them and the
    // comparison would then fail.
    const CGPoint restingAt = minimumContentOffset();
    const bool atTop = contentOffset().y == restingAt.y, atStart = contentOffset().x == restingAt.x;
    // Only the difference is added, so insets set by others remain: with the bar going from 64 to
    // 44, a top inset of 84 becomes 64.
    auto moved = [&](UIEdgeInsets i) {
        i.top += insets.top - old.top;
        i.left += insets.left - old.left;
        i.bottom += insets.bottom - old.bottom;
        i.right += insets.right - old.right;
        return i;
    };
    setScrollIndicatorInsets(moved(scrollIndicatorInsets()));
    setContentInset(moved(contentInset()));
    CGPoint offset = contentOffset();
    // Content resting at its edge stays there under the resized bar; content scrolled elsewhere
    // keeps its offset.
    if (atTop) offset.y = minimumContentOffset().y;
    if (atStart) offset.x = minimumContentOffset().x;
    if (atTop || atStart) setContentOffset(offset);
}

CGPoint UIScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

CGPoint UIScrollView::maximumContentOffset() const {
    CGSize b = bounds().size;
    CGPoint min = minimumContentOffset();
    // Content shorter than the view makes the maximum equal the minimum, never less, which
    // std::clamp in clamped requires. Content 300 high in a view of 600 with a top inset of 64
    // gives -64 for both.
    return {std::max(min.x, contentSize_.width + contentInset_.right - b.width),
            std::max(min.y, contentSize_.height + contentInset_.bottom - b.height)};
}

CGPoint UIScrollView::clamped(CGPoint o) const {
    CGPoint min = minimumContentOffset(), max = maximumContentOffset();
    return {std::clamp(o.x, min.x, max.x), std::clamp(o.y, min.y, max.y)};
}

bool UIScrollView::scrollsHorizontally() const {
    // The bounce flag lets content that fits be dragged too.
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool UIScrollView::scrollsVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

void UIScrollView::setBounds(CGRect b) {
    CGPoint old = bounds().origin;
    UIView::setBounds(b);
    // A change of size alone is no scroll and reports nothing.
    if (bounds().origin == old) return;
    didChangeValueForKey("contentOffset");
    setNeedsLayout();
    contentOffsetDidChange();
    // The delegate comes last, after observers, the layout request and the subclass hook.
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void UIScrollView::setContentOffset(CGPoint offset) { setBounds({offset, bounds().size}); }

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
    // An immediate move sends no scrollViewDidEndScrollingAnimation.
    if (!animated || !UIView::areAnimationsEnabled()) return setContentOffset(offset);
    std::weak_ptr<UIScrollView> weak = std::dynamic_pointer_cast<UIScrollView>(weak_from_this().lock());
    UIView::animateWithDuration(0.3, [this, offset] { setContentOffset(offset); },
                                [weak](bool) {
                                    // The view may be gone when the animation ends; then the
                                    // delegate is not called.
                                    if (auto self = weak.lock())
                                        if (auto d = self->delegate()) d->scrollViewDidEndScrollingAnimation(*self);
                                });
}

void UIScrollView::scrollRectToVisible(CGRect rect, bool animated) {
    CGRect visible = bounds();
    CGPoint o = visible.origin;
    if (rect.origin.x < visible.origin.x) o.x = rect.origin.x;
    else if (CGRectGetMaxX(rect) > CGRectGetMaxX(visible)) o.x = std::min(rect.origin.x, CGRectGetMaxX(rect) - visible.size.width);
    if (rect.origin.y < visible.origin.y) o.y = rect.origin.y;
    else if (CGRectGetMaxY(rect) > CGRectGetMaxY(visible)) o.y = std::min(rect.origin.y, CGRectGetMaxY(rect) - visible.size.height);
    o = clamped(o);
    if (o != visible.origin) setContentOffset(o, animated);
}

std::shared_ptr<UIRefreshControl> UIScrollView::refreshControl() const {
    for (const auto& s : subviews())
        if (auto r = std::dynamic_pointer_cast<UIRefreshControl>(s)) return r;
    return nullptr;
}

// A wheel turn acts as a whole drag within one call, with the begin and end callbacks around the
// move. The answer is true only if there was somewhere to go.
bool UIScrollView::scrollByWheel(CGPoint delta) {
    if (!scrollEnabled_ || tracking_) return false;
    CGPoint move{scrollsHorizontally() ? delta.x : 0, scrollsVertically() ? delta.y : 0};
    if (move.x == 0 && move.y == 0) return false;
    CGPoint start = contentOffset();
    CGPoint target = clamped({start.x + move.x, start.y + move.y});
    if (pagingEnabled_) {
        // One page per turn: a small turn would otherwise always snap back.
        CGSize page = bounds().size;
        auto next = [](CGFloat offset, CGFloat step, CGFloat size) -> CGFloat {
            if (size <= 0 || step == 0) return offset;
            // With pages 320 wide, any forward turn at 640 leads to 960; the clamp afterwards
            // stops it at the last page.
            CGFloat index = std::round(offset / size) + (step > 0 ? 1 : -1);
            return index * size;
        };
        target = clamped({next(start.x, move.x, page.width), next(start.y, move.y, page.height)});
    }
    // At an edge the turn ends here, before any delegate call.
    if (target == start) return false;
    auto d = delegate();
    tracking_ = dragging_ = true;
    if (keyboardDismissMode_ != UIScrollViewKeyboardDismissMode::None) endEditing(true);
    if (d) d->scrollViewWillBeginDragging(*this);
    setContentOffset(target);
    if (d) d->scrollViewWillEndDragging(*this, CGPointZero, &target);
    tracking_ = dragging_ = false;
    // The delegate may have changed the target through the pointer, so it is clamped and applied
    // again.
    setContentOffset(clamped(target));
    if (d) d->scrollViewDidEndDragging(*this, false);
    return true;
}

// ---- Zooming

std::shared_ptr<UIView> UIScrollView::zoomingView() {
    auto d = delegate();
    return d ? d->viewForZoomingInScrollView(*this) : nullptr;
}

void UIScrollView::applyZoom(CGFloat scale) {
    auto view = zoomingView();
    // Kept even when the delegate names no view to scale.
    zoomScale_ = scale;
    if (!view) return;
    view->setTransform(CGAffineTransformMakeScale(scale, scale));
    // Bounds ignore the transform, so this is the unscaled size. For 200 × 100 at scale 2 the
    // content is 400 × 200 and the centre (200, 100), which keeps the top left corner at the
    // origin.
    CGSize s = view->bounds().size;
    CGSize scaled{s.width * scale, s.height * scale};
    view->setCenter({scaled.width / 2, scaled.height / 2});
    setContentSize(scaled);
}

void UIScrollView::setZoomScale(CGFloat scale, bool animated) {
    // The inner max lets the minimum win if the maximum is below it; std::clamp needs ordered
    // limits.
    scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    auto view = zoomingView();
    if (!view) {
        zoomScale_ = scale;
        return;
    }
    CGFloat old = zoomScale_ > 0 ? zoomScale_ : 1;
    CGRect b = bounds();
    // The middle of the view in unscaled content, kept in place by the zoom: 100 wide at offset 50
    // and scale 1, it is 100, and at scale 2 the offset becomes 150.
    CGPoint middle{(b.origin.x + b.size.width / 2) / old, (b.origin.y + b.size.height / 2) / old};
    auto apply = [this, scale, middle, b] {
        applyZoom(scale);
        // Clamped only after applyZoom, which sets the content size the limits come from.
        setContentOffset(clamped({middle.x * scale - b.size.width / 2, middle.y * scale - b.size.height / 2}));
    };
    if (animated) UIView::animateWithDuration(0.3, apply);
    else apply();
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

void UIScrollView::zoomToRect(CGRect rect, bool animated) {
    auto view = zoomingView();
    if (!view || rect.size.width <= 0 || rect.size.height <= 0) return;
    CGSize b = bounds().size;
    // The smaller ratio lets the whole rect fit: 100 × 100 in a view of 300 × 600 gives 3, before
    // the zoom limits apply.
    CGFloat scale = std::min(b.width / rect.size.width, b.height / rect.size.height);
    scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
    auto apply = [this, scale, rect, b] {
        applyZoom(scale);
        setContentOffset(clamped({CGRectGetMidX(rect) * scale - b.width / 2, CGRectGetMidY(rect) * scale - b.height / 2}));
    };
    if (animated) UIView::animateWithDuration(0.3, apply);
    else apply();
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

// ---- Gestures

void UIScrollView::didMoveToWindow() {
    UIView::didMoveToWindow();
    // Recognizers wait for a window because the constructor has no shared pointer to this object
    // yet.
    if (window()) ensureRecognizers();
}

void UIScrollView::ensureRecognizers() {
    panGestureRecognizer();
    if (minimumZoomScale_ != maximumZoomScale_) pinchGestureRecognizer();
}

std::shared_ptr<UIPanGestureRecognizer> UIScrollView::panGestureRecognizer() {
    // Made on first use and then kept. A scroll view without shared ownership gets null.
    if (!pan_) {
        auto self = std::dynamic_pointer_cast<UIScrollView>(weak_from_this().lock());
        if (!self) return nullptr;
        pan_ = std::make_shared<UIPanGestureRecognizer>();
        pan_->addTarget(self, &UIScrollView::handlePan);
        pan_->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(self));
        addGestureRecognizer(pan_);
    }
    return pan_;
}

std::shared_ptr<UIPinchGestureRecognizer> UIScrollView::pinchGestureRecognizer() {
    if (!pinch_) {
        auto self = std::dynamic_pointer_cast<UIScrollView>(weak_from_this().lock());
        if (!self) return nullptr;
        pinch_ = std::make_shared<UIPinchGestureRecognizer>();
        pinch_->addTarget(self, &UIScrollView::handlePinch);
        pinch_->setDelegate(std::static_pointer_cast<UIGestureRecognizerDelegate>(self));
        addGestureRecognizer(pinch_);
    }
    return pinch_;
}

bool UIScrollView::gestureRecognizerShouldBegin(UIGestureRecognizer& r) {
    if (&r == pan_.get()) {
        if (!scrollEnabled_) return false;
        CGPoint t = pan_->translationInView(this);
        // The pan begins only if its main direction can scroll; equal movement counts as vertical.
        bool sideways = std::fabs(t.x) > std::fabs(t.y);
        if (sideways && !scrollsHorizontally()) return false;
        if (!sideways && !scrollsVertically()) return false;
        return true;
    }
    if (&r == pinch_.get()) return minimumZoomScale_ != maximumZoomScale_ && zoomingView() != nullptr;
    return UIView::gestureRecognizerShouldBegin(r);
}

bool UIScrollView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& a,
                                                                                       UIGestureRecognizer& b) {
    // Dragging and pinching of the scroll view go together.
    auto mine = [this](UIGestureRecognizer& r) { return &r == pan_.get() || &r == pinch_.get(); };
    return mine(a) && mine(b);
}

void UIScrollView::handlePan(UIPanGestureRecognizer& pan) {
    using S = UIGestureRecognizerState;
    auto d = delegate();
    switch (pan.state()) {
        case S::Began:
            tracking_ = dragging_ = true;
            // The content follows the finger from here on, without the distance it took to begin.
            pan.setTranslation(CGPointZero, this);
            dragStartOffset_ = contentOffset();
            if (keyboardDismissMode_ != UIScrollViewKeyboardDismissMode::None) endEditing(true);
            if (d) d->scrollViewWillBeginDragging(*this);
            [[fallthrough]];
        case S::Changed: {
            // During a pinch with two fingers down, handlePinch sets the offset, and both would
            // pull against each other.
            if (zooming_ && pan.numberOfTouches() > 1) return;
            CGPoint t = pan.translationInView(this);
            CGPoint target{scrollsHorizontally() ? dragStartOffset_.x - t.x : dragStartOffset_.x,
                           scrollsVertically() ? dragStartOffset_.y - t.y : dragStartOffset_.y};
            if (!bounces_) {
                target = clamped(target);
            } else {
                // Past the edges the content follows the finger at half the pace.
                CGPoint c = clamped(target);
                // With the top at 0, a finger asking for -100 gets -50, so from rest a refresh
                // takes a pull of more than 120 points.
                target = {c.x + (target.x - c.x) / 2, c.y + (target.y - c.y) / 2};
            }
            setContentOffset(target);
            break;
        }
        case S::Ended:
        case S::Cancelled: {
            // Done before the target is computed: beginRefreshing raises the top inset, so the
            // content then settles with the refresh control in view.
            if (auto rc = refreshControl();
                rc && rc->isEnabled() && !rc->isRefreshing() &&
                contentOffset().y < minimumContentOffset().y - UIRefreshControl::kHeight) {
                rc->beginRefreshing();
                rc->sendActionsForControlEvents(UIControlEventValueChanged);
            }
            CGPoint velocity = pan.velocityInView(this);
            // The offset runs against the finger: moving up increases it.
            velocity = {-velocity.x, -velocity.y};
            CGPoint target = clamped(contentOffset());
            if (pagingEnabled_) {
                CGSize page = bounds().size;
                auto snap = [](CGFloat start, CGFloat now, CGFloat size) -> CGFloat {
                    if (size <= 0) return now;
                    CGFloat startPage = std::round(start / size);
                    CGFloat moved = now - startPage * size;
                    // Measured from the page where the drag began, and by one page at most. For
                    // pages of 300 starting at 300, ending at 380 returns to 300 while 400 goes on
                    // to 600.
                    if (moved > size * 0.3f) startPage += 1;
                    else if (moved < -size * 0.3f) startPage -= 1;
                    return startPage * size;
                };
                target = clamped({snap(dragStartOffset_.x, contentOffset().x, page.width),
                                  snap(dragStartOffset_.y, contentOffset().y, page.height)});
            }
            if (d) d->scrollViewWillEndDragging(*this, velocity, &target);
            tracking_ = dragging_ = false;
            // The delegate may have written any target, so it is clamped once more.
            setContentOffset(clamped(target));
            if (d) d->scrollViewDidEndDragging(*this, false);
            break;
        }
        default: break;
    }
}

void UIScrollView::handlePinch(UIPinchGestureRecognizer& pinch) {
    using S = UIGestureRecognizerState;
    auto view = zoomingView();
    if (!view) return;
    auto d = delegate();
    switch (pinch.state()) {
        case S::Began:
            zooming_ = true;
            // The recognizer's scale counts from the start of the pinch, so it multiplies the zoom
            // of that moment rather than the latest one.
            pinchStartZoom_ = zoomScale_;
            // Stored in the zoomed view's own coordinates, which the changing transform leaves
            // alone.
            pinchContentPoint_ = view->convertPointFromView(pinch.locationInView(this), this);
            if (d) d->scrollViewWillBeginZooming(*this, view.get());
            [[fallthrough]];
        case S::Changed: {
            CGFloat s = std::clamp(pinchStartZoom_ * pinch.scale(), minimumZoomScale_,
                                   std::max(minimumZoomScale_, maximumZoomScale_));
            applyZoom(s);
            // The content point under the fingers stays under them.
            CGPoint here = pinch.locationInView(this);
            CGPoint now = view->convertPointToView(pinchContentPoint_, this);
            CGPoint o = contentOffset();
            // If scaling moved the point to 260 while the fingers are at 200, the offset grows by
            // 60. At the edges the clamp wins and the point may slip.
            setContentOffset(clamped({o.x + now.x - here.x, o.y + now.y - here.y}));
            if (d) d->scrollViewDidZoom(*this);
            break;
        }
        case S::Ended:
        case S::Cancelled:
            zooming_ = false;
            if (d) d->scrollViewDidEndZooming(*this, view.get(), zoomScale_);
            break;
        default: break;
    }
}

// ---- Hierarchy wrappers

void UIScrollView::wrapDidMoveToSuperview(HierarchyWrapper wrapper) { didMoveWrapper() = std::move(wrapper); }
void UIScrollView::wrapRemoveFromSuperview(HierarchyWrapper wrapper) { removeWrapper() = std::move(wrapper); }

void UIScrollView::didMoveToSuperview() {
    // The wrapper receives the plain behaviour as a function and decides when to run it.
    if (auto& w = didMoveWrapper()) w(*this, [this] { UIView::didMoveToSuperview(); });
    else UIView::didMoveToSuperview();
}

void UIScrollView::removeFromSuperview() {
    // The superview may hold the last reference, so this one keeps the view alive until the call
    // returns.
    auto keep = weak_from_this().lock();
    if (auto& w = removeWrapper()) w(*this, [this] { UIView::removeFromSuperview(); });
    else UIView::removeFromSuperview();
}
