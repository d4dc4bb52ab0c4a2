#pragma once
// UINavigationController: a stack of screens with a navigation bar. The top screen's view fills the content
// area (below the bar, or under it when the screen extends its layout under a translucent bar); the bar shows
// the screens' navigation items, and its back button pops. Every stack controller is a child of the
// navigation controller. Push, pop and replacing the stack animate when asked (0.35 s on the clock, joining
// the open CATransactions); the stack and the bar change at once, the appearance ends when the animation ends.
// A stack operation while another one animates ends the running one first.
//
// Hooks: every stack operation (push, pop, pop-to, pop-to-root, setViewControllers) runs the process-wide
// hooks before it and after it (after the stack changed, before any animation ends), also when it changes
// nothing; after the controller's own viewWillLayoutSubviews the hooks' layout step runs; and the hooks may
// answer the status-bar style for every navigation controller. Subclasses may also override the operations.
#include <memory>
#include <optional>
#include <vector>

#include "uikit/UIViewController.h"

class UINavigationBar;
class UINavigationController;

enum class UINavigationStackOperation { Push, Pop, PopToViewController, PopToRoot, SetViewControllers };

class UINavigationControllerHooks {
public:
    virtual ~UINavigationControllerHooks() = default;
    virtual void navigationControllerWillChangeStack(UINavigationController&, UINavigationStackOperation) {}
    virtual void navigationControllerDidChangeStack(UINavigationController&, UINavigationStackOperation) {}
    // After the controller's viewWillLayoutSubviews.
    virtual void navigationControllerWillLayoutSubviews(UINavigationController&) {}
    // The status-bar style of a navigation controller, in place of its own answer (none: no opinion).
    virtual std::optional<UIStatusBarStyle> navigationControllerPreferredStatusBarStyle(const UINavigationController&) {
        return std::nullopt;
    }
};

class UINavigationControllerDelegate {
public:
    virtual ~UINavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(UINavigationController&, UIViewController&, bool /*animated*/) {}
    virtual void navigationControllerDidShowViewController(UINavigationController&, UIViewController&, bool /*animated*/) {}
};

class UINavigationController : public UIViewController {
public:
    static constexpr double kTransitionDuration = 0.35;

    UINavigationController();
    explicit UINavigationController(const std::shared_ptr<UIViewController>& rootViewController);
    ~UINavigationController() override;

    // Process-wide hooks, run in the order they were added.
    static void addHooks(std::shared_ptr<UINavigationControllerHooks> hooks);
    static void removeHooks(const std::shared_ptr<UINavigationControllerHooks>& hooks);

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
    virtual void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    std::shared_ptr<UIViewController> topViewController() const;
    // The controller presented over the navigation controller, else the top one.
    std::shared_ptr<UIViewController> visibleViewController() const;

    // Throws NSInvalidArgumentException for a controller that is already in the stack or is presented; a
    // controller that is another container's child leaves that container.
    virtual void pushViewController(const std::shared_ptr<UIViewController>& controller, bool animated);
    // Null (and nothing popped) when only the root is left.
    virtual std::shared_ptr<UIViewController> popViewControllerAnimated(bool animated);
    // The controllers popped, top last; empty when the controller is not in the stack or is the top.
    virtual std::vector<std::shared_ptr<UIViewController>> popToViewController(
        const std::shared_ptr<UIViewController>& controller, bool animated);
    virtual std::vector<std::shared_ptr<UIViewController>> popToRootViewControllerAnimated(bool animated);

    const std::shared_ptr<UINavigationBar>& navigationBar() const { return navigationBar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);

    std::shared_ptr<UINavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UINavigationControllerDelegate>& d) { delegate_ = d; }

    // The hooks' style when one answers, else the bar's (light content over a black bar).
    UIStatusBarStyle preferredStatusBarStyle() const override;
    // Rotation follows the top screen.
    bool shouldAutorotate() const override;
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override;
    UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const override;

    void loadView() override;
    void viewWillLayoutSubviews() override {}
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;
    // Whether a push or pop is animating.
    bool isTransitioning() const { return static_cast<bool>(finishTransition_); }

protected:
    void layoutContainerViews() override;
    bool managesChildAppearance() const override { return true; }
    void finishRunningTransitions() override;

private:
    void runStackOperation(UINavigationStackOperation op, const std::function<void()>& body);
    void changeStack(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated);
    void showTopView();
    void updateBarItems();
    std::shared_ptr<UINavigationController> selfNav();

    std::vector<std::shared_ptr<UIViewController>> stack_;
    std::shared_ptr<UINavigationBar> navigationBar_;
    std::shared_ptr<UIView> contentView_;
    bool barHidden_ = false;
    std::weak_ptr<UINavigationControllerDelegate> delegate_;
    // The controller whose view is in the content view.
    std::weak_ptr<UIViewController> shownTop_;
    std::function<void()> finishTransition_;
    bool inLayoutHooks_ = false;
};
