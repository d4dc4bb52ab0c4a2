/*
 * Keeps a stack of view controllers and shows the top one's view under a navigation bar that
 * mirrors the stack. Pushes, pops and whole replacements each work out a new list and hand it to
 * changeStack, inside runStackOperation, which tells the registered hooks before and after.
 * changeStack updates parents and bar items, then swaps the views at once or with a slide,
 * depending on whether the controller is on screen. The stack says what should be shown and
 * shownTop_ what is shown, and the two may differ while a change is under way.
 * layoutContainerViews places the bar and the content around the status and tab bars.
 */
#include "uikit/UINavigationController.h"

#include <algorithm>

#include "foundation/NSException.h"
#include "uikit/UIApplication.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UINavigationBar.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarController.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

namespace {
// One list for all navigation controllers, called in the order of registration. Adding the same
// hooks twice means they are called twice; removing them takes out every entry.
std::vector<std::shared_ptr<UINavigationControllerHooks>>& hooksList() {
    static std::vector<std::shared_ptr<UINavigationControllerHooks>> list;
    return list;
}
}  // namespace

void UINavigationController::addHooks(std::shared_ptr<UINavigationControllerHooks> hooks) {
    if (hooks) hooksList().push_back(std::move(hooks));
}

void UINavigationController::removeHooks(const std::shared_ptr<UINavigationControllerHooks>& hooks) {
    std::erase(hooksList(), hooks);
}

// The bar is made here and not with the view, so it can be set up before the view is loaded.
UINavigationController::UINavigationController() { navigationBar_ = std::make_shared<UINavigationBar>(); }

UINavigationController::UINavigationController(const std::shared_ptr<UIViewController>& rootViewController)
    : UINavigationController() {
    // Written to the stack directly: during construction selfNav() gives null, and changeStack
    // needs it as the parent. The bar gets this controller's item when the view loads.
    if (rootViewController) {
        stack_.push_back(rootViewController);
        attachChild(rootViewController);
    }
}

UINavigationController::~UINavigationController() = default;

std::shared_ptr<UINavigationController> UINavigationController::selfNav() {
    return std::dynamic_pointer_cast<UINavigationController>(weak_from_this().lock());
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
    return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<UIViewController> UINavigationController::visibleViewController() const {
    if (auto presented = presentedViewController()) return presented;
    return topViewController();
}

// Answers with the controller whose view is in place, which need not be the top of the stack in
// the middle of a change.
std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const {
    auto shown = shownTop_.lock();
    if (shown && isViewLoaded()) return {shown};
    return {};
}

// ---- The view

void UINavigationController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    contentView_ = std::make_shared<UIView>(view->bounds());
    contentView_->setClipsToBounds(true);
    view->addSubview(contentView_);
    // Added after the content view so that it lies above it, which a translucent bar needs when
    // content runs underneath.
    view->addSubview(navigationBar_);
    // Weak, because this controller owns the bar and a strong reference in the bar's action would
    // keep both alive for good.
    std::weak_ptr<UINavigationController> weak = selfNav();
    navigationBar_->setBackAction([weak] {
        if (auto nav = weak.lock()) nav->popViewControllerAnimated(true);
    });
    // Set before showTopView, which calls view() and relies on it being there.
    setView(view);
    updateBarItems();
    showTopView();
}

// Swaps the views without a transition and sends no appearance calls; those are up to the caller.
// Does nothing when the top is already shown.
void UINavigationController::showTopView() {
    if (!contentView_) return;
    auto top = topViewController();
    auto shown = shownTop_.lock();
    if (shown == top) return;
    // The old view is taken out only if it is still in the content view, as it may have been moved
    // elsewhere.
    if (shown && shown->isViewLoaded() && shown->view()->superviewPointer() == contentView_.get())
        shown->view()->removeFromSuperview();
    shownTop_ = top;
    if (top) {
        auto v = top->view();
        v->setFrame(contentView_->bounds());
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        contentView_->addSubview(v);
    }
    view()->setNeedsLayout();
}

void UINavigationController::updateBarItems() {
    std::vector<std::shared_ptr<UINavigationItem>> items;
    for (auto& c : stack_) items.push_back(c->navigationItem());
    navigationBar_->setItems(std::move(items));
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool) {
    barHidden_ = hidden;
    navigationBar_->setHidden(hidden);
    if (isViewLoaded()) view()->setNeedsLayout();
    layoutViewIfInWindow();
}

// Places the bar, then the content view, then the shown view inside it, and last tells the shown
// controller where the bars end.
void UINavigationController::layoutContainerViews() {
    // A hook that forces a layout comes back here; the flag keeps the hooks from being called
    // again, while the layout itself still runs.
    if (!inLayoutHooks_) {
        inLayoutHooks_ = true;
        // Goes over a copy, so a hook may add or remove hooks during the call.
        for (auto hooks = hooksList(); auto& h : hooks) h->navigationControllerWillLayoutSubviews(*this);
        inLayoutHooks_ = false;
    }
    if (!contentView_) return;
    auto root = view();
    CGRect b = root->bounds();
    // The bar sits below the status bar when the navigation controller's view starts at the top of the screen.
    CGFloat top = 0;
    // With a status bar 20 high the bar spans 20 to 64. A view that starts lower on the screen, or
    // is in no window, has its bar at 0.
    if (auto window = root->window()) {
        CGPoint origin = root->convertPointToView(b.origin, nullptr);
        if (origin.y < 1) top = UIApplication::sharedApplication()->statusBarFrame().size.height;
    }
    navigationBar_->setFrame(CGRectMake(0, top, b.size.width, UINavigationBar::kHeight));
    CGFloat barBottom = barHidden_ ? 0 : top + UINavigationBar::kHeight;

    auto topController = topViewController();
    // Content runs under the bar if its controller extends to the top edge and the bar is
    // translucent, or the controller accepts opaque bars too. Otherwise it starts at the bar's
    // bottom, 64 in the example above.
    bool underBar = !barHidden_ && topController && (topController->edgesForExtendedLayout() & UIRectEdgeTop) &&
                    (navigationBar_->isTranslucent() || topController->extendedLayoutIncludesOpaqueBars());
    CGFloat contentTop = underBar || barHidden_ ? 0 : barBottom;
    // A tab bar over this view's bottom: a screen that keeps its bottom edge clear of it ends above it.
    auto tabs = tabBarController();
    const std::optional<CGFloat> tabBarTop = tabs ? tabs->bottomBarsTop() : std::nullopt;
    CGFloat contentBottom = b.size.height;
    // The tab bar's top is in window coordinates and is converted to this view's. With content
    // from 64 and a tab bar at 519, the content view is 455 high.
    if (tabBarTop && topController &&
        !((topController->edgesForExtendedLayout() & UIRectEdgeBottom) &&
          (tabs->tabBar()->isTranslucent() || topController->extendedLayoutIncludesOpaqueBars())))
        contentBottom = std::clamp<CGFloat>(root->convertPointFromView({0, *tabBarTop}, nullptr).y, contentTop, b.size.height);
    contentView_->setFrame(CGRectMake(0, contentTop, b.size.width, std::max<CGFloat>(0, contentBottom - contentTop)));
    if (auto shown = shownTop_.lock(); shown && shown->isViewLoaded()) {
        auto v = shown->view();
        // During a slide the view carries a translation, and a frame must not be set on a
        // transformed view.
        if (v->superviewPointer() == contentView_.get() && CGAffineTransformIsIdentity(v->transform()))
            v->setFrame(contentView_->bounds());
        // The content scroll view keeps its content clear of the bar that lies over it.
        std::optional<CGFloat> barBottomEdge;
        // A hidden bar leaves the edge empty, which differs from an edge at 0. Like the tab bar's
        // top, it is in window coordinates.
        if (!barHidden_)
            barBottomEdge = CGRectGetMaxY(navigationBar_->convertRectToView(navigationBar_->bounds(), nullptr));
        shown->adjustScrollViewInsetsForBars(barBottomEdge, tabBarTop);
    }
}

// ---- Stack operations

void UINavigationController::runStackOperation(UINavigationStackOperation op, const std::function<void()>& body) {
    // Keeps this controller alive if a hook or the body drops the last other reference to it. The
    // hooks are called even when the body finds nothing to do.
    auto keep = selfNav();
    for (auto hooks = hooksList(); auto& h : hooks) h->navigationControllerWillChangeStack(*this, op);
    body();
    for (auto hooks = hooksList(); auto& h : hooks) h->navigationControllerDidChangeStack(*this, op);
}

void UINavigationController::pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated) {
    if (!controller) return;
    // Checked before the hooks are told, so a refused push is not announced to them.
    if (zdContains(stack_, controller) || controller.get() == this)
        NSException::raise(NSInvalidArgumentException, "Pushing the same view controller instance more than once is not supported (" +
                                                            controller->description() + ")");
    if (controller->presentingViewController() && !controller->parentViewController())
        NSException::raise(NSInvalidArgumentException, "a presented view controller cannot be pushed");
    runStackOperation(UINavigationStackOperation::Push, [&] {
        auto list = stack_;
        list.push_back(controller);
        changeStack(std::move(list), animated);
    });
}

// The root stays: with fewer than two controllers the result is null. The size is checked inside
// the body, after the hooks, since they may have changed the stack.
std::shared_ptr<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
    std::shared_ptr<UIViewController> popped;
    runStackOperation(UINavigationStackOperation::Pop, [&] {
        if (stack_.size() < 2) return;
        popped = stack_.back();
        auto list = stack_;
        list.pop_back();
        changeStack(std::move(list), animated);
    });
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const std::shared_ptr<UIViewController>& controller, bool animated) {
    std::vector<std::shared_ptr<UIViewController>> popped;
    runStackOperation(UINavigationStackOperation::PopToViewController, [&] {
        // From a stack A, B, C, D, popping to B returns C and D, bottom first. A controller that
        // is missing or already on top gives an empty list. Both lists are copied out before
        // changeStack replaces the stack the iterator points into.
        auto it = std::find(stack_.begin(), stack_.end(), controller);
        if (it == stack_.end()) return;
        popped.assign(it + 1, stack_.end());
        if (popped.empty()) return;
        changeStack(std::vector<std::shared_ptr<UIViewController>>(stack_.begin(), it + 1), animated);
    });
    return popped;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
    std::vector<std::shared_ptr<UIViewController>> popped;
    runStackOperation(UINavigationStackOperation::PopToRoot, [&] {
        if (stack_.size() < 2) return;
        popped.assign(stack_.begin() + 1, stack_.end());
        changeStack({stack_.front()}, animated);
    });
    return popped;
}

void UINavigationController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
    // Nulls go first, so that two of them do not count as a duplicate.
    std::erase(controllers, nullptr);
    for (std::size_t i = 0; i < controllers.size(); ++i)
        for (std::size_t j = i + 1; j < controllers.size(); ++j)
            if (controllers[i] == controllers[j])
                NSException::raise(NSInvalidArgumentException, "a view controller cannot be in a navigation stack twice");
    runStackOperation(UINavigationStackOperation::SetViewControllers,
                      [&] { changeStack(std::move(controllers), animated); });
}

void UINavigationController::finishRunningTransitions() {
    if (finishTransition_) {
        // Called through a copy, because finishing clears finishTransition_ and would otherwise
        // destroy the function while it runs.
        auto finish = finishTransition_;
        finish();
    }
}

// Takes the complete new list, bottom first, and brings parents, bar and views in line with it.
// There are three ways out: the top stays the same or no view is loaded, the controller is off
// screen, or the change is shown.
void UINavigationController::changeStack(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
    auto keep = selfNav();
    // A slide still running is ended first, so that its appearance and parent calls are complete
    // before the new change starts.
    finishRunningTransitions();
    auto old = stack_;
    auto oldTop = shownTop_.lock();
    // Without a view nothing is shown, so the top of the stack stands in for the comparison.
    if (!isViewLoaded()) oldTop = topViewController();
    // Going from A, B to A, C, C is added and B removed; A gets no parent calls.
    std::vector<std::shared_ptr<UIViewController>> added, removed;
    for (auto& c : controllers)
        if (!zdContains(old, c)) added.push_back(c);
    for (auto& c : old)
        if (!zdContains(controllers, c)) removed.push_back(c);

    // Added controllers become children at once, while removed ones stay children until settle, so
    // they can still take part in the transition. The moving flags are set before the appearance
    // calls so that these can read them.
    for (auto& c : added) {
        c->willMoveToParentViewController(keep);
        attachChild(c);
        setMovingToParentFor(c, true);
    }
    for (auto& c : removed) {
        c->willMoveToParentViewController(nullptr);
        setMovingFromParentFor(c, true);
    }
    stack_ = std::move(controllers);
    orderChildrenLike(stack_);
    auto newTop = topViewController();
    updateBarItems();

    bool shown = isAppeared() && isViewLoaded() && view()->window();
    // A top that was not in the old stack comes in like a push; one that was already there comes
    // back like a pop, whichever operation asked for it.
    bool push = newTop && !zdContains(old, newTop);
    bool animate = animated && shown && oldTop && newTop && oldTop != newTop && UIView::areAnimationsEnabled();
    std::vector<std::shared_ptr<UIViewController>> finishing = removed;

    // Completes the parent changes begun above. It holds its lists and this controller by value,
    // since after a slide it runs long after this call has returned.
    auto settle = [keep, added, removed] {
        for (auto& c : removed) {
            UIViewController::setMovingFromParentFor(c, false);
            keep->detachChild(c);
            c->didMoveToParentViewController(nullptr);
        }
        for (auto& c : added) {
            UIViewController::setMovingToParentFor(c, false);
            c->didMoveToParentViewController(keep);
        }
    };

    // For example, replacing controllers below the top changes the back button but no view.
    if (!isViewLoaded() || oldTop == newTop) {
        // Nothing on screen changes: the new top (when the view exists) simply takes its place.
        if (isViewLoaded()) showTopView();
        layoutViewIfInWindow();
        settle();
        return;
    }

    if (!shown) {
        // The navigation controller is not on screen: no transition to show. While it is appearing, the new top
        // takes the old one's part in its appearance; while it is disappearing, the old top ends its own.
        bool appearing = isAppearingNow();
        // The old top's disappearance is finished before the views are swapped, and the new top's
        // appearance is begun after. It is not ended here, as this controller's own appearance is
        // still under way.
        if (appearing && oldTop) {
            oldTop->beginAppearanceTransition(false, false);
            oldTop->endAppearanceTransition();
        }
        if (isDisappearingNow() && oldTop) oldTop->endAppearanceTransition();
        showTopView();
        if (appearing && newTop) newTop->beginAppearanceTransition(true, false);
        layoutViewIfInWindow();
        settle();
        return;
    }

    // The delegate hears of changes made on screen; the two branches above return without telling
    // it.
    if (auto d = delegate(); d && newTop) d->navigationControllerWillShowViewController(*this, *newTop, animate);
    auto newView = newTop ? newTop->view() : nullptr;
    auto oldView = oldTop ? oldTop->view() : nullptr;
    if (newView) {
        // The transform is reset before the frame is set, as a frame means little on a transformed
        // view.
        newView->setTransform(CGAffineTransformIdentity);
        newView->setFrame(contentView_->bounds());
        newView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        // A pushed view goes on top. A view that comes back goes beneath the old one, which slides
        // off it.
        if (push || !oldView || oldView->superviewPointer() != contentView_.get()) contentView_->addSubview(newView);
        else contentView_->insertSubviewBelowSubview(newView, oldView);
    }
    // Set before the layout below, so that the content area is worked out from the new top's edges
    // and its view is sized. That layout must in turn come before the slide's transforms, since
    // transformed views are left out of it.
    shownTop_ = newTop;
    if (oldTop) oldTop->beginAppearanceTransition(false, animate);
    if (newTop) newTop->beginAppearanceTransition(true, animate);
    view()->setNeedsLayout();
    view()->layoutIfNeeded();

    // Shared by all copies of finish: it may run early through finishRunningTransitions and again
    // when the animation completes, and the second run must do nothing.
    auto done = std::make_shared<bool>(false);
    std::weak_ptr<UIViewController> weakOld = oldTop, weakNew = newTop;
    auto finish = [this, keep, done, weakOld, weakNew, oldView, newView, settle, animate] {
        if (*done) return;
        *done = true;
        // Cleared before the calls below, so a stack change made from one of them does not find
        // this transition still pending.
        finishTransition_ = nullptr;
        auto oldTop = weakOld.lock();
        auto newTop = weakNew.lock();
        if (oldView) {
            // The old view stays if its controller has become the shown one again.
            if (oldView->superviewPointer() == contentView_.get() && shownTop_.lock() != oldTop) oldView->removeFromSuperview();
            oldView->setTransform(CGAffineTransformIdentity);
        }
        if (newView) newView->setTransform(CGAffineTransformIdentity);
        // Comes before settle, so that the moving flags are still set during the final appearance
        // calls.
        if (oldTop) oldTop->endAppearanceTransition();
        if (newTop) newTop->endAppearanceTransition();
        settle();
        if (auto d = delegate(); d && newTop) d->navigationControllerDidShowViewController(*this, *newTop, animate);
    };
    if (!animate) {
        finish();
        return;
    }
    // Stored so that the next stack change can end the slide early. The function holds this
    // controller, and that reference goes when finish clears it.
    finishTransition_ = finish;
    CGFloat width = contentView_->bounds().size.width;
    // At a width of 320, a pushed view starts at 320 while the old one moves to about -107. A pop
    // runs the other way: the lower view starts at about -107 and the old one leaves to 320.
    if (push) newView->setTransform(CGAffineTransformMakeTranslation(width, 0));
    else newView->setTransform(CGAffineTransformMakeTranslation(-width / 3, 0));
    UIView::animateWithDuration(
        kTransitionDuration,
        [push, width, oldView, newView] {
            newView->setTransform(CGAffineTransformIdentity);
            if (oldView)
                oldView->setTransform(push ? CGAffineTransformMakeTranslation(-width / 3, 0)
                                           : CGAffineTransformMakeTranslation(width, 0));
        },
        [finish](bool) { finish(); });
}

// ---- Answers for the screen on top

UIStatusBarStyle UINavigationController::preferredStatusBarStyle() const {
    // The first hook that gives a style wins; without one, a black bar gets light status bar
    // content.
    for (auto hooks = hooksList(); auto& h : hooks)
        if (auto style = h->navigationControllerPreferredStatusBarStyle(*this)) return *style;
    return navigationBar_->barStyle() == UIBarStyle::Black ? UIStatusBarStyle::LightContent : UIStatusBarStyle::Default;
}

// This and the two orientation answers below come from the top of the stack, not from a presented
// controller; an empty stack falls back to the base class.
bool UINavigationController::shouldAutorotate() const {
    auto top = topViewController();
    return top ? top->shouldAutorotate() : UIViewController::shouldAutorotate();
}

UIInterfaceOrientationMask UINavigationController::supportedInterfaceOrientations() const {
    auto top = topViewController();
    return top ? top->supportedInterfaceOrientations() : UIViewController::supportedInterfaceOrientations();
}

UIInterfaceOrientation UINavigationController::preferredInterfaceOrientationForPresentation() const {
    auto top = topViewController();
    return top ? top->preferredInterfaceOrientationForPresentation()
               : UIViewController::preferredInterfaceOrientationForPresentation();
}
