/*
 * Keeps a process-wide list of windows and the key window, and swaps a window's root content while
 * telling the view controllers that they appear or disappear. Showing a window or making it key
 * enters it in the list, which holds weak references and so keeps no window alive. Hiding a window
 * leaves it listed. Both setHidden and setRootViewController bracket the change with begin and end
 * appearance calls.
 */
#include "uikit/UIWindow.h"

#include <algorithm>

#include "uikit/UIScreen.h"
#include "uikit/UIViewController.h"

namespace {
struct Registry {
    std::vector<std::weak_ptr<UIWindow>> windows;
    std::weak_ptr<UIWindow> key;
    // The key window's address, for comparison only; the destructor clears it, since the weak
    // reference has already expired by then.
    const UIWindow* keyIdentity = nullptr;
    std::weak_ptr<UIResponder> application;
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen()->bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) { UIView::setHidden(true); }

UIWindow::~UIWindow() {
    // A shown window that goes away leaves the screen.
    if (!isHidden()) UIDisplayChanges::noteChange();
    auto& r = registry();
    if (r.keyIdentity == this) r.keyIdentity = nullptr;
    // This window's own weak reference has expired too, so its entry goes with any other dead
    // ones.
    std::erase_if(r.windows, [](const std::weak_ptr<UIWindow>& w) { return w.expired(); });
}

void UIWindow::registerWindow() {
    if (registered_) return;
    auto self = std::dynamic_pointer_cast<UIWindow>(weak_from_this().lock());
    // Without a shared owner, as during construction, nothing is listed and registered_ stays
    // false, so a later call can still succeed.
    if (!self) return;
    registered_ = true;
    registry().windows.push_back(self);
}

void UIWindow::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
    layoutIfNeeded();
}

void UIWindow::makeKeyWindow() {
    auto self = std::dynamic_pointer_cast<UIWindow>(weak_from_this().lock());
    if (!self) return;
    registerWindow();
    registry().key = self;
    registry().keyIdentity = this;
}

bool UIWindow::isKeyWindow() const { return registry().keyIdentity == this && !registry().key.expired(); }

std::shared_ptr<UIWindow> UIWindow::keyWindow() { return registry().key.lock(); }

std::vector<std::shared_ptr<UIWindow>> UIWindow::visibleWindowsByLevel() {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (auto& w : windows())
        if (!w->isHidden()) out.push_back(w);
    // Stable, so equal levels keep their listing order: levels 0, 1000, 0 come out as first,
    // third, second.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

std::vector<std::shared_ptr<UIWindow>> UIWindow::windows() {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (auto& w : registry().windows)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

void UIWindow::setRootView(const std::shared_ptr<UIView>& view) {
    auto old = rootView_.lock();
    if (old == view) return;
    // A view that has since moved to another parent is left there.
    if (old && old->superviewPointer() == this) old->removeFromSuperview();
    if (!view) {
        rootView_.reset();
        return;
    }
    rootView_ = view;
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Index 0 puts the root beneath the window's other subviews.
    insertSubview(view, 0);
}

void UIWindow::setHidden(bool hidden) {
    bool was = isHidden();
    UIView::setHidden(hidden);
    if (!hidden) registerWindow();
    if (was == hidden) return;
    // Taken once, so begin and end reach the same controllers even if a callback changes the
    // presentation chain.
    auto shown = shownViewControllers();
    if (!hidden) layoutIfNeeded();
    for (auto& c : shown) c->beginAppearanceTransition(!hidden, false);
    for (auto& c : shown) c->endAppearanceTransition();
}

std::vector<std::shared_ptr<UIViewController>> UIWindow::shownViewControllers() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    for (auto c = rootViewController_; c; c = c->presented_) {
        // A controller whose view is elsewhere is skipped, but the walk goes on to those presented
        // over it.
        if (c->isViewLoaded() && c->view_->window().get() == this) out.push_back(c);
    }
    return out;
}

void UIWindow::setRootViewController(const std::shared_ptr<UIViewController>& controller) {
    auto old = rootViewController_;
    if (old == controller) return;
    bool shown = !isHidden();
    if (controller) controller->loadViewIfNeeded();
    // Decided before the swap, because afterwards the old view is no longer in this window.
    bool oldShown = shown && old && old->isViewLoaded() && old->view_->window().get() == this;
    if (oldShown) old->beginAppearanceTransition(false, false);
    rootViewController_ = controller;
    if (controller) {
        setRootView(controller->view());
        if (shown) {
            controller->beginAppearanceTransition(true, false);
            layoutIfNeeded();
        }
    } else {
        setRootView(nullptr);
    }
    if (oldShown) old->endAppearanceTransition();
    if (controller && shown) controller->endAppearanceTransition();
}

void UIWindow::setApplicationResponder(const std::shared_ptr<UIResponder>& responder) {
    registry().application = responder;
}

std::shared_ptr<UIResponder> UIWindow::nextResponder() const {
    if (auto c = viewDelegate()) return c;
    return registry().application.lock();
}
