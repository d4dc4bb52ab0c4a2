#pragma once
// UIViewController: the owner of one screen's view. The view is made when first asked for (loadView, which
// runs the view loader a storyboard scene set, else makes a plain view), then viewDidLoad. The controller is
// the view's next responder.
//
// Appearance: viewWillAppear / viewDidAppear / viewWillDisappear / viewDidDisappear follow the platform's
// order in every transition, and each runs once per change (a controller that is appearing is not told again):
//   push:    new viewDidLoad (when first shown), old viewWillDisappear, new viewWillAppear, then after the
//            animation old viewDidDisappear, new viewDidAppear, new didMoveToParentViewController;
//   pop:     top willMoveToParentViewController(null), top viewWillDisappear, new top viewWillAppear, then
//            top viewDidDisappear, new top viewDidAppear, old top didMoveToParentViewController(null);
//   present: presenting viewWillDisappear (full-screen styles only), presented viewWillAppear, then presented
//            viewDidAppear, presenting viewDidDisappear, then the completion;
//   dismiss: presented viewWillDisappear, presenting viewWillAppear (when it was covered), then presenting
//            viewDidAppear, presented viewDidDisappear, then the completion;
//   tab switch: old viewWillDisappear, new viewWillAppear, old viewDidDisappear, new viewDidAppear;
//   a window's root: will and did appear when the window is shown with it, will and did disappear when the
//            window hides or takes another root.
// Containers pass their own appearance to the children they show (a navigation controller to its top, a tab
// bar controller to its selected one, other controllers to the children whose views are inside theirs); a
// child whose view enters or leaves a shown parent's view appears or disappears at that moment.
// Animated transitions apply their end state at once and end after their duration on the clock; transitions
// without animation end before the call returns. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSIndexPath.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/CGGeometry.h"
#include "uikit/UIResponder.h"

class UIScrollView;
class UIView;
class UIWindow;
class UIStoryboard;
class UIStoryboardSegue;
class UINavigationController;
class UINavigationItem;
class UITabBarController;
class UITabBarItem;
class UIViewControllerTransitioningDelegate;
struct ZDPresentation;

enum class UIModalPresentationStyle {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
    Popover = 7,
    None = -1,
};
enum class UIModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };
enum class UIStatusBarStyle { Default = 0, LightContent = 1 };
enum class UIStatusBarAnimation { None = 0, Fade = 1, Slide = 2 };

enum class UIInterfaceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };
using UIInterfaceOrientationMask = unsigned;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortrait = 1 << 1;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskPortraitUpsideDown = 1 << 2;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeRight = 1 << 3;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscapeLeft = 1 << 4;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4);
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4);
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4);

using UIRectEdge = unsigned;
inline constexpr UIRectEdge UIRectEdgeNone = 0;
inline constexpr UIRectEdge UIRectEdgeTop = 1 << 0;
inline constexpr UIRectEdge UIRectEdgeLeft = 1 << 1;
inline constexpr UIRectEdge UIRectEdgeBottom = 1 << 2;
inline constexpr UIRectEdge UIRectEdgeRight = 1 << 3;
inline constexpr UIRectEdge UIRectEdgeAll = 0xF;

// How a segue shows its destination: pushed on the source's navigation stack (presented when there is
// none), presented modally, embedded as a child in a container view of the source when its view loads, or
// by a segue object of the scene's own (Custom).
enum class UIStoryboardSegueKind { Show, PresentModally, Embed, Custom };

class UIViewController : public UIResponder {
public:
    UIViewController();
    ~UIViewController() override;

    // ---- The view
    // Loads the view when it is not loaded yet.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded();
    // Replaces the view (null unloads it); the controller becomes the view's owner.
    void setView(std::shared_ptr<UIView> view);
    // Makes the view: the view loader's when one is set (it must call setView), else a plain view of the
    // screen's size. Subclasses that build their views in code override it.
    virtual void loadView();
    // What stands in for a nib: builds the controller's view (calling setView) and connects its outlets.
    using ViewLoader = std::function<void(UIViewController& controller)>;
    void setViewLoader(ViewLoader loader) { viewLoader_ = std::move(loader); }

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}

    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }
    // Whether the controller has appeared (its viewDidAppear ran and its viewDidDisappear did not since).
    bool isAppeared() const { return appearState_ == AppearState::Appeared; }

    // ---- Title and bar items
    const std::optional<std::string>& title() const { return title_; }
    // Also titles the navigation item, and the tab bar item when there is one.
    virtual void setTitle(std::optional<std::string> title);
    // Made on first use.
    std::shared_ptr<UINavigationItem> navigationItem();
    std::shared_ptr<UITabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<UITabBarItem> item);

    // ---- Layout under bars
    UIRectEdge edgesForExtendedLayout() const { return edgesForExtendedLayout_; }
    void setEdgesForExtendedLayout(UIRectEdge e) { edgesForExtendedLayout_ = e; }
    bool extendedLayoutIncludesOpaqueBars() const { return extendedLayoutIncludesOpaqueBars_; }
    void setExtendedLayoutIncludesOpaqueBars(bool e) { extendedLayoutIncludesOpaqueBars_ = e; }
    // When the view lies under a bar, the insets of its content scroll view (below) keep the content clear
    // of it.
    bool automaticallyAdjustsScrollViewInsets() const { return adjustsScrollViewInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(bool a) { adjustsScrollViewInsets_ = a; }
    // The scroll view whose insets follow the bars: the view's content scroll view (the view itself when it
    // is a scroll view, a web view's page), else the one of its first subview; null when neither has one.
    std::shared_ptr<UIScrollView> contentScrollView();
    // Gives that scroll view bar insets (UIScrollView::setBarInsets) for the part of it that lies above
    // topBarsBottom and below bottomBarsTop (the edges of the bars over the view, in the coordinates of the
    // view tree's root; none: no bar there). Nothing happens while automaticallyAdjustsScrollViewInsets is
    // off. The containers call it as they lay the view out.
    void adjustScrollViewInsetsForBars(std::optional<CGFloat> topBarsBottom, std::optional<CGFloat> bottomBarsTop);
    CGSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(CGSize size) { preferredContentSize_ = size; }

    // ---- Containment
    std::shared_ptr<UIViewController> parentViewController() const;
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    // Calls the child's willMoveToParentViewController(this); the caller adds the child's view and then calls
    // its didMoveToParentViewController(this).
    virtual void addChildViewController(const std::shared_ptr<UIViewController>& child);
    // The caller first calls willMoveToParentViewController(null); this calls didMoveToParentViewController(null).
    virtual void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<UIViewController>& /*parent*/) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<UIViewController>& /*parent*/) {}
    // The nearest navigation or tab bar controller among the ancestors (the controller itself excluded).
    std::shared_ptr<UINavigationController> navigationController() const;
    std::shared_ptr<UITabBarController> tabBarController() const;

    // Appearance calls for containers that manage a child's appearance themselves; nested calls that would
    // not change the state are ignored.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    // Whether this controller passes its appearance on to its children (true); containers that decide for
    // their children themselves override it.
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }

    // ---- Presentation
    // How long the platform's own presentation and dismissal animations run.
    static constexpr double kPresentationDuration = 0.4;
    using Completion = std::function<void()>;
    // Presents the controller over this one (or over the controller at the top of this one's ancestors, which
    // presents in its place). Refused, with a log line and without calling the completion, when that
    // controller already presents one or its view is not in a window. Throws NSInvalidArgumentException for a
    // controller that is already presented or is a child of another.
    void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                               Completion completion = nullptr);
    // Dismisses the controller this one (or an ancestor) presents, with every controller presented above
    // it; a controller that presents nothing dismisses itself (or the presented ancestor it is inside). Only
    // the top controller animates. With nothing to dismiss, the completion runs at once.
    void dismissViewControllerAnimated(bool animated, Completion completion = nullptr);
    // The controller presented by this one or by an ancestor; the one presenting this one or an ancestor.
    std::shared_ptr<UIViewController> presentedViewController() const;
    std::shared_ptr<UIViewController> presentingViewController() const;
    UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle s) { presentationStyle_ = s; }
    UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(UIModalTransitionStyle s) { transitionStyle_ = s; }
    // Held weakly, as the platform does: its owner keeps it alive while the presentation can be dismissed.
    std::shared_ptr<UIViewControllerTransitioningDelegate> transitioningDelegate() const {
        return transitioningDelegate_.lock();
    }
    void setTransitioningDelegate(const std::shared_ptr<UIViewControllerTransitioningDelegate>& d) {
        transitioningDelegate_ = d;
    }

    // ---- Status bar
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyle::Default; }
    virtual std::shared_ptr<UIViewController> childViewControllerForStatusBarStyle() const { return nullptr; }
    virtual std::shared_ptr<UIViewController> childViewControllerForStatusBarHidden() const { return nullptr; }
    bool modalPresentationCapturesStatusBarAppearance() const { return capturesStatusBar_; }
    void setModalPresentationCapturesStatusBarAppearance(bool c) { capturesStatusBar_ = c; }
    // Asks the platform to read the status-bar answers again; counted for tests.
    void setNeedsStatusBarAppearanceUpdate();
    std::size_t statusBarAppearanceUpdateCount() const { return statusBarUpdates_; }

    // ---- Rotation: the defaults allow rotation to the orientations the Info dictionary lists under
    // "UISupportedInterfaceOrientations" (all but upside down when it lists none).
    virtual bool shouldAutorotate() const { return true; }
    virtual UIInterfaceOrientationMask supportedInterfaceOrientations() const;
    virtual UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return UIInterfaceOrientation::Portrait;
    }
    UIInterfaceOrientation interfaceOrientation() const { return UIInterfaceOrientation::Portrait; }

    // ---- Storyboards and segues
    // The storyboard the controller was made from (null for controllers made in code).
    std::shared_ptr<UIStoryboard> storyboard() const { return storyboard_; }
    void setStoryboard(std::shared_ptr<UIStoryboard> storyboard) { storyboard_ = std::move(storyboard); }
    // Makes a segue's destination.
    using DestinationFactory = std::function<std::shared_ptr<UIViewController>(UIViewController& source)>;
    // Makes the segue object of a Custom segue (its perform shows the destination).
    using SegueFactory = std::function<std::shared_ptr<UIStoryboardSegue>(
        const std::string& identifier, const std::shared_ptr<UIViewController>& source,
        const std::shared_ptr<UIViewController>& destination)>;
    struct SegueTemplate {
        UIStoryboardSegueKind kind = UIStoryboardSegueKind::Show;
        DestinationFactory destination;
        SegueFactory segue;           // Custom segues
        NSInteger containerViewTag = 0;  // Embed segues: the view of the source that holds the child
    };
    // A segue the controller's scene defines.
    void registerSegue(std::string identifier, SegueTemplate segue);
    // The same, to a scene of the controller's storyboard by its identifier.
    void registerSegue(std::string identifier, UIStoryboardSegueKind kind, std::string destinationIdentifier,
                       NSInteger containerViewTag = 0);
    bool hasSegueWithIdentifier(std::string_view identifier) const;
    // Makes the destination, calls prepareForSegue, then performs the segue. Throws
    // NSInvalidArgumentException for an identifier the scene does not define.
    void performSegueWithIdentifier(std::string_view identifier, const std::shared_ptr<NSObject>& sender);
    // Asked before a segue that a control of the scene triggers (not before performSegueWithIdentifier).
    virtual bool shouldPerformSegueWithIdentifier(std::string_view /*identifier*/,
                                                  const std::shared_ptr<NSObject>& /*sender*/) {
        return true;
    }
    // Performs the segue when shouldPerformSegueWithIdentifier allows it (what a control wired to a segue does).
    bool triggerSegueWithIdentifier(std::string_view identifier, const std::shared_ptr<NSObject>& sender);
    virtual void prepareForSegue(UIStoryboardSegue& /*segue*/, const std::shared_ptr<NSObject>& /*sender*/) {}

    // ---- Localisation events: the handler that screens following the application language override.
    virtual void userLocaleManagerDidChangeCurrentLocale(const NSNotification& /*notification*/) {}

    // ---- Responder chain: the superview of the view (the presenting controller for a presented one).
    std::shared_ptr<UIResponder> nextResponder() const override;
    void ownedViewWillLayoutSubviews(UIView& view) override;
    void ownedViewDidLayoutSubviews(UIView& view) override;
    void ownedViewDidMoveToWindow(UIView& view) override;

    std::string description() const override;

    // The controllers this one shows inside its view (containers answer the children they show).
    virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const;
    // Tells this controller and every controller it contains or presents of a memory warning.
    void deliverMemoryWarning();

protected:
    // Containers place their own views here, after viewWillLayoutSubviews and before the view lays out its
    // subviews.
    virtual void layoutContainerViews() {}
    // Whether the container decides for its children's appearance itself (navigation, tab bar and page view
    // controllers): its children are not told when their views enter or leave a window.
    virtual bool managesChildAppearance() const { return false; }
    // For containers: ends a transition of theirs that is still running at once.
    virtual void finishRunningTransitions() {}
    // For containers: the moving flags of a child around its change of parent.
    static void setMovingToParentFor(const std::shared_ptr<UIViewController>& child, bool m) { child->movingToParent_ = m; }
    static void setMovingFromParentFor(const std::shared_ptr<UIViewController>& child, bool m) {
        child->movingFromParent_ = m;
    }
    bool isAppearingNow() const { return appearState_ == AppearState::Appearing; }
    bool isDisappearingNow() const { return appearState_ == AppearState::Disappearing; }
    // For containers: adds or removes a child without the will/did calls (the container makes them).
    void attachChild(const std::shared_ptr<UIViewController>& child);
    void detachChild(const std::shared_ptr<UIViewController>& child);
    // For containers: puts the children that are in the list first, in its order.
    void orderChildrenLike(const std::vector<std::shared_ptr<UIViewController>>& order);
    // Lays the view out at once when it is in a window (containers after a change).
    void layoutViewIfInWindow();

private:
    enum class AppearState { Disappeared, Appearing, Appeared, Disappearing };
    friend struct ZDPresentation;
    friend class UIWindow;
    friend class UIStoryboardSegue;

    void performEmbedSegues();
    std::shared_ptr<UIViewController> self();
    void forwardAppearance(bool begin, bool isAppearing, bool animated);

    std::shared_ptr<UIView> view_;
    ViewLoader viewLoader_;
    bool loadingView_ = false;
    std::optional<std::string> title_;
    std::shared_ptr<UINavigationItem> navigationItem_;
    std::shared_ptr<UITabBarItem> tabBarItem_;
    UIRectEdge edgesForExtendedLayout_ = UIRectEdgeAll;
    bool extendedLayoutIncludesOpaqueBars_ = false;
    bool adjustsScrollViewInsets_ = true;
    CGSize preferredContentSize_;

    // Not owning: a parent owns its children and lets them go before it goes.
    UIViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<UIViewController>> children_;

    AppearState appearState_ = AppearState::Disappeared;
    bool lastAppearanceAnimated_ = false;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;

    // The controller this one presents, and the presentation (on the presented controller).
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    std::shared_ptr<ZDPresentation> presentation_;
    UIModalPresentationStyle presentationStyle_ = UIModalPresentationStyle::FullScreen;
    UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyle::CoverVertical;
    std::weak_ptr<UIViewControllerTransitioningDelegate> transitioningDelegate_;
    bool capturesStatusBar_ = false;
    std::size_t statusBarUpdates_ = 0;

    std::shared_ptr<UIStoryboard> storyboard_;
    std::map<std::string, SegueTemplate, std::less<>> segues_;
};
