/*
 * Contains a list of child controllers, shows the selected one's view in a content view, and keeps
 * a tab bar at the bottom in step with the list. Selection by index, by controller, by tap or
 * through a new list ends in select(), which swaps the views and sends the appearance calls; only
 * taps consult the delegate. The tab bar exists from construction on, while the content view
 * appears in loadView, so methods that need the content view check for it first. Layout then sizes
 * the content according to whether it may reach under the bar.
 */
#include "uikit/UITabBarController.h"

#include <algorithm>

#include "foundation/NSException.h"
#include "foundation/NSRange.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UINavigationController.h"
#include "uikit/UIScreen.h"
#include "uikit/UITabBar.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIView.h"

UITabBarController::UITabBarController() { tabBar_ = std::make_shared<UITabBar>(); }
UITabBarController::~UITabBarController() = default;

std::shared_ptr<UITabBarController> UITabBarController::selfTabs() {
    // Null when no shared_ptr owns this object, as during construction.
    return std::dynamic_pointer_cast<UITabBarController>(weak_from_this().lock());
}

std::vector<std::shared_ptr<UIViewController>> UITabBarController::appearanceChildren() const {
    // Only the selected child takes part in this controller's appearance; the other tabs stay out
    // of it.
    if (selected_ && isViewLoaded()) return {selected_};
    return {};
}

void UITabBarController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    contentView_ = std::make_shared<UIView>(view->bounds());
    view->addSubview(contentView_);
    view->addSubview(tabBar_);
    // Weak because this controller owns the tab bar, which owns the handler; a strong reference
    // would keep all of them alive.
    std::weak_ptr<UITabBarController> weak = selfTabs();
    tabBar_->setSelectionHandler([weak](const std::shared_ptr<UITabBarItem>& item) {
        auto tabs = weak.lock();
        if (!tabs) return;
        // The loop runs over a copy, since selecting calls the delegate, which may replace the
        // list; the copy also keeps the chosen controller alive meanwhile.
        for (auto& c : std::vector<std::shared_ptr<UIViewController>>(tabs->controllers_))
            if (c->tabBarItem() == item) {
                tabs->selectFromTabBar(c);
                return;
            }
    });
    // The view must be set before showSelectedView, which calls view() at its end.
    setView(view);
    showSelectedView();
}

void UITabBarController::showSelectedView() {
    if (!contentView_) return;
    // Copied because removeFromSuperview changes the list being walked. The isViewLoaded test
    // avoids loading the selected view merely to compare it.
    for (auto& sub : std::vector<std::shared_ptr<UIView>>(contentView_->subviews()))
        if (!selected_ || !selected_->isViewLoaded() || sub != selected_->view()) sub->removeFromSuperview();
    if (selected_) {
        auto v = selected_->view();
        // A view that is already in place is not added again, so repeated calls are harmless to
        // the hierarchy.
        if (v->superviewPointer() != contentView_.get()) {
            v->setFrame(contentView_->bounds());
            v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
            contentView_->addSubview(v);
        }
    }
    view()->setNeedsLayout();
}

void UITabBarController::layoutContainerViews() {
    if (!contentView_) return;
    CGRect b = view()->bounds();
    tabBar_->setFrame(CGRectMake(0, b.size.height - UITabBar::kHeight, b.size.width, UITabBar::kHeight));
    // The selected view reaches under a translucent bar unless it keeps its bottom edge clear of bars.
    const bool underBar = selected_ && !tabBar_->isHidden() && (selected_->edgesForExtendedLayout() & UIRectEdgeBottom) &&
                          (tabBar_->isTranslucent() || selected_->extendedLayoutIncludesOpaqueBars());
    // For a view 568 points high the bar starts at 519. The content is 519 points high when it
    // stops at the bar, and 568 when it runs beneath or the bar is hidden.
    const CGFloat contentHeight = underBar || tabBar_->isHidden() ? b.size.height : b.size.height - UITabBar::kHeight;
    contentView_->setFrame(CGRectMake(0, 0, b.size.width, std::max<CGFloat>(0, contentHeight)));
    if (selected_ && selected_->isViewLoaded() && selected_->view()->superviewPointer() == contentView_.get()) {
        selected_->view()->setFrame(contentView_->bounds());
        // A navigation controller keeps its screens clear of both its bar and this one.
        if (!std::dynamic_pointer_cast<UINavigationController>(selected_))
            selected_->adjustScrollViewInsetsForBars(std::nullopt, bottomBarsTop());
    }
}

std::optional<CGFloat> UITabBarController::bottomBarsTop() const {
    // Without a loaded content view or a visible bar there is no edge to keep clear of.
    if (!contentView_ || tabBar_->isHidden()) return std::nullopt;
    return CGRectGetMinY(tabBar_->convertRectToView(tabBar_->bounds(), nullptr));
}

void UITabBarController::tabBarItemsChanged() {
    std::vector<std::shared_ptr<UITabBarItem>> items;
    for (auto& c : controllers_) items.push_back(c->tabBarItem());
    tabBar_->setItems(std::move(items));
    // The items go in first, because the bar ignores a selected item that is not in its list.
    tabBar_->setSelectedItem(selected_ ? selected_->tabBarItem() : nullptr);
}

// Swaps the selected child in one of two ways. When this controller is on screen, both children
// get a full, unanimated appearance transition around the swap. Otherwise the swap only fits
// itself into whatever transition this controller is in. Null is allowed and leaves nothing
// selected.
void UITabBarController::select(const std::shared_ptr<UIViewController>& controller) {
    auto old = selected_;
    if (old == controller) return;
    // Holds this controller alive while the children's callbacks run.
    auto keep = selfTabs();
    bool shown = isAppeared() && isViewLoaded() && view()->window();
    if (!shown) {
        // While appearing, the new selection takes the old one's part in this controller's appearance.
        bool appearing = isAppearingNow();
        if (appearing && old) {
            // The old child has already begun to appear along with this controller, so it is sent
            // a complete disappearance before the new child begins.
            old->beginAppearanceTransition(false, false);
            old->endAppearanceTransition();
        }
        // Here only the end call is sent, closing the old child's transition before it stops being
        // the child that appearanceChildren reports.
        if (isDisappearingNow() && old) old->endAppearanceTransition();
        selected_ = controller;
        if (isViewLoaded()) showSelectedView();
        if (appearing && controller) controller->beginAppearanceTransition(true, false);
        tabBar_->setSelectedItem(controller ? controller->tabBarItem() : nullptr);
        layoutViewIfInWindow();
        return;
    }
    // Both begin calls come before the views change, and both end calls after layoutIfNeeded, so
    // the children are told the transition is over only once the new view is in place with its
    // final frame.
    if (old) old->beginAppearanceTransition(false, false);
    if (controller) controller->beginAppearanceTransition(true, false);
    selected_ = controller;
    showSelectedView();
    tabBar_->setSelectedItem(controller ? controller->tabBarItem() : nullptr);
    view()->layoutIfNeeded();
    if (old) old->endAppearanceTransition();
    if (controller) controller->endAppearanceTransition();
}

void UITabBarController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool) {
    std::erase(controllers, nullptr);
    // Duplicates are looked for before anything is changed, so a rejected list leaves the current
    // one untouched.
    for (std::size_t i = 0; i < controllers.size(); ++i)
        for (std::size_t j = i + 1; j < controllers.size(); ++j)
            if (controllers[i] == controllers[j])
                NSException::raise(NSInvalidArgumentException, "a view controller cannot be in a tab bar twice");
    auto keep = selfTabs();
    auto old = controllers_;
    std::vector<std::shared_ptr<UIViewController>> added, removed;
    // Only real differences get parent messages. Going from A, B to B, C adds C and removes A,
    // while B is told nothing.
    for (auto& c : controllers)
        if (!zdContains(old, c)) added.push_back(c);
    for (auto& c : old)
        if (!zdContains(controllers, c)) removed.push_back(c);
    for (auto& c : added) {
        c->willMoveToParentViewController(keep);
        attachChild(c);
    }
    for (auto& c : removed) c->willMoveToParentViewController(nullptr);
    controllers_ = std::move(controllers);
    orderChildrenLike(controllers_);

    std::vector<std::shared_ptr<UITabBarItem>> items;
    for (auto& c : controllers_) items.push_back(c->tabBarItem());
    tabBar_->setItems(std::move(items));

    // The selected controller stays while it is in the list; otherwise the first is selected.
    std::shared_ptr<UIViewController> next = selected_ && zdContains(controllers_, selected_) ? selected_
                                             : controllers_.empty()                           ? nullptr
                                                                                              : controllers_.front();
    // The selection moves while removed controllers are still attached, so a removed one that was
    // on screen goes through its disappearance as a child and is detached afterwards.
    select(next);
    // Needed because select returns early when the selection is unchanged, and so does not touch
    // the bar.
    tabBar_->setSelectedItem(next ? next->tabBarItem() : nullptr);

    for (auto& c : removed) {
        detachChild(c);
        c->didMoveToParentViewController(nullptr);
    }
    for (auto& c : added) c->didMoveToParentViewController(keep);
}

void UITabBarController::setSelectedViewController(const std::shared_ptr<UIViewController>& controller) {
    if (!controller || !zdContains(controllers_, controller))
        NSException::raise(NSInvalidArgumentException, "only a view controller of the tab bar controller's list can be selected");
    select(controller);
}

NSInteger UITabBarController::selectedIndex() const {
    auto it = std::find(controllers_.begin(), controllers_.end(), selected_);
    if (!selected_ || it == controllers_.end()) return static_cast<NSInteger>(NSNotFound);
    return static_cast<NSInteger>(it - controllers_.begin());
}

void UITabBarController::setSelectedIndex(NSInteger index) {
    // An index out of range is ignored, whereas setSelectedViewController raises for an unknown
    // controller.
    if (index < 0 || index >= static_cast<NSInteger>(controllers_.size())) return;
    select(controllers_[static_cast<std::size_t>(index)]);
}

bool UITabBarController::selectFromTabBar(const std::shared_ptr<UIViewController>& controller) {
    if (!controller || !zdContains(controllers_, controller)) return false;
    auto keep = selfTabs();
    // The delegate may refuse. The result then tells whether the controller was selected already,
    // not whether the tap was accepted.
    if (auto d = delegate(); d && !d->tabBarControllerShouldSelectViewController(*this, controller))
        return selected_ == controller;
    if (selected_ == controller) {
        // A second tap on the selected tab takes its navigation stack back to the root.
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller)) nav->popToRootViewControllerAnimated(true);
    } else {
        select(controller);
    }
    // The delegate is fetched again, as it may have changed during the selection. It is told about
    // a repeated tap on the selected tab as well.
    if (auto d = delegate()) d->tabBarControllerDidSelectViewController(*this, controller);
    return true;
}

bool UITabBarController::shouldAutorotate() const {
    // Rotation questions go to the visible child, and to the base class only when nothing is
    // selected.
    return selected_ ? selected_->shouldAutorotate() : UIViewController::shouldAutorotate();
}

UIInterfaceOrientationMask UITabBarController::supportedInterfaceOrientations() const {
    return selected_ ? selected_->supportedInterfaceOrientations() : UIViewController::supportedInterfaceOrientations();
}
