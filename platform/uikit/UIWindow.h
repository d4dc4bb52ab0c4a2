#pragma once
// UIWindow: the root of a view tree shown on the screen. A window starts hidden and covers the screen
// unless given a frame; makeKeyAndVisible shows it and makes it the key window (the one that receives
// typed text). Shown windows are listed, oldest first, while they live. The root view fills the window and
// follows its size; a view controller layer builds on it to show its root controller's view.
#include <memory>
#include <vector>

#include "uikit/UIView.h"

class UIWindow : public UIView {
public:
    UIWindow();
    explicit UIWindow(CGRect frame);
    ~UIWindow() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    static std::shared_ptr<UIWindow> keyWindow();
    static std::vector<std::shared_ptr<UIWindow>> windows();

    CGFloat windowLevel() const { return windowLevel_; }
    void setWindowLevel(CGFloat level) { windowLevel_ = level; }

    // The view the window shows, filling its bounds; setting another replaces it.
    std::shared_ptr<UIView> rootView() const { return rootView_.lock(); }
    virtual void setRootView(const std::shared_ptr<UIView>& view);

    void setHidden(bool hidden) override;

    // What comes after the windows in the responder chain (the application), set by the application.
    static void setApplicationResponder(const std::shared_ptr<UIResponder>& responder);
    std::shared_ptr<UIResponder> nextResponder() const override;

private:
    void registerWindow();
    CGFloat windowLevel_ = 0;
    std::weak_ptr<UIView> rootView_;
    bool registered_ = false;
};
