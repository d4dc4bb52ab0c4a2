#pragma once
// UIWindow: the root of a view tree shown on the screen. A window starts hidden and covers the screen
// unless given a frame; makeKeyAndVisible shows it and makes it the key window (the one that receives
// typed text). Shown windows are listed, oldest first, while they live. The root view fills the window and
// follows its size. A root view controller's view is the root view; it appears when the window is shown with
// it (or given to a shown window) and disappears when the window hides or takes another root, together with
// the controllers presented over it.
#include <memory>
#include <vector>

#include "uikit/UIView.h"

class UIViewController;

// Window levels: normal windows, then status-bar and alert windows above them.
inline constexpr CGFloat UIWindowLevelNormal = 0;
inline constexpr CGFloat UIWindowLevelStatusBar = 1000;
inline constexpr CGFloat UIWindowLevelAlert = 2000;

class UIWindow : public UIView {
public:
    UIWindow();
    explicit UIWindow(CGRect frame);
    ~UIWindow() override;

    // Shows the window, makes it the key window and lays it out.
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    static std::shared_ptr<UIWindow> keyWindow();
    static std::vector<std::shared_ptr<UIWindow>> windows();
    // The shown windows, lowest level first (the order of listing within a level).
    static std::vector<std::shared_ptr<UIWindow>> visibleWindowsByLevel();

    CGFloat windowLevel() const { return windowLevel_; }
    void setWindowLevel(CGFloat level) { windowLevel_ = level; }

    // The view the window shows, filling its bounds; setting another replaces it.
    std::shared_ptr<UIView> rootView() const { return rootView_.lock(); }
    virtual void setRootView(const std::shared_ptr<UIView>& view);

    const std::shared_ptr<UIViewController>& rootViewController() const { return rootViewController_; }
    virtual void setRootViewController(const std::shared_ptr<UIViewController>& controller);
    // The root controller and the controllers presented over it whose views are in the window.
    std::vector<std::shared_ptr<UIViewController>> shownViewControllers() const;

    void setHidden(bool hidden) override;

    // What comes after the windows in the responder chain (the application), set by the application.
    static void setApplicationResponder(const std::shared_ptr<UIResponder>& responder);
    std::shared_ptr<UIResponder> nextResponder() const override;

private:
    void registerWindow();
    CGFloat windowLevel_ = 0;
    std::weak_ptr<UIView> rootView_;
    std::shared_ptr<UIViewController> rootViewController_;
    bool registered_ = false;
};
