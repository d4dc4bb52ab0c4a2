// Presentation and dismissal of view controllers. A presented controller's view lives in a container view
// laid over the window; when its presentation covers the screen (the full-screen styles), the presenting
// controller's level (its view, or its own container) leaves the window once the presentation has ended and
// comes back when the presented controller is dismissed.
#include <algorithm>

#include "foundation/Log.h"
#include "foundation/NSException.h"
#include "uikit/UIView.h"
#include "uikit/UIViewController.h"
#include "uikit/UIViewControllerTransitioning.h"
#include "uikit/UIWindow.h"

namespace {
// The view a presentation's transition happens in.
class ZDTransitionView : public UIView {
public:
    using UIView::UIView;
};

// Page and form sheets count as covering too. Any style that falls to the default leaves the
// presenting level in the window and sends the presenter no appearance calls when the presentation
// begins or ends.
bool coversScreen(UIModalPresentationStyle style) {
    switch (style) {
        case UIModalPresentationStyle::FullScreen:
        case UIModalPresentationStyle::PageSheet:
        case UIModalPresentationStyle::FormSheet:
        case UIModalPresentationStyle::CurrentContext:
            return true;
        default:
            return false;
    }
}

// A view's place among its siblings, noted before a transition may move the view. A view with no
// superview gives an empty place, and restoring to that does nothing.
struct Home {
    // Weak, so a remembered place does not keep a discarded superview alive; restore then has
    // nowhere to go and returns.
    std::weak_ptr<UIView> superview;
    std::size_t index = 0;

    static Home of(const std::shared_ptr<UIView>& view) {
        Home h;
        if (!view) return h;
        auto super = view->superview();
        if (!super) return h;
        const auto& list = super->subviews();
        h.superview = super;
        h.index = static_cast<std::size_t>(std::find(list.begin(), list.end(), view) - list.begin());
        return h;
    }
    // Puts the view back where it lived, unless it is there.
    void restore(const std::shared_ptr<UIView>& view) const {
        auto super = superview.lock();
        if (!view || !super || view->superviewPointer() == super.get()) return;
        // Siblings may have left since the index was taken, so it is clamped: index 3 with two
        // siblings left inserts at 2, on top. A root view noted at index 0 goes back in at 0,
        // below a container that has meanwhile become the window's first subview.
        super->insertSubview(view, std::min(index, super->subviews().size()));
    }
};
}  // namespace

// The record of one presentation, owned by the presented controller through presentation_ and
// dropped when its dismissal ends. present fills it in and dismiss reads it to undo the view
// changes. A non-empty finish marks a transition in progress, which finishRunning must end before
// the chain of controllers is changed again.
struct ZDPresentation {
    std::weak_ptr<UIWindow> window;
    std::shared_ptr<UIView> container;
    bool covers = true;
    // The presenting controller's view and its place, and the presenting level (what leaves the window while
    // covered) and its place.
    std::shared_ptr<UIView> presenterView;
    Home presenterViewHome;
    std::shared_ptr<UIView> presenterLevel;
    Home presenterLevelHome;
    // The running transition's end (empty when none runs), with what it needs alive.
    std::function<void()> finish;
    std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
    std::shared_ptr<UIViewControllerContextTransitioning> context;

    // If A presents B and B presents C, A's level is its own view, while B's is the container B
    // was presented in. Taking out that container removes B's whole layer from the window.
    static std::shared_ptr<UIView> levelView(UIViewController& c) {
        return c.presentation_ ? c.presentation_->container : c.view_;
    }

    // Ends every transition still running in the chain of presentations the controller belongs to.
    static void finishRunning(UIViewController& controller) {
        // Presentation links sit on the topmost parent, so the search climbs out of any child
        // controllers before following presenting_ down to the bottom of the chain.
        UIViewController* top = &controller;
        while (top->parent_) top = top->parent_;
        std::shared_ptr<UIViewController> root = top->self();
        // The guard bounds the walk at 1000 steps, so a loop in the links cannot hang it.
        for (int guard = 0; root && guard < 1000; ++guard) {
            auto below = root->presenting_.lock();
            if (!below) break;
            UIViewController* t = below.get();
            while (t->parent_) t = t->parent_;
            root = t->self();
        }
        // Walks upwards from the bottom controller. Ending a dismissal clears the links of the
        // controllers it removed, so presented_ is read again after each finish.
        for (auto c = root; c; c = c->presented_) {
            if (c->presentation_ && c->presentation_->finish) {
                // Called through a copy, because finish empties the record's own member and may
                // release the record while it is still running.
                auto finish = c->presentation_->finish;
                finish();
            }
            if (!c->presented_) break;
        }
    }

    static void present(const std::shared_ptr<UIViewController>& presenter, const std::shared_ptr<UIViewController>& controller,
                        const std::shared_ptr<UIWindow>& window, bool animated, UIViewController::Completion completion);
    static void dismiss(const std::shared_ptr<UIViewController>& presenter, const std::shared_ptr<UIViewController>& target,
                        bool animated, UIViewController::Completion completion);
};

// The topmost parent does the presenting, whichever child was asked. When the presenter already
// presents something or is not in a window, the request is only logged and the completion is not
// called.
void UIViewController::presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                                             Completion completion) {
    auto me = self();
    if (!controller || !me) return;
    auto presenter = me;
    while (auto p = presenter->parentViewController()) presenter = p;
    if (controller == presenter || controller->parent_ || controller->presenting_.lock() || controller->presented_)
        NSException::raise(NSInvalidArgumentException,
                           "cannot present " + controller->description() + ": it is already shown or presenting");
    // Comes before the check on presented_: a dismissal still animating keeps that link until its
    // finish runs, and would otherwise make this request look like a second presentation.
    ZDPresentation::finishRunning(*presenter);
    if (presenter->presented_) {
        ZDLogInfo("Attempt to present {} on {}, which is already presenting {}", controller->description(),
                  presenter->description(), presenter->presented_->description());
        return;
    }
    auto window = presenter->view_ ? presenter->view_->window() : nullptr;
    if (!window) {
        ZDLogInfo("Attempt to present {} on {}, whose view is not in a window", controller->description(),
                  presenter->description());
        return;
    }
    ZDPresentation::present(presenter, controller, window, animated, std::move(completion));
}

void ZDPresentation::present(const std::shared_ptr<UIViewController>& presenter,
                             const std::shared_ptr<UIViewController>& controller, const std::shared_ptr<UIWindow>& window,
                             bool animated, UIViewController::Completion completion) {
    auto rec = std::make_shared<ZDPresentation>();
    rec->window = window;
    rec->covers = coversScreen(controller->modalPresentationStyle());
    rec->presenterView = presenter->view_;
    // Both places are taken before any view moves, since an animator receives the presenter's view
    // and may put it elsewhere.
    rec->presenterViewHome = Home::of(presenter->view_);
    rec->presenterLevel = levelView(*presenter);
    rec->presenterLevelHome = Home::of(rec->presenterLevel);
    rec->container = std::make_shared<ZDTransitionView>(window->bounds());
    rec->container->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);

    // The presenter owns the presented controller; the link back is weak, so the two do not keep
    // each other alive.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    controller->presentation_ = rec;

    auto view = controller->view();
    window->addSubview(rec->container);
    // The transform is reset before the frame is set, because a UIKit frame is only meaningful
    // under the identity transform.
    view->setTransform(CGAffineTransformIdentity);
    view->setAlpha(1);
    view->setFrame(rec->container->bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    rec->container->addSubview(view);

    controller->beingPresented_ = true;
    // The disappearing side begins first and ends last, here and in dismiss, which gives the order
    // will disappear, will appear, did appear, did disappear.
    if (rec->covers) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    // Layout is settled before the animation starts, so the built-in animation changes only the
    // transform or the alpha.
    rec->container->layoutIfNeeded();

    // Shared by every copy of finish. The record, the animation and the animator's context each
    // hold one; the first call does the work and later calls return at once.
    auto done = std::make_shared<bool>(false);
    // Weak, because the record stores finish and a strong capture would make the record own
    // itself.
    std::weak_ptr<ZDPresentation> weakRec = rec;
    auto finish = [done, weakRec, presenter, controller, completion = std::move(completion)] {
        if (*done) return;
        *done = true;
        auto rec = weakRec.lock();
        if (rec) {
            rec->finish = nullptr;
            // Must come before the level is removed below. For a presenter that is not itself
            // presented, view and level are the same, and restoring it afterwards would put it
            // back in the window.
            rec->presenterViewHome.restore(rec->presenterView);
        }
        controller->beingPresented_ = false;
        controller->endAppearanceTransition();
        if (rec && rec->covers) {
            presenter->endAppearanceTransition();
            if (rec->presenterLevel) rec->presenterLevel->removeFromSuperview();
        }
        // Runs last, when the links and appearance states are settled and finish is cleared, so it
        // can start another presentation or dismissal.
        if (completion) completion();
    };
    rec->finish = finish;

    std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
    if (animated)
        if (auto delegate = controller->transitioningDelegate())
            animator = delegate->animationControllerForPresentedController(controller, presenter, presenter);
    if (animator) {
        rec->animator = animator;
        // The record keeps the context and animator alive after this function returns. The
        // transition then ends when the animator calls completeTransition, or earlier if
        // finishRunning steps in.
        rec->context = std::make_shared<UIViewControllerContextTransitioning>(
            rec->container, presenter, controller, presenter->view_, view, true, [finish](bool) { finish(); });
        animator->animateTransition(*rec->context);
        return;
    }
    if (!animated) {
        finish();
        return;
    }
    // The slide starts one container height down, just out of sight: in a container 800 high the
    // view moves from an offset of 800 to 0.
    CGFloat height = rec->container->bounds().size.height;
    bool dissolve = controller->modalTransitionStyle() == UIModalTransitionStyle::CrossDissolve;
    if (dissolve) view->setAlpha(0);
    else view->setTransform(CGAffineTransformMakeTranslation(0, height));
    UIView::animateWithDuration(
        UIViewController::kPresentationDuration,
        [view, dissolve] {
            if (dissolve) view->setAlpha(1);
            else view->setTransform(CGAffineTransformIdentity);
        },
        [finish](bool) { finish(); });
}

// Dismisses what this controller or a parent presents; failing that, the presented controller it
// belongs to. With A presenting B and B presenting C, calling it on A removes B and C, while
// calling it on B or C removes only C. With nothing to dismiss, the completion runs at once.
void UIViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
    auto me = self();
    if (!me) return;
    // The targets are looked up only after this, as ending a running dismissal changes the links
    // they are found through.
    ZDPresentation::finishRunning(*me);
    std::shared_ptr<UIViewController> target = presentedViewController();
    std::shared_ptr<UIViewController> presenter;
    if (target) {
        presenter = target->presenting_.lock();
    } else {
        auto top = me;
        while (auto p = top->parentViewController()) top = p;
        presenter = top->presenting_.lock();
        if (presenter) target = top;
    }
    if (!presenter || !target) {
        if (completion) completion();
        return;
    }
    ZDPresentation::dismiss(presenter, target, animated, std::move(completion));
}

void ZDPresentation::dismiss(const std::shared_ptr<UIViewController>& presenter, const std::shared_ptr<UIViewController>& target,
                             bool animated, UIViewController::Completion completion) {
    // Ordered from the target up to the top controller. Only the top one animates; the copies also
    // keep the controllers alive once the links between them are cut.
    std::vector<std::shared_ptr<UIViewController>> chain;
    for (auto c = target; c; c = c->presented_) chain.push_back(c);
    auto top = chain.back();
    auto targetRec = target->presentation_;
    auto topRec = top->presentation_;
    if (!targetRec || !topRec) return;

    // Controllers between the target and the top go at once, without animation.
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        // The top entry is skipped: with three controllers i takes 1, then 0, and with one the
        // loop does not run. Each container was added to the window itself, so removing the lower
        // ones leaves the top one showing.
        auto& c = chain[i];
        c->beginAppearanceTransition(false, false);
        c->endAppearanceTransition();
        if (c->presentation_ && c->presentation_->container) c->presentation_->container->removeFromSuperview();
    }
    // The presenting level comes back under the top controller.
    if (targetRec->presenterLevel && !targetRec->presenterLevel->window())
        targetRec->presenterLevelHome.restore(targetRec->presenterLevel);

    // Read before any appearance call and kept for finish, so the presenter's begin and end calls
    // stay paired. A presenter that stayed visible under a non-covering style gets neither.
    bool presenterCovered = !presenter->isAppeared();
    top->beingDismissed_ = true;
    top->beginAppearanceTransition(false, animated);
    if (presenterCovered) presenter->beginAppearanceTransition(true, animated);
    if (presenter->view_) presenter->view_->layoutIfNeeded();

    auto view = top->view_;
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<ZDPresentation> weakTop = topRec;
    auto finish = [done, weakTop, chain, presenter, top, targetRec, presenterCovered, view,
                   completion = std::move(completion)] {
        if (*done) return;
        *done = true;
        if (auto rec = weakTop.lock()) rec->finish = nullptr;
        // Done before the containers go: if an animator moved the presenter's view into one of
        // them, removing it would take that view out of the window.
        targetRec->presenterViewHome.restore(targetRec->presenterView);
        for (auto& c : chain)
            if (c->presentation_ && c->presentation_->container) c->presentation_->container->removeFromSuperview();
        // The slide leaves the view shifted and the dissolve leaves it at alpha 0; both are undone
        // so the view is visible if used again.
        if (view) {
            view->setTransform(CGAffineTransformIdentity);
            view->setAlpha(1);
        }
        if (presenter->presented_ == chain.front()) presenter->presented_ = nullptr;
        // Every link is cut before the completion runs, so these controllers can be presented
        // again from there.
        for (auto& c : chain) {
            c->presenting_.reset();
            c->presented_ = nullptr;
            c->presentation_.reset();
        }
        top->beingDismissed_ = false;
        if (presenterCovered) presenter->endAppearanceTransition();
        top->endAppearanceTransition();
        if (completion) completion();
    };
    // The presentation's own finish was already run and cleared by finishRunning, so the slot is
    // free for the dismissal's.
    topRec->finish = finish;

    std::shared_ptr<UIViewControllerAnimatedTransitioning> animator;
    if (animated)
        if (auto delegate = top->transitioningDelegate()) animator = delegate->animationControllerForDismissedController(top);
    if (animator) {
        topRec->animator = animator;
        // From and to swap roles here: the top controller leaves and the presenter arrives, even
        // when several controllers are being dismissed.
        topRec->context = std::make_shared<UIViewControllerContextTransitioning>(
            topRec->container, top, presenter, view, presenter->view_, true, [finish](bool) { finish(); });
        animator->animateTransition(*topRec->context);
        return;
    }
    // Without a loaded view there is nothing to animate, so the dismissal ends immediately.
    if (!animated || !view) {
        finish();
        return;
    }
    CGFloat height = topRec->container->bounds().size.height;
    bool dissolve = top->modalTransitionStyle() == UIModalTransitionStyle::CrossDissolve;
    UIView::animateWithDuration(
        UIViewController::kPresentationDuration,
        [view, dissolve, height] {
            if (dissolve) view->setAlpha(0);
            else view->setTransform(CGAffineTransformMakeTranslation(0, height));
        },
        [finish](bool) { finish(); });
}

// The nearest link wins, starting with the controller itself. Since the topmost parent holds the
// link, a child finds what was presented on its behalf.
std::shared_ptr<UIViewController> UIViewController::presentedViewController() const {
    for (const UIViewController* c = this; c; c = c->parent_)
        if (c->presented_) return c->presented_;
    return nullptr;
}

// Climbs the parents in the same way, so a child inside a presented controller also finds the
// presenter.
std::shared_ptr<UIViewController> UIViewController::presentingViewController() const {
    for (const UIViewController* c = this; c; c = c->parent_)
        if (auto p = c->presenting_.lock()) return p;
    return nullptr;
}

// ---- The transition context

UIViewControllerContextTransitioning::UIViewControllerContextTransitioning(
    std::shared_ptr<UIView> container, std::shared_ptr<UIViewController> from, std::shared_ptr<UIViewController> to,
    std::shared_ptr<UIView> fromView, std::shared_ptr<UIView> toView, bool animated, CompletionHandler onComplete)
    : container_(std::move(container)),
      from_(std::move(from)),
      to_(std::move(to)),
      fromView_(std::move(fromView)),
      toView_(std::move(toView)),
      animated_(animated),
      onComplete_(std::move(onComplete)) {}

std::shared_ptr<UIViewController> UIViewControllerContextTransitioning::viewControllerForKey(std::string_view key) const {
    if (key == UITransitionContextFromViewControllerKey) return from_;
    if (key == UITransitionContextToViewControllerKey) return to_;
    return nullptr;
}

std::shared_ptr<UIView> UIViewControllerContextTransitioning::viewForKey(std::string_view key) const {
    if (key == UITransitionContextFromViewKey) return fromView_;
    if (key == UITransitionContextToViewKey) return toView_;
    return nullptr;
}

// Only the departing controller has a known starting frame, the full container. Others get the
// zero rectangle, UIKit's way of saying the frame is not known, and the animator picks the start.
CGRect UIViewControllerContextTransitioning::initialFrameForViewController(const UIViewController& controller) const {
    if (from_.get() == &controller && container_) return container_->bounds();
    return CGRectZero;
}

// The mirror case: only the arriving controller has a known end frame, and the departing one may
// finish wherever the animator likes.
CGRect UIViewControllerContextTransitioning::finalFrameForViewController(const UIViewController& controller) const {
    if (to_.get() == &controller && container_) return container_->bounds();
    return CGRectZero;
}

// Only the first call counts. The state flags are set before the handler runs, so a repeated call
// from inside it returns at once.
void UIViewControllerContextTransitioning::completeTransition(bool didComplete) {
    if (completed_) return;
    completed_ = true;
    cancelled_ = !didComplete;
    // Moved to a local because the handler can end a dismissal and release the record that owns
    // this context; nothing here touches a member after the call.
    auto handler = std::move(onComplete_);
    onComplete_ = nullptr;
    if (handler) handler(didComplete);
}
