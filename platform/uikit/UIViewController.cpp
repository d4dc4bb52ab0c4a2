/*
 * Carries a view controller through loading its view, appearing and disappearing, joining and
 * leaving parents, and performing segues. The first request for the view builds it, performs the
 * embed segues and then calls viewDidLoad. Appearance is a small state machine moved by paired
 * begin and end calls, which pass down to the children whose loaded views lie inside this one's.
 * Parents own their children while the way back is a raw pointer, so attaching, detaching and
 * destruction must keep the two in step. Much of the code needs the controller to be held by a
 * shared pointer, since it hands itself out through self().
 */
#include "uikit/UIViewController.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSException.h"
#include "uikit/UINavigationController.h"
#include "uikit/UINavigationItem.h"
#include "uikit/UIScreen.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIStoryboard.h"
#include "uikit/UIStoryboardSegue.h"
#include "uikit/UITabBarController.h"
#include "uikit/UITabBarItem.h"
#include "uikit/UIView.h"
#include "uikit/UIWindow.h"

UIViewController::UIViewController() = default;

// Children may outlive the parent through other owners, so their raw back pointers are cleared
// here, except where a child already names another parent.
UIViewController::~UIViewController() {
    for (auto& c : children_)
        if (c->parent_ == this) c->parent_ = nullptr;
}

// Null while no shared pointer owns the controller, which includes its constructor and destructor.
std::shared_ptr<UIViewController> UIViewController::self() {
    return std::dynamic_pointer_cast<UIViewController>(weak_from_this().lock());
}

// ---- The view

std::shared_ptr<UIView> UIViewController::view() {
    loadViewIfNeeded();
    return view_;
}

void UIViewController::loadViewIfNeeded() {
    // The flag stops recursion: a loadView that asks for view() before setting one gets null back
    // instead of starting a second load.
    if (view_ || loadingView_) return;
    loadingView_ = true;
    loadView();
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen()->bounds()));
    if (auto s = self()) view_->setViewDelegate(s);
    loadingView_ = false;
    // Embedded children are made, and prepareForSegue has run for them, before viewDidLoad, so
    // viewDidLoad can rely on them.
    performEmbedSegues();
    viewDidLoad();
}

// Setting null makes the next view() load again, with another viewDidLoad. A view set before the
// first load counts as loaded, so loadViewIfNeeded then does nothing and does not call
// viewDidLoad.
void UIViewController::setView(std::shared_ptr<UIView> view) {
    if (view_ == view) return;
    // The old view is released only if it still names this controller; a delegate set by someone
    // else stays.
    if (view_ && view_->viewDelegate().get() == this) view_->setViewDelegate(nullptr);
    view_ = std::move(view);
    if (view_)
        if (auto s = self()) view_->setViewDelegate(s);
}

void UIViewController::loadView() {
    if (viewLoader_) {
        // Runs a copy, so a loader that replaces the controller's loader does not destroy the
        // function being executed.
        auto loader = viewLoader_;
        loader(*this);
    }
}

// ---- Layout under bars

std::shared_ptr<UIScrollView> UIViewController::contentScrollView() {
    // Reads view_ directly, so asking for the scroll view does not load the view.
    if (!view_) return nullptr;
    if (auto own = view_->contentScrollView()) return own;
    if (view_->subviews().empty()) return nullptr;
    return view_->subviews().front()->contentScrollView();
}

void UIViewController::adjustScrollViewInsetsForBars(std::optional<CGFloat> topBarsBottom,
                                                     std::optional<CGFloat> bottomBarsTop) {
    if (!adjustsScrollViewInsets_) return;
    auto scroll = contentScrollView();
    if (!scroll) return;
    // Where the scroll view lies in the tree's root, whatever its own content offset.
    auto* super = scroll->superviewPointer();
    CGRect frame = super ? super->convertRectToView(scroll->frame(), nullptr) : scroll->frame();
    const CGFloat top = CGRectGetMinY(frame), bottom = CGRectGetMaxY(frame);
    // Starts from the present insets so that left and right are kept.
    UIEdgeInsets insets = scroll->barInsets();
    // For a scroll view from 0 to 568 in the root, a top bar ending at 64 gives a top inset of 64,
    // and a bottom bar starting at 519 gives 568 - 519 = 49. If the scroll view starts at 100, 64
    // - 100 is negative and the inset is 0. Neither inset exceeds the scroll view's height.
    insets.top = topBarsBottom ? std::clamp<CGFloat>(*topBarsBottom - top, 0, frame.size.height) : 0;
    insets.bottom = bottomBarsTop ? std::clamp<CGFloat>(bottom - *bottomBarsTop, 0, frame.size.height) : 0;
    scroll->setBarInsets(insets);
}

// ---- Title and bar items

void UIViewController::setTitle(std::optional<std::string> title) {
    title_ = title;
    navigationItem()->setTitle(title);
    // A tab bar item not made yet needs nothing here: tabBarItem() takes the stored title when it
    // makes one.
    if (tabBarItem_) tabBarItem_->setTitle(std::move(title));
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
    if (!navigationItem_) navigationItem_ = std::make_shared<UINavigationItem>(title_);
    return navigationItem_;
}

std::shared_ptr<UITabBarItem> UIViewController::tabBarItem() {
    if (!tabBarItem_) {
        tabBarItem_ = std::make_shared<UITabBarItem>();
        tabBarItem_->setTitle(title_);
    }
    return tabBarItem_;
}

void UIViewController::setTabBarItem(std::shared_ptr<UITabBarItem> item) {
    tabBarItem_ = std::move(item);
    // Only a direct parent is told; a tab bar controller further up is not.
    if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(parentViewController())) tabs->tabBarItemsChanged();
}

// ---- Containment

std::shared_ptr<UIViewController> UIViewController::parentViewController() const {
    // Turns the raw pointer into an owning one. The result is also null when no shared pointer
    // owns the parent, as during its destruction.
    if (!parent_) return nullptr;
    return std::dynamic_pointer_cast<UIViewController>(parent_->weak_from_this().lock());
}

void UIViewController::attachChild(const std::shared_ptr<UIViewController>& child) {
    if (!child || child.get() == this || child->parent_ == this) return;
    // Leaves the old parent first, so the child is not listed under two parents.
    if (auto old = child->parentViewController()) old->detachChild(child);
    children_.push_back(child);
    child->parent_ = this;
}

void UIViewController::detachChild(const std::shared_ptr<UIViewController>& child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    // The argument may refer to the very element being erased, and the list may hold the last
    // reference; this copy keeps the child alive until its parent pointer is cleared.
    auto keep = *it;
    children_.erase(it);
    if (keep->parent_ == this) keep->parent_ = nullptr;
}

// Children [a, b, c, d] with order [c, x, a] become [c, a, b, d]: x is not a child and is skipped,
// and those not named keep their relative order at the end. The order must not name a child twice,
// or it would be listed twice.
void UIViewController::orderChildrenLike(const std::vector<std::shared_ptr<UIViewController>>& order) {
    std::vector<std::shared_ptr<UIViewController>> sorted;
    for (auto& c : order)
        if (std::find(children_.begin(), children_.end(), c) != children_.end()) sorted.push_back(c);
    for (auto& c : children_)
        if (std::find(order.begin(), order.end(), c) == order.end()) sorted.push_back(c);
    children_ = std::move(sorted);
}

void UIViewController::addChildViewController(const std::shared_ptr<UIViewController>& child) {
    // Adding a child again to the same parent is silent: no willMoveToParentViewController call is
    // made.
    if (!child || child.get() == this || child->parent_ == this) return;
    if (child->presenting_.lock())
        NSException::raise(NSInvalidArgumentException, "a presented view controller cannot become a child");
    // Called before attaching, so during this call the child still reports its former parent, if
    // it had one.
    child->willMoveToParentViewController(self());
    attachChild(child);
}

void UIViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // The parent may hold the last reference, and the controller must survive to receive
    // didMoveToParentViewController.
    auto keep = self();
    parent->detachChild(keep);
    didMoveToParentViewController(nullptr);
}

std::shared_ptr<UINavigationController> UIViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto nav = std::dynamic_pointer_cast<UINavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<UITabBarController> UIViewController::tabBarController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController())
        if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(p)) return tabs;
    return nullptr;
}

std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() const {
    std::vector<std::shared_ptr<UIViewController>> out;
    if (!view_) return out;
    // Tests view_ rather than calling view(), so children not yet loaded are left out instead of
    // being loaded.
    for (const auto& c : children_)
        if (c->view_ && c->view_->isDescendantOfView(view_)) out.push_back(c);
    return out;
}

// ---- Appearance

void UIViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    // Holds the controller while its callbacks run, since they may drop the last other reference.
    auto keep = self();
    if (isAppearing) {
        if (appearState_ == AppearState::Appearing || appearState_ == AppearState::Appeared) return;
        loadViewIfNeeded();
        appearState_ = AppearState::Appearing;
        lastAppearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearState_ == AppearState::Disappearing || appearState_ == AppearState::Disappeared) return;
        appearState_ = AppearState::Disappearing;
        lastAppearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // Children are told after the controller itself, both here and at the end of the transition.
    forwardAppearance(true, isAppearing, animated);
}

void UIViewController::endAppearanceTransition() {
    auto keep = self();
    bool appearing;
    if (appearState_ == AppearState::Appearing) {
        appearState_ = AppearState::Appeared;
        appearing = true;
        viewDidAppear(lastAppearanceAnimated_);
    } else if (appearState_ == AppearState::Disappearing) {
        appearState_ = AppearState::Disappeared;
        appearing = false;
        viewDidDisappear(lastAppearanceAnimated_);
    } else {
        // With no transition under way there is nothing to end, so an unmatched call is harmless
        // to the state and is not passed to the children.
        return;
    }
    forwardAppearance(false, appearing, lastAppearanceAnimated_);
}

void UIViewController::forwardAppearance(bool begin, bool isAppearing, bool animated) {
    if (!shouldAutomaticallyForwardAppearanceMethods()) return;
    // The list is a fresh copy, so callbacks may add or remove children during the loop. A child
    // already in the wanted state ignores the call.
    for (auto& child : appearanceChildren()) {
        if (begin) child->beginAppearanceTransition(isAppearing, animated);
        else child->endAppearanceTransition();
    }
}

// A child's view entering or leaving its shown parent's view tree, in a container that leaves its children's
// appearance to the views.
void UIViewController::ownedViewDidMoveToWindow(UIView& view) {
    if (&view != view_.get() || !parent_ || parent_->managesChildAppearance()) return;
    auto keep = self();
    bool inWindow = view_->window() != nullptr;
    bool parentShown = parent_->appearState_ == AppearState::Appeared || parent_->appearState_ == AppearState::Appearing;
    if (inWindow && parentShown && view_->isDescendantOfView(parent_->view_)) {
        // Read before the child's callbacks run, as they could change the parent's state.
        bool parentSettled = parent_->appearState_ == AppearState::Appeared;
        beginAppearanceTransition(true, false);
        // While the parent is still appearing, its own end of the transition ends the child's.
        if (parentSettled) endAppearanceTransition();
    } else if (!inWindow && (appearState_ == AppearState::Appeared || appearState_ == AppearState::Appearing)) {
        beginAppearanceTransition(false, false);
        endAppearanceTransition();
    }
}

void UIViewController::ownedViewWillLayoutSubviews(UIView& view) {
    if (&view != view_.get()) return;
    viewWillLayoutSubviews();
    layoutContainerViews();
}

void UIViewController::ownedViewDidLayoutSubviews(UIView& view) {
    if (&view != view_.get()) return;
    viewDidLayoutSubviews();
}

void UIViewController::layoutViewIfInWindow() {
    // Does not load the view; with none, or one outside a window, nothing is laid out.
    if (view_ && view_->window()) view_->layoutIfNeeded();
}

// ---- Status bar, rotation

void UIViewController::setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }

UIInterfaceOrientationMask UIViewController::supportedInterfaceOrientations() const {
    // Worked out on the first call and kept for the life of the process, so the Info dictionary is
    // read once and shared by every controller using this default.
    static const UIInterfaceOrientationMask mask = [] {
        Value list = NSBundle::mainBundle()->objectForInfoDictionaryKey("UISupportedInterfaceOrientations");
        UIInterfaceOrientationMask m = 0;
        if (const auto* array = list.arrayPtr()) {
            for (const auto& v : *array) {
                const std::string* text = v.stringPtr();
                if (!text) continue;
                const std::string& s = *text;
                if (s == "UIInterfaceOrientationPortrait") m |= UIInterfaceOrientationMaskPortrait;
                else if (s == "UIInterfaceOrientationPortraitUpsideDown") m |= UIInterfaceOrientationMaskPortraitUpsideDown;
                else if (s == "UIInterfaceOrientationLandscapeLeft") m |= UIInterfaceOrientationMaskLandscapeLeft;
                else if (s == "UIInterfaceOrientationLandscapeRight") m |= UIInterfaceOrientationMaskLandscapeRight;
            }
        }
        // Portrait with LandscapeLeft gives 2 | 16 = 18. Entries that are not strings, or not one
        // of the four names, add nothing, and a mask left at 0 falls back to all but upside down.
        return m ? m : UIInterfaceOrientationMaskAllButUpsideDown;
    }();
    return mask;
}

// ---- Segues

void UIViewController::registerSegue(std::string identifier, SegueTemplate segue) {
    // Registering an identifier again replaces the earlier segue.
    segues_[std::move(identifier)] = std::move(segue);
}

void UIViewController::registerSegue(std::string identifier, UIStoryboardSegueKind kind, std::string destinationIdentifier,
                                     NSInteger containerViewTag) {
    SegueTemplate t;
    t.kind = kind;
    t.containerViewTag = containerViewTag;
    t.destination = [destinationIdentifier](UIViewController& source) -> std::shared_ptr<UIViewController> {
        // Looked up when the segue is performed, not when it is registered, so the storyboard may
        // be set after this call.
        auto storyboard = source.storyboard();
        if (!storyboard)
            NSException::raise(NSInvalidArgumentException,
                               "the view controller was not made from a storyboard, so its segue to '" +
                                   destinationIdentifier + "' has no destination");
        return storyboard->instantiateViewControllerWithIdentifier(destinationIdentifier);
    };
    registerSegue(std::move(identifier), std::move(t));
}

bool UIViewController::hasSegueWithIdentifier(std::string_view identifier) const {
    return segues_.find(identifier) != segues_.end();
}

// Order matters: the destination and the segue object exist, and the container tag is set, before
// prepareForSegue sees them, and nothing is shown until perform. Either failure to find a segue or
// to make a destination raises before the preparation.
void UIViewController::performSegueWithIdentifier(std::string_view identifier, const std::shared_ptr<NSObject>& sender) {
    auto it = segues_.find(identifier);
    if (it == segues_.end())
        NSException::raise(NSInvalidArgumentException,
                           description() + " has no segue with identifier '" + std::string(identifier) + "'");
    SegueTemplate t = it->second;  // the preparation may change the scene's segues
    auto source = self();
    if (!source) NSException::raise(NSInternalInconsistencyException, "a segue's source must be a shared object");
    auto destination = t.destination ? t.destination(*this) : nullptr;
    if (!destination)
        NSException::raise(NSInvalidArgumentException,
                           "the segue '" + std::string(identifier) + "' made no destination view controller");
    std::shared_ptr<UIStoryboardSegue> segue;
    if (t.kind == UIStoryboardSegueKind::Custom && t.segue) segue = t.segue(std::string(identifier), source, destination);
    // A Custom segue without a factory, or whose factory returns null, falls back to the plain
    // segue object with its kind unchanged.
    if (!segue) segue = std::make_shared<UIStoryboardSegue>(std::string(identifier), source, destination, t.kind);
    segue->setContainerViewTag(t.containerViewTag);
    prepareForSegue(*segue, sender);
    segue->perform();
}

bool UIViewController::triggerSegueWithIdentifier(std::string_view identifier, const std::shared_ptr<NSObject>& sender) {
    if (!shouldPerformSegueWithIdentifier(identifier, sender)) return false;
    performSegueWithIdentifier(identifier, sender);
    return true;
}

void UIViewController::performEmbedSegues() {
    // Identifiers are gathered first because performing a segue may change segues_ during the
    // loop. They run in the map's sorted order, not the order of registration, and
    // shouldPerformSegueWithIdentifier is not asked.
    std::vector<std::string> embeds;
    for (const auto& [identifier, t] : segues_)
        if (t.kind == UIStoryboardSegueKind::Embed) embeds.push_back(identifier);
    for (const auto& identifier : embeds) performSegueWithIdentifier(identifier, nullptr);
}

// ---- Responder chain, memory warnings, description

std::shared_ptr<UIResponder> UIViewController::nextResponder() const {
    // The presenting controller comes before the superview, so a presented controller's events go
    // to its presenter even while its view sits in another view. The parent is the last resort,
    // for a view not loaded or not placed.
    if (auto presenting = presenting_.lock()) return presenting;
    if (view_) {
        if (auto super = view_->superview()) return super;
    }
    return parentViewController();
}

void UIViewController::deliverMemoryWarning() {
    auto keep = self();
    // A controller without a loaded view is not warned itself, but its children and the controller
    // it presents still are.
    if (view_) didReceiveMemoryWarning();
    // Walks a copy, since a warning handler may add or remove children.
    for (auto children = children_; auto& c : children) c->deliverMemoryWarning();
    if (auto p = presented_) p->deliverMemoryWarning();
}

// GCC and Clang put the length before a plain class name, so "16UIViewController" loses its digits
// and, with the title Home, gives <UIViewController "Home">.
std::string UIViewController::description() const {
    std::string name = typeid(*this).name();
    std::size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    std::string out = "<" + name.substr(i);
    if (title_) out += " \"" + *title_ + "\"";
    return out + ">";
}
