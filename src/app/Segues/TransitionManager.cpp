/*
 * Moves or fades two full-screen views past each other inside the transition's container. The
 * delegate methods return the manager itself as animator and note the direction in presenting_,
 * which animateTransition reads afterwards, so they have to be called first. Dissolve ignores the
 * direction and fades the arriving view in both ways.
 */
#include "app/Segues/TransitionManager.h"

#include "uikit/UIView.h"

std::shared_ptr<UIViewControllerAnimatedTransitioning> TransitionManager::animationControllerForPresentedController(
    const std::shared_ptr<UIViewController>& /*presented*/, const std::shared_ptr<UIViewController>& /*presenting*/,
    const std::shared_ptr<UIViewController>& /*source*/) {
    presenting_ = true;
    return sharedAs<TransitionManager>();
}

std::shared_ptr<UIViewControllerAnimatedTransitioning> TransitionManager::animationControllerForDismissedController(
    const std::shared_ptr<UIViewController>& /*dismissed*/) {
    presenting_ = false;
    return sharedAs<TransitionManager>();
}

double TransitionManager::transitionDuration(const UIViewControllerContextTransitioning* /*context*/) {
    return kTransitionDuration;
}

void TransitionManager::animateTransition(UIViewControllerContextTransitioning& context) {
    auto container = context.containerView();
    auto fromView = context.viewForKey(UITransitionContextFromViewKey);
    auto toView = context.viewForKey(UITransitionContextToViewKey);
    // The shared pointer goes into the completion blocks and keeps the context alive until the
    // animation has ended.
    auto transitionContext = std::static_pointer_cast<UIViewControllerContextTransitioning>(context.shared_from_this());
    if (!container || !fromView || !toView) {
        transitionContext->completeTransition(true);
        return;
    }
    double duration = transitionDuration(&context);

    if (transition_ == Transition::Dissolve) {
        toView->setAlpha(0);
        container->addSubview(fromView);
        container->addSubview(toView);
        UIView::animateWithDuration(
            duration, [toView] { toView->setAlpha(1); },
            [transitionContext](bool) { transitionContext->completeTransition(true); });
        return;
    }

    container->addSubview(fromView);
    container->addSubview(toView);
    // Cover moves along the vertical axis, Stacked along the horizontal one; forward is down or right.
    bool vertical = transition_ == Transition::Cover;
    CGSize size = container->bounds().size;
    CGFloat distance = vertical ? size.height : size.width;
    auto offset = [vertical](CGFloat d) {
        return vertical ? CGAffineTransformMakeTranslation(0, d) : CGAffineTransformMakeTranslation(d, 0);
    };
    // In a container of 375 by 667, a Cover presentation starts the arriving view at +667 and
    // sends the leaving one to -667; its dismissal swaps the signs. Stacked uses 375.
    CGAffineTransform forward = offset(distance);
    CGAffineTransform backward = offset(-distance);
    // The blocks capture this copy and not the manager, so a later change of direction cannot turn
    // a running animation round.
    bool presenting = presenting_;
    toView->setTransform(presenting ? forward : backward);
    UIView::animateWithDuration(
        duration,
        [fromView, toView, presenting, forward, backward] {
            fromView->setTransform(presenting ? backward : forward);
            toView->setTransform(CGAffineTransformIdentity);
        },
        [transitionContext, fromView](bool) {
            transitionContext->completeTransition(true);
            // The leaving view may be shown again, as the presenter is after a dismissal, so it
            // must not stay shifted off the screen.
            fromView->setTransform(CGAffineTransformIdentity);
        });
}
