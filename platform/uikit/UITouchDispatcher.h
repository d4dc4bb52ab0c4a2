#pragma once
// UITouchDispatcher: the platform's event delivery, fed with finger input in window coordinates (by the
// test drivers and the run command instead of a touch screen). A finger that goes down is hit-tested in the
// window; the gesture recognisers of the hit view and of its ancestors get every touch of the sequence
// first, then the hit view (which passes what it does not handle along the responder chain), unless a
// recognised gesture cancelled the view's touches. When the last finger of a sequence lifts, recognisers
// that ended, failed or were cancelled go back to the possible state. Main thread only.
#include <memory>
#include <vector>

#include "graphics/CGGeometry.h"
#include "uikit/UIEvent.h"

class UIWindow;

class UITouchDispatcher {
public:
    static UITouchDispatcher& shared();

    struct Finger {
        int id;             // the same id from going down to lifting
        CGPoint location;   // in the window's coordinates
        UITouchPhase phase; // Began, Moved, Ended or Cancelled
    };
    // One input step for one or more fingers of the window (the key window when null).
    void send(const std::shared_ptr<UIWindow>& window, const std::vector<Finger>& fingers);

    // Whole gestures, as a person makes them (points in the window's coordinates):
    // taps in quick succession with a number of fingers side by side;
    void tap(const std::shared_ptr<UIWindow>& window, CGPoint point, int taps = 1, int fingers = 1);
    // one finger moved from one point to another in steps, then lifted;
    void drag(const std::shared_ptr<UIWindow>& window, CGPoint from, CGPoint to, int steps = 10);
    // two fingers about a centre, their distance going from startSpan to endSpan;
    void pinch(const std::shared_ptr<UIWindow>& window, CGPoint center, CGFloat startSpan, CGFloat endSpan,
               int steps = 10);
    // two fingers span apart, turning by angle radians (clockwise on the screen) about the centre.
    void rotate(const std::shared_ptr<UIWindow>& window, CGPoint center, CGFloat span, CGFloat angle, int steps = 10);

    // Whether a touch sequence is going on.
    bool isTracking() const;

    struct Impl;

private:
    UITouchDispatcher();
    Impl* impl_;
};
