/*
 * Keeps a tree of views and does their geometry, coordinate conversion, hit testing, layout and
 * constraint ownership. A view owns its subviews, while the pointer up to the superview is plain
 * and is cleared when either side goes. Position is stored as centre, bounds and transform, and
 * the frame is worked out from them. The geometry setters record the old value for a running
 * animation, store the new one, note a display change and then tell the observers, so observers
 * see the finished state. Layout is marked with a flag and carried out later by a walk down the
 * tree.
 */
#include "uikit/UIView.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <functional>
#include <optional>
#include <sstream>
#include <typeinfo>

#include "foundation/NSException.h"
#include "uikit/CALayer.h"
#include "uikit/NSLayoutConstraint.h"
#include "graphics/NSValue.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIWindow.h"

namespace {
// One flag for all views. Whoever sets it puts the former value back afterwards, so nested calls
// do not disturb each other.
bool& forcingEndEditing() {
    static bool forcing = false;
    return forcing;
}

// No colour becomes an empty value, so an animation can start from or lead to none.
Value colorValue(const std::shared_ptr<UIColor>& c) { return c ? Value(c) : Value(); }
}  // namespace

std::shared_ptr<UIColor> UIViewDefaultTintColor() {
    static auto& blue = *new auto(UIColor::colorWithRed(0, 122.0f / 255, 1, 1));  // never freed: other threads may use it during exit
    return blue;
}

UIView::UIView() { commonInit(CGRectZero); }
UIView::UIView(CGRect frame) { commonInit(frame); }

// Standardizing turns negative sizes round: a frame at x 50 with width -20 becomes x 30 with width
// 20, and the centre is at 40. The layer points back to the view without owning it.
void UIView::commonInit(CGRect frame) {
    layer_ = std::make_shared<CALayer>();
    layer_->view_ = this;
    CGRect f = CGRectStandardize(frame);
    boundsSize_ = f.size;
    center_ = CGPointMake(f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2);
}

// Subviews, constraints, recognisers and the layer may be held elsewhere and outlive the view, so
// their pointers back to it are cleared.
UIView::~UIView() {
    for (auto& s : subviews_) s->superview_ = nullptr;
    for (auto& c : constraints_) c->owner_ = nullptr;
    for (auto& r : recognizers_) r->detachFromView(this);
    if (layer_) layer_->view_ = nullptr;
}

// ---- Geometry

CGRect UIView::frame() const {
    if (CGAffineTransformIsIdentity(transform_))
        return CGRectMake(center_.x - boundsSize_.width / 2, center_.y - boundsSize_.height / 2, boundsSize_.width,
                          boundsSize_.height);
    // The bounds are laid about the origin, transformed and moved to the centre, which gives the
    // box around the result: a view of 100 by 40 under a quarter turn has a frame of 40 by 100.
    CGRect r = CGRectApplyAffineTransform(
        CGRectMake(-boundsSize_.width / 2, -boundsSize_.height / 2, boundsSize_.width, boundsSize_.height), transform_);
    return CGRectOffset(r, center_.x, center_.y);
}

void UIView::setFrame(CGRect frame) {
    frame = CGRectStandardize(frame);
    CGRect oldFrame = this->frame();
    CGSize oldSize = boundsSize_;
    CGPoint oldCenter = center_;
    CGPoint newCenter{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    // Under a transform the frame is only a surrounding box, from which the size cannot be read
    // back; the view then keeps its size and moves its centre.
    CGSize newSize = CGAffineTransformIsIdentity(transform_) ? frame.size : boundsSize_;
    // Has to run before the fields are stored, as bounds() must still give the old value.
    if (zdRecordingAnimation()) {
        if (newCenter != oldCenter)
            noteAnimatableChange("position", Value(NSValue::valueWithCGPoint(oldCenter)),
                                 Value(NSValue::valueWithCGPoint(newCenter)));
        if (newSize != oldSize)
            noteAnimatableChange("bounds", Value(NSValue::valueWithCGRect(bounds())),
                                 Value(NSValue::valueWithCGRect({boundsOrigin_, newSize})));
    }
    center_ = newCenter;
    boundsSize_ = newSize;
    // Both fields are stored by now, so the subviews are resized against the finished geometry.
    if (oldSize != newSize) boundsSizeDidChange(oldSize);
    if (oldSize != newSize || oldCenter != newCenter) UIDisplayChanges::noteChange();
    if (oldCenter != newCenter) didChangeValueForKey("center");
    if (oldSize != newSize) didChangeValueForKey("bounds");
    if (this->frame() != oldFrame) didChangeValueForKey("frame");
}

// The centre stays, so a change of size grows the frame on both sides: from width 100 to 120 about
// centre 50, the frame's x goes from 0 to -10. A change of origin alone shifts what is shown and
// resizes no subviews.
void UIView::setBounds(CGRect bounds) {
    // Negative sizes become zero here, while setFrame turns them round.
    CGSize size{std::max<CGFloat>(bounds.size.width, 0), std::max<CGFloat>(bounds.size.height, 0)};
    CGRect old = this->bounds();
    CGRect oldFrame = frame();
    if (old.origin == bounds.origin && old.size == size) return;
    if (zdRecordingAnimation())
        noteAnimatableChange("bounds", Value(NSValue::valueWithCGRect(old)),
                             Value(NSValue::valueWithCGRect({bounds.origin, size})));
    boundsOrigin_ = bounds.origin;
    boundsSize_ = size;
    UIDisplayChanges::noteChange();
    if (old.size != size) boundsSizeDidChange(old.size);
    didChangeValueForKey("bounds");
    if (frame() != oldFrame) didChangeValueForKey("frame");
}

// Sets the size itself even under a transform, where setFrame would keep it. Changing both at once
// means one resizing of the subviews and one frame notice.
void UIView::setBoundsSizeAndCenter(CGSize size, CGPoint center) {
    CGRect oldFrame = frame();
    CGSize oldSize = boundsSize_;
    CGPoint oldCenter = center_;
    if (oldSize == size && oldCenter == center) return;
    if (zdRecordingAnimation()) {
        if (center != oldCenter)
            noteAnimatableChange("position", Value(NSValue::valueWithCGPoint(oldCenter)),
                                 Value(NSValue::valueWithCGPoint(center)));
        if (size != oldSize)
            noteAnimatableChange("bounds", Value(NSValue::valueWithCGRect(bounds())),
                                 Value(NSValue::valueWithCGRect({boundsOrigin_, size})));
    }
    boundsSize_ = size;
    center_ = center;
    UIDisplayChanges::noteChange();
    if (oldSize != size) boundsSizeDidChange(oldSize);
    if (oldCenter != center) didChangeValueForKey("center");
    if (oldSize != size) didChangeValueForKey("bounds");
    if (frame() != oldFrame) didChangeValueForKey("frame");
}

void UIView::setCenter(CGPoint center) {
    if (center == center_) return;
    if (zdRecordingAnimation())
        noteAnimatableChange("position", Value(NSValue::valueWithCGPoint(center_)),
                             Value(NSValue::valueWithCGPoint(center)));
    center_ = center;
    UIDisplayChanges::noteChange();
    didChangeValueForKey("center");
    // Needs no comparison: a new centre shifts the frame whatever the transform is.
    didChangeValueForKey("frame");
}

void UIView::setTransform(CGAffineTransform transform) {
    if (transform == transform_) return;
    if (zdRecordingAnimation())
        noteAnimatableChange("transform", Value(NSValue::valueWithCGAffineTransform(transform_)),
                             Value(NSValue::valueWithCGAffineTransform(transform)));
    // Read before the transform is stored. The bounds stay as they are, so the subviews need no
    // resizing or layout.
    CGRect oldFrame = frame();
    transform_ = transform;
    UIDisplayChanges::noteChange();
    if (frame() != oldFrame) didChangeValueForKey("frame");
}

// Expects the new size to be stored already. Autoresizing is done at once, while layout is only
// marked and may place the subviews differently later.
void UIView::boundsSizeDidChange(CGSize oldSize) {
    if (autoresizesSubviews_) resizeSubviewsWithOldSize(oldSize);
    setNeedsLayout();
}

void UIView::resizeSubviewsWithOldSize(CGSize oldSize) {
    // Copy: a subview's frame change may run code that changes the subviews.
    auto subviews = subviews_;
    for (auto& s : subviews) s->autoresize(oldSize, boundsSize_);
}

namespace {
// One axis of the platform's autoresizing: the change is shared among the flexible parts (margin before,
// size, margin after) in proportion to their current lengths, or equally when those are all zero.
void resizeAxis(CGFloat& origin, CGFloat& length, CGFloat oldSuper, CGFloat newSuper, bool flexBefore, bool flexSize,
                bool flexAfter) {
    CGFloat delta = newSuper - oldSuper;
    // With no flexible part the view keeps its origin and length, and so its distance from the
    // leading edge.
    if (delta == 0 || (!flexBefore && !flexSize && !flexAfter)) return;
    CGFloat before = origin, after = oldSuper - origin - length;
    // Fixed parts carry no weight. Take origin 20, length 60 and 20 after, in a superview growing
    // from 100 to 150, with both margins flexible: the total is 40, each margin gains 25, and the
    // view stands at 45 with length 60.
    CGFloat total = (flexBefore ? before : 0) + (flexSize ? length : 0) + (flexAfter ? after : 0);
    int count = int(flexBefore) + int(flexSize) + int(flexAfter);
    auto share = [&](bool flex, CGFloat part) -> CGFloat {
        if (!flex) return 0;
        if (total > 0) return delta * part / total;
        // Also reached when the total is negative, as with a view that sticks out beyond its
        // superview.
        return delta / count;
    };
    CGFloat dBefore = share(flexBefore, before);
    CGFloat dSize = share(flexSize, length);
    origin += dBefore;
    // The length stops at zero when the superview shrinks by more than the view can give. The
    // margin after needs no storing, as it follows from the other two.
    length = std::max<CGFloat>(0, length + dSize);
}
}  // namespace

void UIView::autoresize(CGSize oldSuper, CGSize newSuper) {
    UIViewAutoresizing m = autoresizingMask_;
    if (m == UIViewAutoresizingNone) return;
    CGRect f = frame();
    resizeAxis(f.origin.x, f.size.width, oldSuper.width, newSuper.width, m & UIViewAutoresizingFlexibleLeftMargin,
               m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
    resizeAxis(f.origin.y, f.size.height, oldSuper.height, newSuper.height, m & UIViewAutoresizingFlexibleTopMargin,
               m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
    // Going through setFrame lets a changed size travel on to this view's own subviews.
    setFrame(f);
}

// ---- Look

std::shared_ptr<UIView> UIView::viewWithTag(NSInteger tag) const {
    // The view itself comes first, then each subview's whole branch in order, and the first match
    // wins. The casts turn the shared base pointer back into a view; a view that no shared pointer
    // owns gives null.
    if (tag_ == tag) return std::const_pointer_cast<UIView>(std::dynamic_pointer_cast<const UIView>(weak_from_this().lock()));
    for (const auto& s : subviews_)
        if (auto found = s->viewWithTag(tag)) return found;
    return nullptr;
}

// Values out of range are clamped before the comparison, so setting 1.5 on an opaque view changes
// nothing.
void UIView::setAlpha(CGFloat alpha) {
    alpha = std::clamp<CGFloat>(alpha, 0, 1);
    if (alpha == alpha_) return;
    if (zdRecordingAnimation()) noteAnimatableChange("opacity", Value(double(alpha_)), Value(double(alpha)));
    alpha_ = alpha;
    UIDisplayChanges::noteChange();
}

void UIView::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    UIDisplayChanges::noteChange();
    if (hidden) {
        // A hidden view cannot keep the focus.
        if (auto r = currentFirstResponder()) {
            auto* v = dynamic_cast<UIView*>(r.get());
            // The view counts as its own descendant, so it gives up the focus itself as well. A
            // responder that is not a view is left alone.
            if (v && v->isDescendantOfView(this)) r->resignFirstResponder();
        }
    }
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color) {
    // Recorded first, because the next line moves the new colour away.
    if (zdRecordingAnimation()) noteAnimatableChange("backgroundColor", colorValue(backgroundColor_), colorValue(color));
    backgroundColor_ = std::move(color);
    UIDisplayChanges::noteChange();
}

bool UIView::clipsToBounds() const { return layer_->masksToBounds(); }
void UIView::setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }

// The nearest colour set on the way up wins, and the default applies when no view in the chain has
// one.
std::shared_ptr<UIColor> UIView::tintColor() const {
    for (const UIView* v = this; v; v = v->superview_)
        if (v->tintColor_) return v->tintColor_;
    return UIViewDefaultTintColor();
}

void UIView::setTintColor(std::shared_ptr<UIColor> color) {
    tintColor_ = std::move(color);
    UIDisplayChanges::noteChange();
    notifyTintChange();
}

// Stops at subviews with a tint of their own, since neither they nor what lies below them inherits
// the change.
void UIView::notifyTintChange() {
    tintColorDidChange();
    for (auto& s : subviews_)
        if (!s->tintColor_) s->notifyTintChange();
}

// ---- Hierarchy

std::shared_ptr<UIView> UIView::superview() const {
    // Gives null as well when the superview is not owned by a shared pointer; inner code therefore
    // follows superview_ itself.
    if (!superview_) return nullptr;
    return std::dynamic_pointer_cast<UIView>(superview_->weak_from_this().lock());
}

// Climbs to the root and answers only if that is a window, so a tree not yet in a window gives
// null. A window gives itself.
std::shared_ptr<UIWindow> UIView::window() const {
    const UIView* v = this;
    while (v->superview_) v = v->superview_;
    auto* w = dynamic_cast<const UIWindow*>(v);
    if (!w) return nullptr;
    return std::const_pointer_cast<UIWindow>(std::dynamic_pointer_cast<const UIWindow>(w->weak_from_this().lock()));
}

bool UIView::isDescendantOfView(const UIView* view) const {
    if (!view) return false;
    for (const UIView* v = this; v; v = v->superview_)
        if (v == view) return true;
    return false;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) { insertSubviewAt(view, subviews_.size()); }

void UIView::insertSubview(const std::shared_ptr<UIView>& view, std::size_t index) { insertSubviewAt(view, index); }

// If the sibling is not a subview here, the view goes on top.
void UIView::insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    if (it == subviews_.end()) return addSubview(view);
    insertSubviewAt(view, static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling) {
    auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
    if (it == subviews_.end()) return addSubview(view);
    insertSubviewAt(view, static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void UIView::insertSubviewAt(const std::shared_ptr<UIView>& view, std::size_t index) {
    if (!view || view.get() == this) return;
    // Guards against a cycle, which would make the walks up and down the tree endless.
    if (isDescendantOfView(view.get()))
        NSException::raise(NSInvalidArgumentException, "a view cannot become a subview of its own subview");
    auto keep = view;
    if (view->superview_ == this) {
        // Already here: only the position changes.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t from = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // The index was meant for the list before the removal. In a list of three, moving the
        // first view to index 2 becomes index 1, which puts it just below the third.
        if (index > from) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
        UIDisplayChanges::noteChange();
        // The parent and window are the same, so no move callbacks are sent and no layout is asked
        // for.
        return;
    }
    // Both windows are looked up before the tree changes, as the old one cannot be found
    // afterwards.
    UIWindow* oldWindow = view->window().get();
    UIWindow* newWindow = window().get();
    // The "will" callbacks run while the view still hangs in its old place, so they can look at
    // the old superview and window.
    view->willMoveToSuperview(this);
    if (oldWindow != newWindow) view->propagateWillMoveToWindow(newWindow);
    if (view->superview_) {
        view->superview_->willRemoveSubview(view.get());
        view->detachFromSuperview();
    }
    // Clamped after the detaching, since callbacks may have changed the list; too large an index
    // means on top.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = this;
    // Comes after superview_ is set, so that window() gives the new window inside the callbacks.
    if (oldWindow != newWindow) view->propagateDidMoveToWindow();
    view->didMoveToSuperview();
    didAddSubview(view.get());
    // The inherited tint may differ in the new place; a view with its own tint is not affected.
    if (!view->tintColor_) view->notifyTintChange();
    setNeedsLayout();
}

// Changes only the links and marks the old superview for layout. The callbacks around the move are
// left to the callers.
void UIView::detachFromSuperview() {
    if (!superview_) return;
    auto& list = superview_->subviews_;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& s) { return s.get() == this; });
    UIView* old = superview_;
    superview_ = nullptr;
    std::shared_ptr<UIView> keep;
    if (it != list.end()) {
        keep = *it;  // released at the end of this call, after the list no longer refers to it
        list.erase(it);
    }
    old->setNeedsLayout();
}

void UIView::removeFromSuperview() {
    if (!superview_) return;
    // The superview's list may hold the last reference; this one keeps the view alive until the
    // final callback is done.
    auto keep = weak_from_this().lock();
    // Must be read before detaching, after which the view no longer leads to its window.
    UIWindow* oldWindow = window().get();
    superview_->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    if (oldWindow) propagateWillMoveToWindow(nullptr);
    detachFromSuperview();
    if (oldWindow) propagateDidMoveToWindow();
    didMoveToSuperview();
}

void UIView::propagateWillMoveToWindow(UIWindow* w) {
    willMoveToWindow(w);
    // Runs over a copy, because a callback may add or remove subviews.
    for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) s->propagateWillMoveToWindow(w);
}

void UIView::propagateDidMoveToWindow() {
    // A view that leaves its window gives up the focus.
    if (!window() && isFirstResponder()) {
        // Code that runs during the resigning can ask isForcingEndEditing() and learn that it is
        // not a request to be refused.
        bool old = forcingEndEditing();
        forcingEndEditing() = true;
        resignFirstResponder();
        forcingEndEditing() = old;
    }
    didMoveToWindow();
    // Holds the view while its subviews' callbacks run, which might drop it.
    auto keep = weak_from_this().lock();
    for (auto& s : std::vector<std::shared_ptr<UIView>>(subviews_)) s->propagateDidMoveToWindow();
    // The owner hears of the move after the whole branch has been told.
    if (auto owner = viewDelegate_.lock()) owner->ownedViewDidMoveToWindow(*this);
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    // The last subview is the front one. Rotating keeps the order of the others: bringing the
    // second of four forward gives first, third, fourth, second.
    std::rotate(it, it + 1, subviews_.end());
    UIDisplayChanges::noteChange();
}

void UIView::sendSubviewToBack(const std::shared_ptr<UIView>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    std::rotate(subviews_.begin(), it, it + 1);
    UIDisplayChanges::noteChange();
}

void UIView::exchangeSubviewAtIndex(std::size_t a, std::size_t b) {
    if (a >= subviews_.size() || b >= subviews_.size()) return;
    std::swap(subviews_[a], subviews_[b]);
    UIDisplayChanges::noteChange();
}

// ---- Conversion

CGAffineTransform UIView::transformToSuperview() const {
    // p_super = center + T (p - boundsMid)
    CGPoint mid{boundsOrigin_.x + boundsSize_.width / 2, boundsOrigin_.y + boundsSize_.height / 2};
    // Without a transform this is a plain shift. With centre (60, 40), size 100 by 40 and bounds
    // origin (0, 0) it is (10, 20), the frame's origin; with the bounds origin at y 30 it becomes
    // (10, -10), which is how scrolling moves the content.
    if (CGAffineTransformIsIdentity(transform_))
        return CGAffineTransformMakeTranslation(center_.x - mid.x, center_.y - mid.y);
    // Concatenation applies its first argument first: the middle of the bounds goes to the origin,
    // is transformed there and then moved to the centre. In another order the view would not turn
    // about its middle.
    CGAffineTransform t = CGAffineTransformMakeTranslation(-mid.x, -mid.y);
    t = CGAffineTransformConcat(t, transform_);
    return CGAffineTransformConcat(t, CGAffineTransformMakeTranslation(center_.x, center_.y));
}

// Steps are joined from the inside out. The root's own placement is not included; rootToScreen
// adds it when two trees are involved.
CGAffineTransform UIView::transformToRoot(const UIView** root) const {
    CGAffineTransform t = CGAffineTransformIdentity;
    const UIView* v = this;
    while (v->superview_) {
        t = CGAffineTransformConcat(t, v->transformToSuperview());
        v = v->superview_;
    }
    if (root) *root = v;
    return t;
}

namespace {
// Windows are placed on the screen by their frames; other roots share one space.
CGAffineTransform rootToScreen(const UIView* root) {
    if (dynamic_cast<const UIWindow*>(root)) {
        CGRect f = root->frame();
        return CGAffineTransformMakeTranslation(f.origin.x - root->bounds().origin.x,
                                                f.origin.y - root->bounds().origin.y);
    }
    return CGAffineTransformIdentity;
}
}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
    const UIView* root = nullptr;
    CGPoint p = CGPointApplyAffineTransform(point, transformToRoot(&root));
    // A null view means the coordinates of this view's root, which is the window for a view in
    // one.
    if (!view) return p;
    const UIView* otherRoot = nullptr;
    CGAffineTransform other = view->transformToRoot(&otherRoot);
    // Views in one tree meet at their common root; those in different trees meet on the screen.
    if (root != otherRoot) {
        p = CGPointApplyAffineTransform(p, rootToScreen(root));
        p = CGPointApplyAffineTransform(p, CGAffineTransformInvert(rootToScreen(otherRoot)));
    }
    return CGPointApplyAffineTransform(p, CGAffineTransformInvert(other));
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
    if (view) return view->convertPointToView(point, this);
    // Here the point is given in the root's coordinates, which is how touches ask for their place
    // in a view.
    const UIView* root = nullptr;
    CGAffineTransform t = transformToRoot(&root);
    return CGPointApplyAffineTransform(point, CGAffineTransformInvert(t));
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
    if (CGRectIsNull(rect)) return rect;
    const UIView* root = nullptr;
    // The whole way is joined into one transform before the rectangle is touched. Converting step
    // by step would take a surrounding box each time, so a turn and its opposite would leave the
    // rectangle larger than it was.
    CGAffineTransform t = transformToRoot(&root);
    if (view) {
        const UIView* otherRoot = nullptr;
        CGAffineTransform other = view->transformToRoot(&otherRoot);
        if (root != otherRoot) {
            t = CGAffineTransformConcat(t, rootToScreen(root));
            t = CGAffineTransformConcat(t, CGAffineTransformInvert(rootToScreen(otherRoot)));
        }
        t = CGAffineTransformConcat(t, CGAffineTransformInvert(other));
    }
    return CGRectApplyAffineTransform(rect, t);
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
    if (CGRectIsNull(rect)) return rect;
    if (view) return view->convertRectToView(rect, this);
    const UIView* root = nullptr;
    CGAffineTransform t = transformToRoot(&root);
    return CGRectApplyAffineTransform(rect, CGAffineTransformInvert(t));
}

// ---- Hit testing

std::shared_ptr<UIView> UIView::hitTest(CGPoint point, const UIEvent* event) {
    if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01f) return nullptr;
    // A point outside ends the search for the whole branch, so parts of subviews that stick out of
    // this view get no touches by default.
    if (!pointInside(point, event)) return nullptr;
    auto subviews = subviews_;
    // From back to front of the list, so the view drawn on top is asked first. The copy guards the
    // walk against overrides that change the subviews.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        const auto& s = *it;
        CGPoint p = CGPointApplyAffineTransform(point, CGAffineTransformInvert(s->transformToSuperview()));
        if (auto hit = s->hitTest(p, event)) return hit;
    }
    // No subview took the point, so it belongs to this view.
    return std::dynamic_pointer_cast<UIView>(weak_from_this().lock());
}

bool UIView::pointInside(CGPoint point, const UIEvent*) const { return CGRectContainsPoint(bounds(), point); }

// ---- Sizing and layout

CGSize UIView::sizeThatFits(CGSize) const { return boundsSize_; }

void UIView::sizeToFit() {
    CGSize s = sizeThatFits(boundsSize_);
    CGRect f = frame();
    // Keeps the frame's origin, so the view grows to the right and down and its centre moves.
    setFrame(CGRectMake(f.origin.x, f.origin.y, s.width, s.height));
}

CGSize UIView::intrinsicContentSize() const { return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric}; }

void UIView::invalidateIntrinsicContentSize() {
    setNeedsLayout();
    // The superview may have placed this view by its intrinsic size, so it has to lay out again
    // too.
    if (superview_) superview_->setNeedsLayout();
}

void UIView::setNeedsLayout() {
    needsLayout_ = true;
    UIDisplayChanges::noteChange();
}

void UIView::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the work, so that a request made during layout is kept for the next pass.
        needsLayout_ = false;
        auto owner = viewDelegate_.lock();
        if (owner) owner->ownedViewWillLayoutSubviews(*this);
        layoutSubviews();
        if (owner) owner->ownedViewDidLayoutSubviews(*this);
    }
    // Copy: layout may change the subviews.
    auto subviews = subviews_;
    // Goes on even when this view needed no layout, since a mark does not travel upwards and a
    // deeper view may carry one. Subviews taken out by an earlier layout are skipped.
    for (auto& s : subviews)
        if (s->superview_ == this) s->layoutIfNeeded();
}

void UIView::layoutSubviews() { zdApplyConstraintsToSubviews(*this); }

void UIView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
    if (!c) return;
    if (c->owner_ == this) return;
    // A constraint has one owner at a time, so it leaves the former one first.
    if (c->owner_) c->owner_->removeConstraint(c);
    c->owner_ = this;
    constraints_.push_back(c);
    c->requestLayout();
    setNeedsLayout();
}

void UIView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
    for (auto& c : cs) addConstraint(c);
}

void UIView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& c) {
    auto it = std::find(constraints_.begin(), constraints_.end(), c);
    if (it == constraints_.end()) return;
    // The argument may refer to the very entry being erased, so the rest works with its own
    // reference.
    auto keep = *it;
    constraints_.erase(it);
    keep->owner_ = nullptr;
    keep->requestLayout();
    setNeedsLayout();
}

void UIView::removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& cs) {
    for (auto& c : cs) removeConstraint(c);
}

// The first match in the order added wins; null if there is none.
std::shared_ptr<NSLayoutConstraint> UIView::constraintWithIdentifier(std::string_view identifier) const {
    for (const auto& c : constraints_)
        if (c->identifier() == identifier) return c;
    return nullptr;
}

CGSize UIView::systemLayoutSizeFittingSize(CGSize target) const {
    // A handler, when set, replaces the whole calculation below.
    if (fittingSizeHandler_) return fittingSizeHandler_(*this, target);
    std::optional<CGFloat> w, h;
    for (const auto& c : constraints_) {
        // Only fixed sizes of the view itself count: an equality with no second item, found among
        // its own constraints. The first one for each side wins.
        if (c->firstItem().get() != this || c->secondItem() || c->relation() != NSLayoutRelation::Equal) continue;
        if (c->firstAttribute() == NSLayoutAttribute::Width && !w) w = c->constant();
        if (c->firstAttribute() == NSLayoutAttribute::Height && !h) h = c->constant();
    }
    CGSize intrinsic = intrinsicContentSize();
    // In order: a fixed width, a usable target width, the intrinsic width, the present width. A
    // target of 0 or of the expanded size counts as no wish. The target's height is not used.
    CGFloat width = w                                                            ? *w
                    : target.width > 0 && target.width < UILayoutFittingExpandedSize.width ? target.width
                    : intrinsic.width != UIViewNoIntrinsicMetric                 ? intrinsic.width
                                                                                 : boundsSize_.width;
    if (!h) {
        if (intrinsic.height != UIViewNoIntrinsicMetric) {
            h = intrinsic.height;
        } else {
            CGFloat bottom = 0;
            bool any = false;
            for (const auto& s : subviews_) {
                if (s->isHidden()) continue;
                CGRect f = s->frame();
                // Measured at the width its autoresizing would give it at the fitting width.
                if (autoresizesSubviews_ && width != boundsSize_.width) {
                    UIViewAutoresizing m = s->autoresizingMask();
                    // A subview at x 10, 300 wide with flexible width, in a view going from 320 to
                    // 200, is measured at 180. Only the local copy of the frame changes.
                    resizeAxis(f.origin.x, f.size.width, boundsSize_.width, width, m & UIViewAutoresizingFlexibleLeftMargin,
                               m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
                }
                CGSize fit = s->systemLayoutSizeFittingSize({f.size.width, 0});
                // The lowest visible subview decides: one at y 20 needing a height of 30 with a
                // gap of 10 below asks for 60. Subtracting the bounds origin keeps scrolling out
                // of the result.
                bottom = std::max(bottom, f.origin.y - boundsOrigin_.y + fit.height + zdBottomGap(*this, *s));
                any = true;
            }
            // With no visible subviews there is nothing to measure, so the present height stands.
            h = any ? bottom : boundsSize_.height;
        }
    }
    return {width, *h};
}

// ---- Drawing, editing, gestures

void UIView::drawRect(CGRect) {}

bool UIView::isForcingEndEditing() { return forcingEndEditing(); }

bool UIView::endEditing(bool force) {
    auto r = currentFirstResponder();
    auto* v = dynamic_cast<UIView*>(r.get());
    // Nothing inside this view has the focus, so there is nothing to end and the answer is yes.
    if (!v || !v->isDescendantOfView(this)) return true;
    bool old = forcingEndEditing();
    forcingEndEditing() = force;
    // The flag covers just this call. The result is false when the responder declines to give up
    // the focus.
    bool resigned = r->resignFirstResponder();
    forcingEndEditing() = old;
    return resigned;
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    if (recognizer->view().get() == this) return;
    // A recogniser serves one view at a time, so it leaves the former one before joining this one.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
    recognizers_.push_back(recognizer);
    recognizer->attachToView(this);
}

void UIView::removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) return;
    // The list may hold the last reference, and the recogniser is still needed for the detaching.
    auto keep = *it;
    recognizers_.erase(it);
    keep->detachFromView(this);
}

bool UIView::gestureRecognizerShouldBegin(UIGestureRecognizer&) { return true; }

std::shared_ptr<UIResponder> UIView::nextResponder() const {
    // The owner, if there is one, stands between the view and its superview in the chain, so it
    // gets unhandled events first.
    if (auto c = viewDelegate_.lock()) return c;
    return superview();
}

// Focus needs a window, in line with a view resigning when it leaves its window.
bool UIView::canTakeFocusNow() const { return window() != nullptr; }

// ---- Description

std::string UIView::description() const {
    std::ostringstream out;
    // Asks for the type of the object itself, so a subclass appears under its own name.
    std::string name = typeid(*this).name();
    // Type names come mangled ("6UIView"): drop the leading length.
    std::size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    out << "<" << name.substr(i) << " frame = " << NSStringFromCGRect(frame());
    if (tag_) out << "; tag = " << tag_;
    if (hidden_) out << "; hidden";
    if (alpha_ < 1) out << "; alpha = " << alpha_;
    if (boundsOrigin_ != CGPointZero) out << "; bounds origin = " << NSStringFromCGPoint(boundsOrigin_);
    out << ">";
    return out.str();
}

std::string UIView::recursiveDescription() const {
    std::string out;
    std::function<void(const UIView&, int)> walk = [&](const UIView& v, int depth) {
        // Each level is indented by 3 spaces, so a view two levels down starts after 6; among
        // siblings the front one is listed last.
        out += std::string(static_cast<std::size_t>(depth) * 3, ' ') + v.description() + "\n";
        for (const auto& s : v.subviews_) walk(*s, depth + 1);
    };
    walk(*this, 0);
    return out;
}
