/*
 * Turns touches and state changes of a control into calls of registered actions. The four touch
 * handlers update the tracking, inside and highlighted flags, then go through
 * sendActionsForControlEvents, which picks the entries whose event mask overlaps the events sent.
 * Named actions, member functions and blocks share one list of entries, filled through addEntry
 * and thinned when a mask becomes empty or a target has died. Changes of enabled, selected or
 * highlighted end in stateDidChange, which subclasses can override.
 */
#include "uikit/UIControl.h"

#include <algorithm>

namespace {
// A finger still counts as inside this far beyond the control's bounds, as on the platform.
constexpr CGFloat kTrackingSlop = 70;
}  // namespace

void UIControl::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // The flags are written directly rather than through setHighlighted, so disabling gives one
    // stateDidChange call, not two.
    if (!enabled) {
        tracking_ = false;
        highlighted_ = false;
    }
    stateDidChange();
}

void UIControl::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    stateDidChange();
}

void UIControl::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    stateDidChange();
}

UIControlState UIControl::state() const {
    UIControlState s = UIControlStateNormal;
    if (highlighted_) s |= UIControlStateHighlighted;
    if (!enabled_) s |= UIControlStateDisabled;
    if (selected_) s |= UIControlStateSelected;
    return s;
}

void UIControl::addEntry(UITargetAction action, UIControlEvents events) {
    if (events == 0) return;
    // The same target and named action for the same events is kept once, as on the platform.
    if (!action.isBlock() && !action.actionName().empty()) {
        // A repeat widens the mask of the entry that is there: TouchDown (1) and later
        // TouchUpInside (64) leave one entry with 65, in its first place in the calling order.
        for (auto& e : entries_)
            if (e.action.target() == action.target() && e.action.actionName() == action.actionName() && !e.action.isBlock()) {
                e.events |= events;
                return;
            }
    }
    entries_.push_back({std::move(action), events});
}

void UIControl::addTarget(const std::shared_ptr<UIResponder>& target, std::string action, UIControlEvents events) {
    addEntry(UITargetAction::named(target, std::move(action)), events);
}

// Clears bits rather than whole entries: an entry for TouchDown and TouchUpInside loses only the
// events named and goes once its mask is 0.
void UIControl::removeTarget(const void* target, UIControlEvents events) {
    for (auto& e : entries_)
        if (!target || (!e.action.isBlock() && e.action.target() == target)) e.events &= ~events;
    std::erase_if(entries_, [](const Entry& e) { return e.events == 0; });
}

void UIControl::addHandler(UIControlEvents events, Handler handler) {
    if (!handler) return;
    addEntry(UITargetAction::block([handler = std::move(handler)](NSObject& sender, UIEvent*) {
                 handler(dynamic_cast<UIControl&>(sender));
             }),
             events);
}

void UIControl::removeHandlers(UIControlEvents events) {
    for (auto& e : entries_)
        if (e.action.isBlock()) e.events &= ~events;
    std::erase_if(entries_, [](const Entry& e) { return e.events == 0; });
}

std::vector<const void*> UIControl::allTargets() const {
    std::vector<const void*> out;
    for (auto& e : entries_)
        if (!e.action.isBlock() && e.action.isAlive() &&
            std::find(out.begin(), out.end(), e.action.target()) == out.end())
            out.push_back(e.action.target());
    return out;
}

UIControlEvents UIControl::allControlEvents() const {
    UIControlEvents all = 0;
    for (auto& e : entries_) all |= e.events;
    return all;
}

std::size_t UIControl::handlerCount(UIControlEvents events) const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.action.isBlock() && (e.events & events); }));
}

void UIControl::sendActionsForControlEvents(UIControlEvents events, UIEvent* event) {
    auto self = weak_from_this().lock();  // an action may release the control
    // The due actions are copied first, since an action may add or remove entries and so move
    // entries_ while the loop runs; one removed meanwhile is still called in this round.
    std::vector<UITargetAction> due;
    for (auto& e : entries_)
        if (e.events & events) due.push_back(e.action);
    for (auto& a : due) a.send(*this, event);
    std::erase_if(entries_, [](const Entry& e) { return !e.action.isAlive(); });
}

bool UIControl::insideForTracking(const UITouch& touch) const {
    // With bounds of 100 by 40 at the origin the accepted area runs from -70 to 170 across and -70
    // to 110 down.
    CGPoint p = touch.locationInView(this);
    return CGRectContainsPoint(CGRectInset(bounds(), -kTrackingSlop, -kTrackingSlop), p);
}

bool UIControl::beginTrackingWithTouch(UITouch&, UIEvent*) { return true; }
bool UIControl::continueTrackingWithTouch(UITouch&, UIEvent*) { return true; }
void UIControl::endTrackingWithTouch(UITouch*, UIEvent*) {}
void UIControl::cancelTrackingWithEvent(UIEvent*) {}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return UIView::touchesBegan(touches, event);
    auto self = weak_from_this().lock();
    UITouch& t = *touches.front();
    touchInside_ = true;
    // An answer of false only switches the tracking hooks off; highlighting and control events go
    // on for this touch.
    tracking_ = beginTrackingWithTouch(t, event);
    setHighlighted(true);
    sendActionsForControlEvents(t.tapCount() > 1 ? (UIControlEventTouchDown | UIControlEventTouchDownRepeat)
                                                 : UIControlEventTouchDown,
                                event);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return UIView::touchesMoved(touches, event);
    auto self = weak_from_this().lock();
    UITouch& t = *touches.front();
    bool wasInside = touchInside_;
    touchInside_ = insideForTracking(t);
    setHighlighted(touchInside_);
    if (tracking_) tracking_ = continueTrackingWithTouch(t, event);
    UIControlEvents e = touchInside_ ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
    // Crossing the edge adds to the drag event instead of replacing it: leaving sends DragOutside
    // | DragExit (8 | 32 = 40) in one call, so an entry registered for both runs once.
    if (wasInside != touchInside_) e |= touchInside_ ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
    sendActionsForControlEvents(e, event);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_ || touches.empty()) return UIView::touchesEnded(touches, event);
    auto self = weak_from_this().lock();
    UITouch& t = *touches.front();
    touchInside_ = insideForTracking(t);
    setHighlighted(false);
    if (tracking_) endTrackingWithTouch(&t, event);
    // Tracking is over before the actions run, while touchInside_ is cleared only after them, so
    // an action can still read where the finger lifted.
    tracking_ = false;
    sendActionsForControlEvents(touchInside_ ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside, event);
    touchInside_ = false;
}

// Needs no touch to work with, so an empty set is handled here, unlike in the other three
// handlers.
void UIControl::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
    if (!enabled_) return UIView::touchesCancelled(touches, event);
    auto self = weak_from_this().lock();
    setHighlighted(false);
    if (tracking_) cancelTrackingWithEvent(event);
    tracking_ = false;
    touchInside_ = false;
    sendActionsForControlEvents(UIControlEventTouchCancel, event);
}
