// The view animations: end states apply at once; changes made inside an animation block are recorded on
// the layers for the animation's time, and the completion runs after the time on the clock.
#include <vector>

#include "dispatch/DispatchQueue.h"
#include "uikit/CAAnimation.h"
#include "uikit/CALayer.h"
#include "uikit/CATransaction.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIView.h"

namespace {

// One change waiting to become a layer animation. The layer is held weakly, so recording does not
// keep it alive; a layer gone by the end of the block is skipped.
struct Record {
    std::weak_ptr<CALayer> layer;
    std::string key;
    std::shared_ptr<CABasicAnimation> animation;
};

// Lives on the stack of the animateWithDuration call that opened the block, so a pointer to it is
// valid only until that call returns.
struct AnimationContext {
    double duration = 0;
    double delay = 0;
    std::vector<Record> records;
};

// The innermost open block, or null when changes are not to be recorded. Each user saves the old
// pointer and puts it back, which makes nested blocks work as a stack.
AnimationContext*& currentContext() {
    static AnimationContext* context = nullptr;
    return context;
}

bool& enabledFlag() {
    static bool enabled = true;
    return enabled;
}

std::size_t& runningCount() {
    static std::size_t n = 0;
    return n;
}

// Counts the animation as running from now until its time is up. The count drops before the
// completion runs, so a completion that reads runningAnimationCount no longer finds its own
// animation in it.
void finishLater(double seconds, UIView::Completion completion, std::shared_ptr<CATransaction::Membership> membership) {
    ++runningCount();
    DispatchQueue::main()->after(seconds, [completion = std::move(completion), membership = std::move(membership)]() mutable {
        --runningCount();
        if (completion) completion(true);
        membership.reset();  // the transaction's completion follows the view animation's
    });
}

// For changes that took effect without an animation: the completion is still queued, not called in
// place, and still gets true. Without a completion nothing is queued or counted.
void completeSoon(UIView::Completion completion) {
    if (!completion) return;
    ++runningCount();
    DispatchQueue::main()->async([completion = std::move(completion)] {
        --runningCount();
        completion(true);
    });
}

}  // namespace

bool zdRecordingAnimation() { return currentContext() != nullptr; }

// Outside a block this does nothing. In nested blocks the change goes to the innermost one and
// takes that block's duration and delay, not the outer block's.
void UIView::noteAnimatableChange(std::string_view key, Value from, Value to) {
    AnimationContext* ctx = currentContext();
    if (!ctx) return;
    auto animation = CABasicAnimation::animationWithKeyPath(std::string(key));
    animation->setDuration(ctx->duration);
    // The begin time is the delay itself, an offset and not a clock reading.
    animation->setBeginTime(ctx->delay);
    animation->setFromValue(std::move(from));
    animation->setToValue(std::move(to));
    ctx->records.push_back({layer(), std::string(key), std::move(animation)});
}

void UIView::animateWithDuration(double duration, Animations animations) {
    animateWithDuration(duration, 0, 0, std::move(animations), nullptr);
}

void UIView::animateWithDuration(double duration, Animations animations, Completion completion) {
    animateWithDuration(duration, 0, 0, std::move(animations), std::move(completion));
}

// The two unnamed numbers are dropped, so this runs exactly like the plain form with the same
// duration and delay.
void UIView::animateWithDuration(double duration, double delay, CGFloat, CGFloat, UIViewAnimationOptions options,
                                 Animations animations, Completion completion) {
    animateWithDuration(duration, delay, options, std::move(animations), std::move(completion));
}

void UIView::animateWithDuration(double duration, double delay, UIViewAnimationOptions, Animations animations,
                                 Completion completion) {
    if (duration < 0) duration = 0;
    if (delay < 0) delay = 0;
    // A zero duration with a delay still counts as an animation: duration 0 and delay 0.5 go on
    // below and complete after 0.5 seconds. Only when both are zero, or animations are off, is the
    // block run plainly.
    if (!enabledFlag() || (duration <= 0 && delay <= 0)) {
        AnimationContext* saved = currentContext();
        // Hides an enclosing block, which would otherwise record these changes with its own
        // duration.
        currentContext() = nullptr;
        if (animations) animations();
        currentContext() = saved;
        completeSoon(std::move(completion));
        return;
    }
    AnimationContext ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    AnimationContext* saved = currentContext();
    currentContext() = &ctx;
    if (animations) animations();
    // Restored before the records are used, so the pointer never outlives ctx.
    currentContext() = saved;
    for (auto& r : ctx.records)
        if (auto layer = r.layer.lock()) layer->addAnimation(r.animation, r.key);
    // A duration of 0.3 with a delay of 0.2 completes after 0.5 seconds.
    finishLater(delay + duration, std::move(completion), CATransaction::joinOpenTransactions());
}

void UIView::transitionWithView(const std::shared_ptr<UIView>& view, double duration, UIViewAnimationOptions options,
                                Animations animations, Completion completion) {
    AnimationContext* saved = currentContext();
    currentContext() = nullptr;  // the content changes at once; the transition covers it as a whole
    if (animations) animations();
    currentContext() = saved;
    // Tested after the block has run, so the content changes even with no view or no duration;
    // just the transition is left out.
    if (!enabledFlag() || duration <= 0 || !view) {
        completeSoon(std::move(completion));
        return;
    }
    auto transition = std::make_shared<CATransition>();
    transition->setDuration(duration);
    // Keeps the three bits that choose the transition, so other options set beside it do not
    // disturb the match. The flip and curl directions are not passed on.
    switch (options & (7u << 20)) {
        case UIViewAnimationOptionTransitionCrossDissolve: transition->setType("fade"); break;
        case UIViewAnimationOptionTransitionFlipFromLeft:
        case UIViewAnimationOptionTransitionFlipFromRight:
        case UIViewAnimationOptionTransitionFlipFromTop:
        case UIViewAnimationOptionTransitionFlipFromBottom: transition->setType("flip"); break;
        case UIViewAnimationOptionTransitionCurlUp:
        case UIViewAnimationOptionTransitionCurlDown: transition->setType("curl"); break;
        default: transition->setType("none"); break;
    }
    view->layer()->addAnimation(transition, "transition");
    finishLater(duration, std::move(completion), CATransaction::joinOpenTransactions());
}

void UIView::transitionFromView(const std::shared_ptr<UIView>& fromView, const std::shared_ptr<UIView>& toView,
                                double duration, UIViewAnimationOptions options, Completion completion) {
    auto super = fromView ? fromView->superview() : nullptr;
    // Animates the shared superview, or toView when fromView has none. The block may capture
    // locals by reference because transitionWithView runs it before returning.
    transitionWithView(super ? super : toView, duration, options,
                       [&] {
                           if (!fromView || !toView || !super) return;
                           auto& list = super->subviews();
                           std::size_t index = 0;
                           while (index < list.size() && list[index] != fromView) ++index;
                           // toView takes fromView's place in the stacking order: with a new
                           // toView, [a, from, b] becomes [a, to, from, b] and then [a, to, b].
                           super->insertSubview(toView, index);
                           fromView->removeFromSuperview();
                       },
                       std::move(completion));
}

void UIView::setAnimationsEnabled(bool enabled) { enabledFlag() = enabled; }
bool UIView::areAnimationsEnabled() { return enabledFlag(); }

// Clears both the open block and the flag: the first stops direct changes from being recorded, the
// second makes animateWithDuration calls inside take the immediate path. Both old values return
// afterwards, so a setAnimationsEnabled call made by the actions does not last.
void UIView::performWithoutAnimation(const Animations& actions) {
    AnimationContext* saved = currentContext();
    bool wasEnabled = enabledFlag();
    currentContext() = nullptr;
    enabledFlag() = false;
    if (actions) actions();
    enabledFlag() = wasEnabled;
    currentContext() = saved;
}

std::size_t UIView::runningAnimationCount() { return runningCount(); }
