#pragma once
// UIGestureRecognizer: turns the touches that reach a view (and its subviews) into a gesture and calls its
// targets. The touch dispatcher gives every recogniser of the hit view and of its ancestors the touches of
// a sequence before the view gets them. A recogniser leaves the possible state only when its delegate and
// its view allow it to begin; when one begins or recognises, the others of the sequence that may not run
// together with it (neither delegate allows simultaneous recognition) fail or are cancelled. With
// cancelsTouchesInView (the default) a recognised gesture cancels the touches the views were tracking.
// Actions run on Began, Changed, Ended (Recognized) and Cancelled.
#include <functional>
#include <memory>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"
#include "uikit/UIEvent.h"
#include "uikit/UITargetAction.h"

class UIView;
class UIGestureRecognizer;

enum class UIGestureRecognizerState {
    Possible = 0,
    Began = 1,
    Changed = 2,
    Ended = 3,
    Cancelled = 4,
    Failed = 5,
    Recognized = Ended,
};

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer&,
                                                                                     UIGestureRecognizer&) {
        return false;
    }
    virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer&, UITouch&) { return true; }
};

class UIGestureRecognizer : public NSObject {
public:
    UIGestureRecognizer();
    ~UIGestureRecognizer() override;

    // Makes a recogniser of class R with a first target and action.
    template <class R, class T, class M>
    static std::shared_ptr<R> make(const std::shared_ptr<T>& target, M action) {
        auto r = std::make_shared<R>();
        r->addTarget(target, action);
        return r;
    }

    template <class T, class M>
    void addTarget(const std::shared_ptr<T>& target, M action) {
        targets_.push_back(UITargetAction::make(target, action));
    }
    void addTarget(const std::shared_ptr<class UIResponder>& target, std::string actionName);
    void addHandler(std::function<void(UIGestureRecognizer&)> handler);
    // Removes the target's actions (every target and handler when null).
    void removeTarget(const void* target);

    UIGestureRecognizerState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    // Disabling a recogniser in the middle of a gesture cancels it.
    void setEnabled(bool enabled);
    std::shared_ptr<UIView> view() const;
    UIView* viewPointer() const { return view_; }
    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIGestureRecognizerDelegate>& d) { delegate_ = d; }
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool d) { delaysTouchesBegan_ = d; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool d) { delaysTouchesEnded_ = d; }

    // Where the gesture is: the centroid of its touches (of the last ones while none is down).
    virtual CGPoint locationInView(const UIView* view) const;
    CGPoint locationInView(const std::shared_ptr<UIView>& view) const { return locationInView(view.get()); }
    std::size_t numberOfTouches() const { return touches_.size(); }
    CGPoint locationOfTouch(std::size_t index, const UIView* view) const;
    CGPoint locationOfTouch(std::size_t index, const std::shared_ptr<UIView>& view) const {
        return locationOfTouch(index, view.get());
    }

    // For subclasses: the touches they are given, and state changes.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    // Back to the possible state after a gesture ended, failed or was cancelled.
    virtual void reset() {}

    // For the dispatcher and views.
    void attachToView(UIView* view);
    void detachFromView(UIView* view);
    const UITouchSet& trackedTouches() const { return touches_; }

protected:
    // Moves the state; leaving the possible state asks the delegate and the view first, and settles the
    // other recognisers of the sequence. Actions run for Began, Changed, Ended and Cancelled.
    void setState(UIGestureRecognizerState state);
    bool isActive() const {
        return state_ == UIGestureRecognizerState::Began || state_ == UIGestureRecognizerState::Changed;
    }

private:
    friend class UITouchDispatcher;
    bool allowsSimultaneous(UIGestureRecognizer& other);
    void sendActions();
    void forceState(UIGestureRecognizerState state);

    UIView* view_ = nullptr;
    std::weak_ptr<UIGestureRecognizerDelegate> delegate_;
    std::vector<UITargetAction> targets_;
    UIGestureRecognizerState state_ = UIGestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = true;
    UITouchSet touches_;
    CGPoint lastLocation_;  // in the window
    // The recognisers taking part in the current touch sequence (set by the dispatcher).
    std::shared_ptr<std::vector<std::weak_ptr<UIGestureRecognizer>>> participants_;
    bool touchesCancelledRequested_ = false;
};

// A tap: numberOfTapsRequired taps in quick succession (each within 0.35 s of the previous one, near the
// first) with numberOfTouchesRequired fingers, none moving more than 10 points.
class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr double kMaximumTapInterval = 0.35;
    static constexpr CGFloat kMaximumMovement = 10;
    static constexpr CGFloat kMaximumTapDistance = 45;

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n > 0 ? n : 1; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n > 0 ? n : 1; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t maxTouches_ = 0;
    double lastTapEnd_ = -1;
    CGPoint firstTap_;
    CGPoint touchStart_;
};

// A pan: begins once the touches' centroid has moved 10 points; the translation is the centroid's movement
// since the start (adjusted by setTranslation).
class UIPanGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr CGFloat kHysteresis = 10;

    std::size_t minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(std::size_t n) { minTouches_ = n ? n : 1; }
    std::size_t maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(std::size_t n) { maxTouches_ = n; }

    // In the coordinate space of the view (the window's when null).
    CGPoint translationInView(const UIView* view) const;
    CGPoint translationInView(const std::shared_ptr<UIView>& view) const { return translationInView(view.get()); }
    void setTranslation(CGPoint translation, const UIView* view);
    void setTranslation(CGPoint translation, const std::shared_ptr<UIView>& view) { setTranslation(translation, view.get()); }
    CGPoint velocityInView(const UIView* view) const;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    CGPoint centroid() const;
    CGPoint windowTranslation() const;
    std::size_t minTouches_ = 1;
    std::size_t maxTouches_ = static_cast<std::size_t>(-1);
    CGPoint start_;       // centroid at the start, in the window
    CGPoint offset_;      // what setTranslation added, in the window
    CGPoint velocity_;    // points per second, in the window
    CGPoint lastCentroid_;
    double lastTime_ = 0;
    bool tracking_ = false;
};

// A pinch of two fingers: the scale is the distance between them over their distance at the start.
class UIPinchGestureRecognizer : public UIGestureRecognizer {
public:
    CGFloat scale() const { return scale_; }
    void setScale(CGFloat scale);
    CGFloat velocity() const { return velocity_; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    CGFloat span() const;
    CGFloat startSpan_ = 0;
    CGFloat base_ = 1;
    CGFloat scale_ = 1;
    CGFloat velocity_ = 0;
};

// A rotation of two fingers: the angle of the line between them since the start, in radians (positive
// turns clockwise on the screen).
class UIRotationGestureRecognizer : public UIGestureRecognizer {
public:
    CGFloat rotation() const { return rotation_; }
    void setRotation(CGFloat rotation);
    CGFloat velocity() const { return velocity_; }

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
    void reset() override;

private:
    CGFloat angle() const;
    CGFloat startAngle_ = 0;
    CGFloat base_ = 0;
    CGFloat rotation_ = 0;
    CGFloat velocity_ = 0;
    bool started_ = false;
};
