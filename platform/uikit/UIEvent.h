#pragma once
// UITouch and UIEvent: one finger on the screen and the set of fingers of one input event. The touch
// dispatcher (UITouchDispatcher) creates them from the input it is given and hands them to gesture
// recognisers and responders.
#include <memory>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIView;
class UIWindow;
class UIGestureRecognizer;

enum class UITouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class UITouch : public NSObject {
public:
    // Location in the view's coordinates; in the window's when view is null.
    CGPoint locationInView(const UIView* view) const;
    CGPoint previousLocationInView(const UIView* view) const;
    CGPoint locationInView(const std::shared_ptr<UIView>& view) const { return locationInView(view.get()); }
    CGPoint previousLocationInView(const std::shared_ptr<UIView>& view) const {
        return previousLocationInView(view.get());
    }

    // The view the touch began in (the hit-test result) and its window.
    std::shared_ptr<UIView> view() const { return view_; }
    std::shared_ptr<UIWindow> window() const { return window_.lock(); }
    UITouchPhase phase() const { return phase_; }
    // The number of taps in quick succession at about the same place that this touch belongs to.
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

private:
    friend class UITouchDispatcher;
    std::shared_ptr<UIView> view_;
    std::weak_ptr<UIWindow> window_;
    CGPoint location_;  // in the window
    CGPoint previous_;
    UITouchPhase phase_ = UITouchPhase::Began;
    int tapCount_ = 1;
    double timestamp_ = 0;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
};

using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

class UIEvent : public NSObject {
public:
    enum class Type { Touches = 0 };
    Type type() const { return Type::Touches; }
    const UITouchSet& allTouches() const { return touches_; }
    UITouchSet touchesForView(const UIView* view) const;
    UITouchSet touchesForGestureRecognizer(const UIGestureRecognizer* recognizer) const;
    double timestamp() const { return timestamp_; }

private:
    friend class UITouchDispatcher;
    UITouchSet touches_;
    double timestamp_ = 0;
};
