#pragma once
// UITabBarController: a row of tabs, each the root controller of one section, with the selected one's view
// above the tab bar, or under it while the bar is translucent and the view's edgesForExtendedLayout reach the
// bottom (its content scroll view then inset to stay clear of the bar). Every controller of the list is a
// child of the tab bar controller; its tab shows its tabBarItem. A tap on a tab asks the delegate whether to
// select it, selects it (the old one disappears, the new one appears) and tells the delegate. When the list
// changes, the selected controller stays selected while it is still in the list, otherwise the first
// controller is selected.
#include <memory>
#include <optional>
#include <vector>

#include "uikit/UIViewController.h"

class UITabBar;
class UITabBarController;

class UITabBarControllerDelegate {
public:
    virtual ~UITabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(UITabBarController&, const std::shared_ptr<UIViewController>&) {
        return true;
    }
    virtual void tabBarControllerDidSelectViewController(UITabBarController&, const std::shared_ptr<UIViewController>&) {}
};

class UITabBarController : public UIViewController {
public:
    UITabBarController();
    ~UITabBarController() override;

    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return controllers_; }
    // Throws NSInvalidArgumentException for a list holding a controller twice.
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers, bool animated = false);
    std::shared_ptr<UIViewController> selectedViewController() const { return selected_; }
    // Selecting in code asks no delegate. Throws NSInvalidArgumentException for a controller not in the list.
    void setSelectedViewController(const std::shared_ptr<UIViewController>& controller);
    // NSNotFound (as a signed number) when nothing is selected; an index out of range is ignored.
    NSInteger selectedIndex() const;
    void setSelectedIndex(NSInteger index);

    const std::shared_ptr<UITabBar>& tabBar() const { return tabBar_; }
    std::shared_ptr<UITabBarControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITabBarControllerDelegate>& d) { delegate_ = d; }

    // What a tap on the controller's tab does: asks the delegate, selects, tells the delegate. Answers whether
    // the controller is selected afterwards.
    bool selectFromTabBar(const std::shared_ptr<UIViewController>& controller);

    // The selected controller answers for the status bar and rotation.
    std::shared_ptr<UIViewController> childViewControllerForStatusBarStyle() const override { return selected_; }
    std::shared_ptr<UIViewController> childViewControllerForStatusBarHidden() const override { return selected_; }
    bool shouldAutorotate() const override;
    UIInterfaceOrientationMask supportedInterfaceOrientations() const override;

    void loadView() override;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;
    // For the controllers of the list: one of them took another tab bar item.
    void tabBarItemsChanged();
    // The top edge of the tab bar in the coordinates of the view tree's root, for the scroll views under it
    // (UIViewController::adjustScrollViewInsetsForBars); none while the bar is hidden or the view not loaded.
    std::optional<CGFloat> bottomBarsTop() const;

protected:
    void layoutContainerViews() override;
    bool managesChildAppearance() const override { return true; }

private:
    void select(const std::shared_ptr<UIViewController>& controller);
    void showSelectedView();
    std::shared_ptr<UITabBarController> selfTabs();

    std::vector<std::shared_ptr<UIViewController>> controllers_;
    std::shared_ptr<UIViewController> selected_;
    std::shared_ptr<UITabBar> tabBar_;
    std::shared_ptr<UIView> contentView_;
    std::weak_ptr<UITabBarControllerDelegate> delegate_;
};
