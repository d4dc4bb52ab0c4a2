#pragma once
// Custom presentation transitions: a presented controller's transitioning delegate may answer an animator for
// its presentation and for its dismissal; the animator gets a transition context with the container view the
// transition happens in, the controllers and views leaving and arriving, and ends the transition by calling
// completeTransition. The platform asks for an animator only for animated transitions. Main thread only.
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIView;
class UIViewController;

inline constexpr std::string_view UITransitionContextFromViewControllerKey = "UITransitionContextFromViewControllerKey";
inline constexpr std::string_view UITransitionContextToViewControllerKey = "UITransitionContextToViewControllerKey";
inline constexpr std::string_view UITransitionContextFromViewKey = "UITransitionContextFromViewKey";
inline constexpr std::string_view UITransitionContextToViewKey = "UITransitionContextToViewKey";

class UIViewControllerContextTransitioning : public NSObject {
public:
    using CompletionHandler = std::function<void(bool didComplete)>;
    UIViewControllerContextTransitioning(std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from,
                                         std::shared_ptr<UIViewController> to, std::shared_ptr<UIView> fromView,
                                         std::shared_ptr<UIView> toView, bool animated, CompletionHandler onComplete);

    const std::shared_ptr<UIView>& containerView() const { return container_; }
    // The controllers and views by the keys above; null for an unknown key.
    std::shared_ptr<UIViewController> viewControllerForKey(std::string_view key) const;
    std::shared_ptr<UIView> viewForKey(std::string_view key) const;
    bool isAnimated() const { return animated_; }
    // Where the controllers' views start and end: the container's bounds for the arriving controller's end
    // and the leaving controller's start.
    CGRect initialFrameForViewController(const UIViewController& controller) const;
    CGRect finalFrameForViewController(const UIViewController& controller) const;
    // Ends the transition; calls after the first are ignored.
    void completeTransition(bool didComplete);
    bool isCompleted() const { return completed_; }
    bool transitionWasCancelled() const { return cancelled_; }

private:
    std::shared_ptr<UIView> container_;
    std::shared_ptr<UIViewController> from_, to_;
    std::shared_ptr<UIView> fromView_, toView_;
    bool animated_;
    bool completed_ = false;
    bool cancelled_ = false;
    CompletionHandler onComplete_;
};

class UIViewControllerAnimatedTransitioning {
public:
    virtual ~UIViewControllerAnimatedTransitioning() = default;
    // The context may be null when the caller only wants the duration.
    virtual double transitionDuration(const UIViewControllerContextTransitioning* context) = 0;
    virtual void animateTransition(UIViewControllerContextTransitioning& context) = 0;
    virtual void animationEnded(bool /*transitionCompleted*/) {}
};

class UIViewControllerTransitioningDelegate {
public:
    virtual ~UIViewControllerTransitioningDelegate() = default;
    virtual std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForPresentedController(
        const std::shared_ptr<UIViewController>& /*presented*/, const std::shared_ptr<UIViewController>& /*presenting*/,
        const std::shared_ptr<UIViewController>& /*source*/) {
        return nullptr;
    }
    virtual std::shared_ptr<UIViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<UIViewController>& /*dismissed*/) {
        return nullptr;
    }
};
