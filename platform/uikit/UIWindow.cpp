#include "uikit/UIWindow.h"

#include <algorithm>

#include "uikit/UIScreen.h"

namespace {
struct Registry {
    std::vector<std::weak_ptr<UIWindow>> windows;
    std::weak_ptr<UIWindow> key;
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
    auto& r = registry();
    if (r.keyIdentity == this) r.keyIdentity = nullptr;
    std::erase_if(r.windows, [](const std::weak_ptr<UIWindow>& w) { return w.expired(); });
}

void UIWindow::registerWindow() {
    if (registered_) return;
    auto self = std::dynamic_pointer_cast<UIWindow>(weak_from_this().lock());
    if (!self) return;
    registered_ = true;
    registry().windows.push_back(self);
}

void UIWindow::makeKeyAndVisible() {
    setHidden(false);
    makeKeyWindow();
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

std::vector<std::shared_ptr<UIWindow>> UIWindow::windows() {
    std::vector<std::shared_ptr<UIWindow>> out;
    for (auto& w : registry().windows)
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

void UIWindow::setRootView(const std::shared_ptr<UIView>& view) {
    auto old = rootView_.lock();
    if (old == view) return;
    if (old && old->superviewPointer() == this) old->removeFromSuperview();
    rootView_ = view;
    if (!view) return;
    view->setFrame(bounds());
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    insertSubview(view, 0);
}

void UIWindow::setHidden(bool hidden) {
    UIView::setHidden(hidden);
    if (!hidden) registerWindow();
}

void UIWindow::setApplicationResponder(const std::shared_ptr<UIResponder>& responder) {
    registry().application = responder;
}

std::shared_ptr<UIResponder> UIWindow::nextResponder() const {
    if (auto c = viewDelegate()) return c;
    return registry().application.lock();
}
