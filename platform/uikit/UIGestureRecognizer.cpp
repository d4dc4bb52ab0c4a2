/*
 * Recognises taps, pans, pinches and rotations from touches. Each subclass measures the tracked
 * touches in window coordinates and asks for a new state through setState, the one place where a
 * recogniser can begin: there the delegate, the view and the other participants can turn it down.
 * Accepted states reach the targets through sendActions. The move handlers update their
 * measurements before setState, so handlers read current values, and reset clears what a subclass
 * has gathered for its gesture.
 */
#include "uikit/UIGestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "uikit/UIResponder.h"
#include "uikit/UIView.h"

namespace {
constexpr CGFloat kPi = 3.14159265358979323846f;

CGFloat distance(CGPoint a, CGPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

CGPoint windowLocation(const UITouch& t) { return t.locationInView(static_cast<const UIView*>(nullptr)); }

CGPoint centroidOf(const UITouchSet& touches, CGPoint fallback) {
    if (touches.empty()) return fallback;
    CGFloat x = 0, y = 0;
    for (auto& t : touches) {
        CGPoint p = windowLocation(*t);
        x += p.x;
        y += p.y;
    }
    return {x / touches.size(), y / touches.size()};
}

// A vector in window coordinates seen in a view's coordinates (and back).
CGPoint vectorToView(CGPoint v, const UIView* view) {
    // Converts both ends and subtracts, so the view's position drops out while its scale or
    // rotation stays: for an unscaled view at (100, 50), (10, 0) becomes (-90, -50) minus (-100,
    // -50), again (10, 0).
    if (!view) return v;
    CGPoint a = view->convertPointFromView(CGPointZero, nullptr);
    CGPoint b = view->convertPointFromView(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}
CGPoint vectorFromView(CGPoint v, const UIView* view) {
    if (!view) return v;
    CGPoint a = view->convertPointToView(CGPointZero, nullptr);
    CGPoint b = view->convertPointToView(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

double nowOf(const UITouchSet& touches) { return touches.empty() ? 0 : touches.front()->timestamp(); }
}  // namespace

UIGestureRecognizer::UIGestureRecognizer() = default;
UIGestureRecognizer::~UIGestureRecognizer() = default;

void UIGestureRecognizer::addTarget(const std::shared_ptr<UIResponder>& target, std::string actionName) {
    targets_.push_back(UITargetAction::named(target, std::move(actionName)));
}

void UIGestureRecognizer::addHandler(std::function<void(UIGestureRecognizer&)> handler) {
    if (!handler) return;
    targets_.push_back(UITargetAction::block([handler = std::move(handler)](NSObject& sender, UIEvent*) {
        handler(dynamic_cast<UIGestureRecognizer&>(sender));
    }));
}

void UIGestureRecognizer::removeTarget(const void* target) {
    if (!target) {
        targets_.clear();
        return;
    }
    std::erase_if(targets_, [target](const UITargetAction& a) { return a.target() == target; });
}

void UIGestureRecognizer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (!enabled) {
        // Cancelled goes out while touches_ is still filled, so a handler can read the location;
        // only then is everything cleared.
        if (isActive()) forceState(UIGestureRecognizerState::Cancelled);
        state_ = UIGestureRecognizerState::Possible;
        touches_.clear();
        reset();
    }
}

std::shared_ptr<UIView> UIGestureRecognizer::view() const {
    return view_ ? std::dynamic_pointer_cast<UIView>(view_->weak_from_this().lock()) : nullptr;
}

void UIGestureRecognizer::attachToView(UIView* view) { view_ = view; }

void UIGestureRecognizer::detachFromView(UIView* view) {
    if (view_ != view) return;
    view_ = nullptr;
    if (isActive()) forceState(UIGestureRecognizerState::Cancelled);
    state_ = UIGestureRecognizerState::Possible;
    touches_.clear();
}

CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
    CGPoint p = centroidOf(touches_, lastLocation_);
    return view ? view->convertPointFromView(p, nullptr) : p;
}

CGPoint UIGestureRecognizer::locationOfTouch(std::size_t index, const UIView* view) const {
    if (index >= touches_.size()) return locationInView(view);
    return touches_[index]->locationInView(view);
}

void UIGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    // A gesture that had begun is reported as cancelled; one still undecided fails without calling
    // its targets.
    if (isActive()) setState(UIGestureRecognizerState::Cancelled);
    else if (state_ == UIGestureRecognizerState::Possible) setState(UIGestureRecognizerState::Failed);
}

bool UIGestureRecognizer::allowsSimultaneous(UIGestureRecognizer& other) {
    auto mine = delegate();
    auto theirs = other.delegate();
    return (mine && mine->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*this, other)) ||
           (theirs && theirs->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, *this));
}

// Moves to a state and calls the targets for the reporting states; Failed and Possible are silent.
// Leaving Possible for Began or Ended goes through the checks below, and a refusal turns into
// Failed.
void UIGestureRecognizer::setState(UIGestureRecognizerState state) {
    using S = UIGestureRecognizerState;
    // Changed repeats as the fingers move and has to be reported each time; other repeats are
    // dropped.
    if (state == state_ && state != S::Changed) return;
    if (state_ == S::Possible && (state == S::Began || state == S::Ended)) {
        if (!enabled_ || !view_) {
            state_ = S::Failed;
            return;
        }
        auto d = delegate();
        if ((d && !d->gestureRecognizerShouldBegin(*this)) || !view_->gestureRecognizerShouldBegin(*this)) {
            state_ = S::Failed;
            return;
        }
        // Strong references are gathered first, because the actions run by forceState could
        // release a participant or alter the list.
        std::vector<std::shared_ptr<UIGestureRecognizer>> others;
        if (participants_)
            for (auto& w : *participants_)
                if (auto p = w.lock(); p && p.get() != this) others.push_back(p);
        // All rivals are checked before any is touched: one active recogniser that may not run
        // alongside makes this one fail and leaves the rest as they were.
        for (auto& p : others) {
            if (p->isActive() && !allowsSimultaneous(*p)) {
                state_ = S::Failed;
                return;
            }
        }
        // This one has won: undecided rivals fail, and the recognisers below begin only from
        // Possible, so they do not start later in the gesture.
        for (auto& p : others) {
            if (allowsSimultaneous(*p)) continue;
            if (p->state_ == S::Possible) p->forceState(S::Failed);
            else if (p->isActive()) p->forceState(S::Cancelled);
        }
        if (cancelsTouchesInView_) touchesCancelledRequested_ = true;
    }
    state_ = state;
    if (state == S::Began || state == S::Changed || state == S::Ended || state == S::Cancelled) sendActions();
}

// Skips the checks of setState, for when another recogniser, a detach or disabling decides the
// outcome.
void UIGestureRecognizer::forceState(UIGestureRecognizerState state) {
    state_ = state;
    if (state == UIGestureRecognizerState::Cancelled) sendActions();
}

void UIGestureRecognizer::sendActions() {
    auto self = weak_from_this().lock();  // an action may let the recogniser go
    // Works on a copy, since a handler may add or remove targets.
    auto targets = targets_;
    for (auto& t : targets) t.send(*this, nullptr);
    std::erase_if(targets_, [](const UITargetAction& a) { return !a.isAlive(); });
}

// ---- Tap

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) {
    double now = nowOf(touches);
    CGPoint here = centroidOf(trackedTouches(), CGPointZero);
    // A tap that comes too late, too far from the first one, or with a timestamp before the last
    // tap's end starts the count again.
    if (taps_ > 0 && (now < lastTapEnd_ || now - lastTapEnd_ > kMaximumTapInterval || distance(here, firstTap_) > kMaximumTapDistance))
        taps_ = 0;
    if (taps_ == 0) firstTap_ = here;
    // Taken anew with each finger, so the shift of the centroid when a second one lands does not
    // count as movement.
    touchStart_ = here;
    // Fingers may land in separate events, so the highest number seen is kept and compared when
    // they lift.
    maxTouches_ = std::max(maxTouches_, trackedTouches().size());
    if (trackedTouches().size() > static_cast<std::size_t>(touchesRequired_)) setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (distance(centroidOf(trackedTouches(), touchStart_), touchStart_) > kMaximumMovement)
        setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (state() != UIGestureRecognizerState::Possible) return;
    if (trackedTouches().size() > touches.size()) return;  // fingers still down
    if (maxTouches_ != static_cast<std::size_t>(touchesRequired_)) {
        setState(UIGestureRecognizerState::Failed);
        return;
    }
    maxTouches_ = 0;
    ++taps_;
    lastTapEnd_ = nowOf(touches);
    // With two taps required the first ends with taps_ at 1 and the state still Possible; the
    // second brings 2 and recognition.
    if (taps_ >= tapsRequired_) setState(UIGestureRecognizerState::Recognized);
}

void UITapGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
    if (state() == UIGestureRecognizerState::Possible) setState(UIGestureRecognizerState::Failed);
}

void UITapGestureRecognizer::reset() {
    taps_ = 0;
    maxTouches_ = 0;
    lastTapEnd_ = -1;
}

// ---- Pan

CGPoint UIPanGestureRecognizer::centroid() const { return centroidOf(trackedTouches(), lastCentroid_); }

CGPoint UIPanGestureRecognizer::windowTranslation() const {
    CGPoint c = centroid();
    // offset_ carries what the centroid alone would get wrong when fingers come or go, or when
    // setTranslation has set another value.
    return {c.x - start_.x + offset_.x, c.y - start_.y + offset_.y};
}

// Keeps the translation steady when a finger is added. With the start at x 100 and the finger at
// 120 it is 20; a second finger at 220 puts the centroid at 170, offset_ becomes -50, and 170 -
// 100 - 50 is still 20.
void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (trackedTouches().size() > maxTouches_ && !isActive()) {
        setState(UIGestureRecognizerState::Failed);
        return;
    }
    CGPoint c = centroid();
    if (!tracking_) {
        tracking_ = true;
        start_ = c;
        offset_ = CGPointZero;
    } else {
        // Another finger moves the centroid: the translation goes on from where it was.
        offset_.x += lastCentroid_.x - c.x;
        offset_.y += lastCentroid_.y - c.y;
    }
    lastCentroid_ = c;
    lastTime_ = nowOf(touches);
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*) {
    CGPoint c = centroid();
    double now = nowOf(touches);
    double dt = now - lastTime_;
    // Speed over the last move only: 5 points in 0.01 units of the timestamp give 500. Events with
    // practically the same time keep the former velocity, which avoids dividing by zero.
    if (dt > 1e-6) velocity_ = {static_cast<CGFloat>((c.x - lastCentroid_.x) / dt), static_cast<CGFloat>((c.y - lastCentroid_.y) / dt)};
    lastCentroid_ = c;
    lastTime_ = now;
    if (state() == UIGestureRecognizerState::Possible) {
        if (trackedTouches().size() < minTouches_) return;
        CGPoint t = windowTranslation();
        if (std::hypot(t.x, t.y) >= kHysteresis) setState(UIGestureRecognizerState::Began);
    } else if (isActive()) {
        setState(UIGestureRecognizerState::Changed);
    }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    // std::min keeps the unsigned subtraction from wrapping below zero. The count relies on ended
    // touches still being among the tracked ones.
    std::size_t remaining = trackedTouches().size() - std::min(trackedTouches().size(), touches.size());
    if (remaining == 0) {
        if (isActive()) setState(UIGestureRecognizerState::Ended);
        else if (state() == UIGestureRecognizerState::Possible) setState(UIGestureRecognizerState::Failed);
        return;
    }
    // The centroid of the fingers that stay.
    UITouchSet rest;
    for (auto& t : trackedTouches())
        if (std::find(touches.begin(), touches.end(), t) == touches.end()) rest.push_back(t);
    CGPoint c = centroidOf(rest, lastCentroid_);
    // The same correction as for an added finger: from 120 and 220 the centroid goes from 170 to
    // 120, offset_ gains 50, and the translation holds.
    offset_.x += lastCentroid_.x - c.x;
    offset_.y += lastCentroid_.y - c.y;
    lastCentroid_ = c;
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesCancelled(touches, event);
}

void UIPanGestureRecognizer::reset() {
    tracking_ = false;
    offset_ = CGPointZero;
    velocity_ = CGPointZero;
}

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
    return vectorToView(windowTranslation(), view);
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view) {
    CGPoint w = vectorFromView(translation, view);
    CGPoint c = centroid();
    // Chosen so that windowTranslation gives exactly w for the present centroid. A handler that
    // sets zero after each change thus reads only the movement since.
    offset_ = {w.x - (c.x - start_.x), w.y - (c.y - start_.y)};
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const { return vectorToView(velocity_, view); }

// ---- Pinch

CGFloat UIPinchGestureRecognizer::span() const {
    const auto& t = trackedTouches();
    if (t.size() < 2) return 0;
    return distance(windowLocation(*t[0]), windowLocation(*t[1]));
}

void UIPinchGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    // A third finger leaves the running measurement alone; base_ carries the scale on if the
    // fingers are set down again.
    if (trackedTouches().size() >= 2 && startSpan_ <= 0) {
        startSpan_ = span();
        base_ = scale_;
    }
}

void UIPinchGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (trackedTouches().size() < 2 || startSpan_ <= 0) return;
    CGFloat s = span();
    // A base of 1, a starting span of 100 and 150 now give 1.5.
    CGFloat newScale = base_ * s / startSpan_;
    velocity_ = newScale - scale_;
    scale_ = newScale;
    if (state() == UIGestureRecognizerState::Possible) {
        if (std::fabs(s - startSpan_) > 5) setState(UIGestureRecognizerState::Began);
    } else if (isActive()) {
        setState(UIGestureRecognizerState::Changed);
    }
}

void UIPinchGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    std::size_t remaining = trackedTouches().size() - std::min(trackedTouches().size(), touches.size());
    // A span needs two fingers, so the pinch ends with one still down; if it never began, it stays
    // Possible and a new second finger can start it.
    if (remaining >= 2) return;
    startSpan_ = 0;
    if (isActive()) setState(UIGestureRecognizerState::Ended);
    else if (state() == UIGestureRecognizerState::Possible && remaining == 0) setState(UIGestureRecognizerState::Failed);
}

void UIPinchGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesCancelled(touches, event);
}

void UIPinchGestureRecognizer::setScale(CGFloat scale) {
    scale_ = scale;
    base_ = scale;
    // Measuring restarts from the present span: after setScale(1) at 150, a span of 165 gives 1.1.
    if (trackedTouches().size() >= 2) startSpan_ = span();
}

void UIPinchGestureRecognizer::reset() {
    startSpan_ = 0;
    base_ = 1;
    scale_ = 1;
    velocity_ = 0;
}

// ---- Rotation

CGFloat UIRotationGestureRecognizer::angle() const {
    const auto& t = trackedTouches();
    if (t.size() < 2) return 0;
    CGPoint a = windowLocation(*t[0]), b = windowLocation(*t[1]);
    return std::atan2(b.y - a.y, b.x - a.x);
}

void UIRotationGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
    // A separate flag marks the start, because an angle of 0 is a valid one.
    if (trackedTouches().size() >= 2 && !started_) {
        started_ = true;
        startAngle_ = angle();
        base_ = rotation_;
    }
}

void UIRotationGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
    if (trackedTouches().size() < 2 || !started_) return;
    // atan2 jumps at half a turn, so the difference is brought back into -kPi to kPi: from 3.0 to
    // -3.0 radians gives -6.0, then about 0.28.
    CGFloat d = angle() - startAngle_;
    while (d > kPi) d -= 2 * kPi;
    while (d <= -kPi) d += 2 * kPi;
    CGFloat r = base_ + d;
    velocity_ = r - rotation_;
    rotation_ = r;
    if (state() == UIGestureRecognizerState::Possible) {
        if (std::fabs(d) > 0.05f) setState(UIGestureRecognizerState::Began);
    } else if (isActive()) {
        setState(UIGestureRecognizerState::Changed);
    }
}

void UIRotationGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent*) {
    std::size_t remaining = trackedTouches().size() - std::min(trackedTouches().size(), touches.size());
    if (remaining >= 2) return;
    started_ = false;
    if (isActive()) setState(UIGestureRecognizerState::Ended);
    else if (state() == UIGestureRecognizerState::Possible && remaining == 0) setState(UIGestureRecognizerState::Failed);
}

void UIRotationGestureRecognizer::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    UIGestureRecognizer::touchesCancelled(touches, event);
}

void UIRotationGestureRecognizer::setRotation(CGFloat rotation) {
    rotation_ = rotation;
    base_ = rotation;
    // Later turns are measured from the present angle and added to the value just set.
    if (trackedTouches().size() >= 2) startAngle_ = angle();
}

void UIRotationGestureRecognizer::reset() {
    started_ = false;
    base_ = 0;
    rotation_ = 0;
    velocity_ = 0;
}
