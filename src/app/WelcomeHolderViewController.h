#pragma once
// WelcomeHolderViewController: the welcome pager. It pages through the welcome pages in an embedded page
// view controller (its last child of that class), keeps the page control on the shown page and reveals the
// action button once the last page was reached; the button ends the sequence through doneBlock.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "uikit/UIPageViewController.h"
#include "uikit/UIViewController.h"

class UIButton;
class UIPageControl;

class WelcomeHolderViewController : public UIViewController,
                                    public UIPageViewControllerDataSource,
                                    public UIPageViewControllerDelegate {
public:
    static constexpr std::size_t kPageCount = 2;

    std::shared_ptr<UIPageControl> pageControl() const { return pageControl_; }
    void setPageControl(std::shared_ptr<UIPageControl> control) { pageControl_ = std::move(control); }
    std::shared_ptr<UIButton> actionButton() const { return actionButton_; }
    void setActionButton(std::shared_ptr<UIButton> button) { actionButton_ = std::move(button); }
    const std::function<void(bool canceled)>& doneBlock() const { return doneBlock_; }
    void setDoneBlock(std::function<void(bool canceled)> block) { doneBlock_ = std::move(block); }
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return viewControllers_; }

    // The embedded pager, looked up among the children on every use.
    std::shared_ptr<UIPageViewController> pageViewController() const;

    bool prefersStatusBarHidden() const override { return true; }
    void viewDidLoad() override;
    void actionButtonTouched();

    std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) override;
    std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) override;
    void pageViewControllerDidFinishAnimating(UIPageViewController& pageViewController, bool finished,
                                              const std::vector<std::shared_ptr<UIViewController>>& previous,
                                              bool transitionCompleted) override;

private:
    std::optional<std::size_t> indexOf(const std::shared_ptr<UIViewController>& page) const;

    std::shared_ptr<UIPageControl> pageControl_;
    std::shared_ptr<UIButton> actionButton_;
    std::function<void(bool canceled)> doneBlock_;
    std::vector<std::shared_ptr<UIViewController>> viewControllers_;
};
