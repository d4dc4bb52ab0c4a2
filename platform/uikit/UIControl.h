#pragma once
// UIControl: a view that sends actions for control events: targets with actions (held weakly) and blocks,
// per event, called in the order they were added. Touches drive the touch events (down, drags, up inside
// or outside, cancel); subclasses send value-changed and editing events. A disabled control passes its
// touches on along the responder chain.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uikit/UITargetAction.h"
#include "uikit/UIView.h"

using UIControlEvents = unsigned;
inline constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1 << 1;
inline constexpr UIControlEvents UIControlEventTouchDragInside = 1 << 2;
inline constexpr UIControlEvents UIControlEventTouchDragOutside = 1 << 3;
inline constexpr UIControlEvents UIControlEventTouchDragEnter = 1 << 4;
inline constexpr UIControlEvents UIControlEventTouchDragExit = 1 << 5;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1 << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1 << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
inline constexpr UIControlEvents UIControlEventEditingDidBegin = 1 << 16;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
inline constexpr UIControlEvents UIControlEventEditingDidEnd = 1 << 18;
inline constexpr UIControlEvents UIControlEventEditingDidEndOnExit = 1 << 19;
inline constexpr UIControlEvents UIControlEventAllTouchEvents = 0x00000FFF;
inline constexpr UIControlEvents UIControlEventAllEditingEvents = 0x000F0000;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFF;

using UIControlState = unsigned;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1 << 0;
inline constexpr UIControlState UIControlStateDisabled = 1 << 1;
inline constexpr UIControlState UIControlStateSelected = 1 << 2;

enum class UIControlContentHorizontalAlignment { Center = 0, Left = 1, Right = 2, Fill = 3 };
enum class UIControlContentVerticalAlignment { Center = 0, Top = 1, Bottom = 2, Fill = 3 };

class UIControl : public UIView {
public:
    using UIView::UIView;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    UIControlState state() const;
    UIControlContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(UIControlContentHorizontalAlignment a) {
        hAlign_ = a;
        setNeedsLayout();
    }
    UIControlContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(UIControlContentVerticalAlignment a) {
        vAlign_ = a;
        setNeedsLayout();
    }

    // Target and action for the events: a member function of the target taking nothing, the sender, or the
    // sender and the event. The target is held weakly.
    template <class T, class M>
    void addTarget(const std::shared_ptr<T>& target, M action, UIControlEvents events) {
        addEntry(UITargetAction::make(target, action), events);
    }
    // A named action, on the target or (null target) along the responder chain from the first responder.
    void addTarget(const std::shared_ptr<UIResponder>& target, std::string action, UIControlEvents events);
    // Removes the target's actions for the events (every target's when null; blocks too).
    void removeTarget(const void* target, UIControlEvents events = UIControlEventAllEvents);
    template <class T>
    void removeTarget(const std::shared_ptr<T>& target, UIControlEvents events = UIControlEventAllEvents) {
        removeTarget(target ? dynamic_cast<const void*>(target.get()) : nullptr, events);
    }

    // Block handlers for the events; they are kept until removed.
    using Handler = std::function<void(UIControl& sender)>;
    void addHandler(UIControlEvents events, Handler handler);
    // Removes the block handlers of the events (all of them by default).
    void removeHandlers(UIControlEvents events = UIControlEventAllEvents);
    // Targets (not blocks) registered for any event, and the events anything is registered for.
    std::vector<const void*> allTargets() const;
    UIControlEvents allControlEvents() const;
    std::size_t handlerCount(UIControlEvents events = UIControlEventAllEvents) const;

    // Sends the actions of every entry registered for any of the events.
    void sendActionsForControlEvents(UIControlEvents events, UIEvent* event = nullptr);

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

protected:
    // Tracking hooks; answering false from begin or continue stops the tracking.
    virtual bool beginTrackingWithTouch(UITouch& touch, UIEvent* event);
    virtual bool continueTrackingWithTouch(UITouch& touch, UIEvent* event);
    virtual void endTrackingWithTouch(UITouch* touch, UIEvent* event);
    virtual void cancelTrackingWithEvent(UIEvent* event);
    // Called after a change of enabled, selected or highlighted.
    virtual void stateDidChange() { setNeedsLayout(); }

private:
    struct Entry {
        UITargetAction action;
        UIControlEvents events;
    };
    void addEntry(UITargetAction action, UIControlEvents events);
    bool insideForTracking(const UITouch& touch) const;

    std::vector<Entry> entries_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
    UIControlContentHorizontalAlignment hAlign_ = UIControlContentHorizontalAlignment::Center;
    UIControlContentVerticalAlignment vAlign_ = UIControlContentVerticalAlignment::Center;
};
