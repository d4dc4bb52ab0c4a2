#pragma once
// TransitionManager: the animator and transitioning delegate of a full-screen presentation, for both its
// presentation and its dismissal, in one of three ways over 0.3 seconds:
//   Dissolve: the arriving screen fades in over the leaving one;
//   Cover:    the arriving screen comes up from below while the leaving one goes out at the top (dismissal:
//             the other way round);
//   Stacked:  like a navigation push, the arriving screen comes in from the right while the leaving one goes
//             out to the left (dismissal: like a pop).
// The platform holds a transitioning delegate weakly: whoever sets a manager keeps it for as long as the
// presented controller may still be dismissed. Main thread only.
#include <memory>

#include "foundation/NSObject.h"
#include "uikit/UIViewControllerTransitioning.h"

class TransitionManager : public NSObject,
                          public UIViewControllerAnimatedTransitioning,
                          public UIViewControllerTransitioningDelegate {
public:
    enum class Transition { Dissolve, Cover, Stacked };
    static constexpr double kTransitionDuration = 0.3;

    explicit TransitionManager(Transition transition) : transition_(transition) {}

    Transition transition() const { return transition_; }
    void setTransition(Transition transition) { transition_ = transition; }

    // The delegate's answers: the manager itself, remembering which direction runs.
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForPresentedController(
        const std::shared_ptr<UIViewController>& presented, const std::shared_ptr<UIViewController>& presenting,
        const std::shared_ptr<UIViewController>& source) override;
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<UIViewController>& dismissed) override;

    double transitionDuration(const UIViewControllerContextTransitioning* context) override;
    // Always completes the transition as done. Without a container or either view, it completes at once.
    void animateTransition(UIViewControllerContextTransitioning& context) override;

private:
    Transition transition_;
    bool presenting_ = true;
};
