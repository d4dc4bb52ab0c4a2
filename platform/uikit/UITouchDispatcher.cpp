/*
 * Turns steps of finger input into touch objects that live from press to lift, and hands them on.
 * Each step updates the list of live touches, sorts the changed ones by phase, then delivers them
 * to the recognisers gathered at press time and after that to the hit views. The state in Impl
 * outlasts a call: a sequence opens with the first finger down and closes when the list is empty
 * again, so the phases of a finger must come in order. The whole gestures at the end are built
 * from calls to send.
 */
#include "uikit/UITouchDispatcher.h"

#include <algorithm>
#include <cmath>

#include "foundation/Clock.h"
#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

// ---- UITouch and UIEvent

CGPoint UITouch::locationInView(const UIView* view) const {
    // The touch keeps window coordinates and converts when asked, so the answer follows a view
    // that has moved since. With a null view the window's point is returned as it is.
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
    return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

// Compares with the view hit when the finger went down, not with the one under the finger now.
UITouchSet UIEvent::touchesForView(const UIView* view) const {
    UITouchSet out;
    for (auto& t : touches_)
        if (t->view().get() == view) out.push_back(t);
    return out;
}

// The break keeps a touch from being listed twice.
UITouchSet UIEvent::touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const {
    UITouchSet out;
    for (auto& t : touches_)
        for (auto& r : t->gestureRecognizers())
            if (r.get() == recognizer) {
                out.push_back(t);
                break;
            }
    return out;
}

// ---- The dispatcher

namespace {
// Both limits are inclusive: a press 27 across and 36 down from the last lift is 45 away and still
// counts as close.
constexpr double kTapInterval = 0.35;
constexpr CGFloat kTapDistance = 45;

// Ties a finger's id to its touch. The same UITouch object is updated from step to step, so
// whoever holds it sees the new location.
struct Live {
    int id;
    std::shared_ptr<UITouch> touch;
};

// Touches grouped by the view they began in, in the order first seen.
std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> byView(const UITouchSet& touches) {
    std::vector<std::pair<std::shared_ptr<UIView>, UITouchSet>> out;
    for (auto& t : touches) {
        // A touch without a view, such as one that hit nothing, has nobody to be delivered to.
        auto v = t->view();
        if (!v) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == v; });
        if (it == out.end()) out.push_back({v, {t}});
        else it->second.push_back(t);
    }
    return out;
}

// Goes by the list fixed when the finger went down, so a recogniser added to a view in mid-gesture
// gets none of the touches already on the screen.
UITouchSet touchesOf(const UITouchSet& touches, const UIGestureRecognizer* r) {
    UITouchSet out;
    for (auto& t : touches) {
        const auto& rs = t->gestureRecognizers();
        if (std::any_of(rs.begin(), rs.end(), [r](const auto& x) { return x.get() == r; })) out.push_back(t);
    }
    return out;
}

// A recogniser in one of these states gets no more touches until the sequence is over and it is
// reset.
bool terminal(UIGestureRecognizerState s) {
    return s == UIGestureRecognizerState::Ended || s == UIGestureRecognizerState::Cancelled ||
           s == UIGestureRecognizerState::Failed;
}
}  // namespace

struct UITouchDispatcher::Impl {
    std::vector<Live> live;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers;
    // Shared with each recogniser of the sequence through participants_, so one that joins with a
    // later finger shows up for the earlier ones too. The weak pointers keep recognisers from
    // owning each other.
    std::shared_ptr<std::vector<std::weak_ptr<UIGestureRecognizer>>> group;
    // Stays true for the rest of the sequence once set; cancelSent makes sure the views are told
    // once.
    bool viewTouchesCancelled = false;
    bool cancelSent = false;
    // Negative until a first finger has lifted, so the very first press cannot count as a repeated
    // tap.
    double lastEndTime = -1;
    CGPoint lastEndLocation;
    int lastTapCount = 0;
};

UITouchDispatcher& UITouchDispatcher::shared() {
    static UITouchDispatcher d;
    return d;
}

UITouchDispatcher::UITouchDispatcher() : impl_(new Impl) {}

bool UITouchDispatcher::isTracking() const { return !impl_->live.empty(); }

void UITouchDispatcher::send(const std::shared_ptr<UIWindow>& window0, const std::vector<Finger>& fingers) {
    auto window = window0 ? window0 : UIWindow::keyWindow();
    if (!window || fingers.empty()) return;
    Impl& d = *impl_;
    // No finger is down, so this step opens a new sequence and what the last one left is cleared.
    if (d.live.empty()) {
        d.group = std::make_shared<std::vector<std::weak_ptr<UIGestureRecognizer>>>();
        d.recognizers.clear();
        d.viewTouchesCancelled = false;
        d.cancelSent = false;
    }
    // One reading of the clock serves all fingers of the step.
    const double now = Clock::current().monotonicNow();
    auto event = std::make_shared<UIEvent>();
    event->timestamp_ = now;
    UITouchSet began, moved, ended, cancelled;

    for (const auto& f : fingers) {
        if (f.phase == UITouchPhase::Began) {
            // A second press with an id that is still down is ignored; the finger must lift or be
            // cancelled first.
            if (std::any_of(d.live.begin(), d.live.end(), [&](const Live& l) { return l.id == f.id; })) continue;
            auto touch = std::make_shared<UITouch>();
            touch->window_ = window;
            touch->location_ = touch->previous_ = f.location;
            touch->timestamp_ = now;
            touch->phase_ = UITouchPhase::Began;
            bool quick = d.lastEndTime >= 0 && now >= d.lastEndTime && now - d.lastEndTime <= kTapInterval &&
                         std::hypot(f.location.x - d.lastEndLocation.x, f.location.y - d.lastEndLocation.y) <= kTapDistance;
            // Builds on the count of the last lifted touch: three quick taps on one spot count 1,
            // 2, 3, and a late or distant press starts again at 1.
            touch->tapCount_ = quick ? d.lastTapCount + 1 : 1;
            // The event has no touches yet at this point; they are added after the loop over the
            // fingers.
            auto view = window->hitTest(f.location, event.get());
            touch->view_ = view;
            // Walks from the hit view up to the root, so recognisers of inner views come before
            // those of outer ones.
            for (UIView* v = view.get(); v; v = v->superviewPointer()) {
                for (const auto& r : v->gestureRecognizers()) {
                    if (!r->isEnabled()) continue;
                    // A refusal holds for the whole life of this touch, since its list of
                    // recognisers is not extended later.
                    if (auto del = r->delegate(); del && !del->gestureRecognizerShouldReceiveTouch(*r, *touch)) continue;
                    touch->recognizers_.push_back(r);
                    // Two fingers may find the same recogniser; it is registered once but gets
                    // both touches.
                    if (std::find(d.recognizers.begin(), d.recognizers.end(), r) == d.recognizers.end()) {
                        d.recognizers.push_back(r);
                        d.group->push_back(r);
                        r->participants_ = d.group;
                    }
                }
            }
            d.live.push_back({f.id, touch});
            began.push_back(touch);
        } else {
            auto it = std::find_if(d.live.begin(), d.live.end(), [&](const Live& l) { return l.id == f.id; });
            if (it == d.live.end()) continue;
            auto& touch = it->touch;
            // Must come before the new location is stored, or the movement since the last step
            // would be lost.
            touch->previous_ = touch->location_;
            touch->location_ = f.location;
            touch->timestamp_ = now;
            // A stationary finger named in the step is delivered as a move, with equal locations
            // if it stayed in place.
            touch->phase_ = f.phase == UITouchPhase::Stationary ? UITouchPhase::Moved : f.phase;
            if (touch->phase_ == UITouchPhase::Moved) moved.push_back(touch);
            else if (touch->phase_ == UITouchPhase::Ended) ended.push_back(touch);
            else cancelled.push_back(touch);
        }
    }
    // Includes fingers that this step did not name and those just lifting, which leave the list
    // only after delivery.
    for (auto& l : d.live) event->touches_.push_back(l.touch);

    // The recognisers see the touches first.
    auto recognizers = d.recognizers;
    for (auto& r : recognizers) {
        // Asked again before each delivery, because the call before it may have ended, disabled or
        // detached the recogniser.
        auto live = [&] { return r->isEnabled() && !terminal(r->state()) && r->viewPointer(); };
        if (auto mine = touchesOf(began, r.get()); !mine.empty()) {
            for (auto& t : mine) r->touches_.push_back(t);
            if (live()) r->touchesBegan(mine, event.get());
        }
        if (auto mine = touchesOf(moved, r.get()); !mine.empty() && live()) r->touchesMoved(mine, event.get());
        for (const UITouchSet* set : {&ended, &cancelled}) {
            auto mine = touchesOf(*set, r.get());
            if (mine.empty()) continue;
            if (live()) {
                if (set == &ended) r->touchesEnded(mine, event.get());
                else r->touchesCancelled(mine, event.get());
            }
            // Taken while the lifted touches are still in touches_; after the erase below they
            // would no longer count towards the location.
            r->lastLocation_ = r->locationInView(static_cast<const UIView*>(nullptr));
            std::erase_if(r->touches_, [&](const auto& t) { return std::find(mine.begin(), mine.end(), t) != mine.end(); });
        }
        if (r->touchesCancelledRequested_) {
            r->touchesCancelledRequested_ = false;
            d.viewTouchesCancelled = true;
        }
    }

    // Then the views, unless a recognised gesture took the touches from them.
    if (d.viewTouchesCancelled) {
        // Touches that began in this step are left out, since their views were not told of the
        // beginning. Lifting ones are still in the list, so their views get a cancel in place of
        // an end.
        if (!d.cancelSent) {
            d.cancelSent = true;
            UITouchSet all;
            for (auto& l : d.live)
                if (std::find(began.begin(), began.end(), l.touch) == began.end()) all.push_back(l.touch);
            for (auto& [view, touches] : byView(all)) view->touchesCancelled(touches, event.get());
        }
    } else {
        for (auto& [view, touches] : byView(began)) view->touchesBegan(touches, event.get());
        for (auto& [view, touches] : byView(moved)) view->touchesMoved(touches, event.get());
        for (auto& [view, touches] : byView(ended)) view->touchesEnded(touches, event.get());
        for (auto& [view, touches] : byView(cancelled)) view->touchesCancelled(touches, event.get());
    }

    // Cancelled touches are not noted here, so they play no part in counting taps.
    for (auto& t : ended) {
        d.lastEndTime = now;
        d.lastEndLocation = t->location_;
        d.lastTapCount = t->tapCount_;
    }
    std::erase_if(d.live, [&](const Live& l) {
        return l.touch->phase_ == UITouchPhase::Ended || l.touch->phase_ == UITouchPhase::Cancelled;
    });
    // The last finger is up. Recognisers that have not finished keep their state and can carry on
    // into the next sequence.
    if (d.live.empty()) {
        for (auto& r : d.recognizers) {
            r->touches_.clear();
            r->participants_.reset();
            if (terminal(r->state())) {
                r->state_ = UIGestureRecognizerState::Possible;
                r->reset();
            }
        }
        d.recognizers.clear();
        d.group.reset();
    }
}

// Fingers stand 20 apart, centred on the point: two of them at x 100 land at 90 and 110. They go
// down in one step and lift in the next, so they form one sequence.
void UITouchDispatcher::tap(const std::shared_ptr<UIWindow>& window, CGPoint point, int taps, int fingers) {
    if (fingers < 1) fingers = 1;
    for (int i = 0; i < taps; ++i) {
        std::vector<Finger> down, up;
        for (int k = 0; k < fingers; ++k) {
            CGPoint p{point.x + (k - (fingers - 1) / 2.0f) * 20, point.y};
            down.push_back({k, p, UITouchPhase::Began});
            up.push_back({k, p, UITouchPhase::Ended});
        }
        send(window, down);
        send(window, up);
    }
}

// From 0 to 100 in 4 steps the moves are at 25, 50, 75 and 100; the lift is then at the place of
// the last move.
void UITouchDispatcher::drag(const std::shared_ptr<UIWindow>& window, CGPoint from, CGPoint to, int steps) {
    if (steps < 1) steps = 1;
    send(window, {{0, from, UITouchPhase::Began}});
    for (int s = 1; s <= steps; ++s) {
        CGFloat f = CGFloat(s) / steps;
        send(window, {{0, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}, UITouchPhase::Moved}});
    }
    send(window, {{0, to, UITouchPhase::Ended}});
}

// Both fingers move in the same step, each by half the change: from span 100 to 200 in 2 steps
// they stand 75, then 100, from the centre.
void UITouchDispatcher::pinch(const std::shared_ptr<UIWindow>& window, CGPoint c, CGFloat startSpan, CGFloat endSpan,
                              int steps) {
    if (steps < 1) steps = 1;
    auto at = [&](CGFloat span, UITouchPhase phase) {
        send(window, {{0, {c.x - span / 2, c.y}, phase}, {1, {c.x + span / 2, c.y}, phase}});
    };
    at(startSpan, UITouchPhase::Began);
    for (int s = 1; s <= steps; ++s) at(startSpan + (endSpan - startSpan) * CGFloat(s) / steps, UITouchPhase::Moved);
    at(endSpan, UITouchPhase::Ended);
}

// The fingers stay at opposite ends of a line through the centre. At angle 0 finger 1 is on the
// right; y grows downwards, so a quarter turn brings it below the centre.
void UITouchDispatcher::rotate(const std::shared_ptr<UIWindow>& window, CGPoint c, CGFloat span, CGFloat angle,
                               int steps) {
    if (steps < 1) steps = 1;
    auto at = [&](CGFloat a, UITouchPhase phase) {
        CGFloat dx = std::cos(a) * span / 2, dy = std::sin(a) * span / 2;
        send(window, {{0, {c.x - dx, c.y - dy}, phase}, {1, {c.x + dx, c.y + dy}, phase}});
    };
    at(0, UITouchPhase::Began);
    for (int s = 1; s <= steps; ++s) at(angle * CGFloat(s) / steps, UITouchPhase::Moved);
    at(angle, UITouchPhase::Ended);
}
