#pragma once
// UIPageViewController: pages of controllers, one shown at a time (two for a spine in the middle, which this
// platform does not do). The data source answers the page before and after a page; a swipe (a pan across the
// view: to the left for the next page, to the right for the previous one) turns to that page with a 0.25 s
// animation on the clock, after which the delegate hears didFinishAnimating. setViewControllers shows pages
// in code and tells the delegate nothing. The shown page is a child whose appearance follows the page view
// controller's.
#include <functional>
#include <memory>
#include <vector>

#include "uikit/UIViewController.h"

class UIPageViewController;
class UIPanGestureRecognizer;

enum class UIPageViewControllerTransitionStyle { PageCurl = 0, Scroll = 1 };
enum class UIPageViewControllerNavigationOrientation { Horizontal = 0, Vertical = 1 };
enum class UIPageViewControllerNavigationDirection { Forward = 0, Reverse = 1 };

class UIPageViewControllerDataSource {
public:
    virtual ~UIPageViewControllerDataSource() = default;
    virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerBeforeViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) = 0;
    virtual std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(
        UIPageViewController&, const std::shared_ptr<UIViewController>& viewController) = 0;
};

class UIPageViewControllerDelegate {
public:
    virtual ~UIPageViewControllerDelegate() = default;
    virtual void pageViewControllerWillTransitionToViewControllers(
        UIPageViewController&, const std::vector<std::shared_ptr<UIViewController>>& /*pendingViewControllers*/) {}
    virtual void pageViewControllerDidFinishAnimating(UIPageViewController&, bool /*finished*/,
                                                      const std::vector<std::shared_ptr<UIViewController>>& /*previous*/,
                                                      bool /*transitionCompleted*/) {}
};

class UIPageViewController : public UIViewController {
public:
    static constexpr double kTransitionDuration = 0.25;

    explicit UIPageViewController(
        UIPageViewControllerTransitionStyle style = UIPageViewControllerTransitionStyle::Scroll,
        UIPageViewControllerNavigationOrientation orientation = UIPageViewControllerNavigationOrientation::Horizontal);
    ~UIPageViewController() override;

    UIPageViewControllerTransitionStyle transitionStyle() const { return style_; }
    UIPageViewControllerNavigationOrientation navigationOrientation() const { return orientation_; }

    std::shared_ptr<UIPageViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(const std::shared_ptr<UIPageViewControllerDataSource>& d) { dataSource_ = d; }
    std::shared_ptr<UIPageViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIPageViewControllerDelegate>& d) { delegate_ = d; }

    // The page shown (one controller).
    const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return pages_; }
    // Shows the first of the controllers; the completion gets whether the change finished.
    void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                            UIPageViewControllerNavigationDirection direction, bool animated,
                            std::function<void(bool finished)> completion = nullptr);

    // What a swipe does: turns to the next (forward) or previous page the data source names, animated. Answers
    // whether there was such a page.
    bool turnPage(UIPageViewControllerNavigationDirection direction);

    void loadView() override;
    std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

protected:
    void layoutContainerViews() override;
    bool managesChildAppearance() const override { return true; }
    void finishRunningTransitions() override;

private:
    void show(const std::shared_ptr<UIViewController>& page, UIPageViewControllerNavigationDirection direction,
              bool animated, std::function<void(bool)> completion, bool byGesture);
    void panned(UIPanGestureRecognizer& recognizer);

    UIPageViewControllerTransitionStyle style_;
    UIPageViewControllerNavigationOrientation orientation_;
    std::weak_ptr<UIPageViewControllerDataSource> dataSource_;
    std::weak_ptr<UIPageViewControllerDelegate> delegate_;
    std::vector<std::shared_ptr<UIViewController>> pages_;
    std::shared_ptr<UIPanGestureRecognizer> pan_;
    std::function<void()> finishTransition_;
};
