/*
 * Shows one page at a time in a clipping view and replaces it with another, sliding when the
 * change can be seen. Code (setViewControllers) and swipes (panned, then turnPage) both end in
 * show, which makes the new page a child, puts its view in place and leaves the removal of the old
 * page and the callbacks to one closure. That closure runs at once without animation; otherwise it
 * waits in finishTransition_ for the animation to end or for the next change to run it early, so
 * transitions never overlap.
 */
#include "uikit/UIPageViewController.h"

#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIScreen.h"
#include "uikit/UIView.h"

namespace {
// How far a finger must travel across the pages for a swipe to turn one.
constexpr CGFloat kSwipeDistance = 40;
}  // namespace

UIPageViewController::UIPageViewController(UIPageViewControllerTransitionStyle style,
                                           UIPageViewControllerNavigationOrientation orientation)
    : style_(style), orientation_(orientation) {}

UIPageViewController::~UIPageViewController() = default;

std::vector<std::shared_ptr<UIViewController>> UIPageViewController::appearanceChildren() const {
    if (!isViewLoaded()) return {};
    return pages_;
}

// A page set before the view existed was recorded in pages_ without its view; that view is added
// here.
void UIPageViewController::loadView() {
    auto view = std::make_shared<UIView>(UIScreen::mainScreen()->bounds());
    view->setClipsToBounds(true);
    // The recognizer takes its target as a shared pointer, so a controller not owned by one gets
    // no pan and turns pages only in code.
    auto self = std::dynamic_pointer_cast<UIPageViewController>(weak_from_this().lock());
    if (self) {
        pan_ = UIGestureRecognizer::make<UIPanGestureRecognizer>(self, &UIPageViewController::panned);
        view->addGestureRecognizer(pan_);
    }
    setView(view);
    for (auto& page : pages_) {
        auto v = page->view();
        v->setFrame(view->bounds());
        v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view->addSubview(v);
    }
}

void UIPageViewController::layoutContainerViews() {
    // A frame is meaningful only under the identity transform, so a page still displaced by a
    // slide is left alone.
    for (auto& page : pages_)
        if (page->isViewLoaded() && CGAffineTransformIsIdentity(page->view()->transform()))
            page->view()->setFrame(view()->bounds());
}

void UIPageViewController::finishRunningTransitions() {
    if (finishTransition_) {
        // Called through a copy, since the closure clears finishTransition_ and would otherwise
        // destroy itself while running.
        auto finish = finishTransition_;
        finish();
    }
}

void UIPageViewController::setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                                              UIPageViewControllerNavigationDirection direction, bool animated,
                                              std::function<void(bool finished)> completion) {
    // Nulls are dropped first. If nothing remains, the shown page stays and the completion gets
    // false.
    std::erase(controllers, nullptr);
    if (controllers.empty()) {
        if (completion) completion(false);
        return;
    }
    show(controllers.front(), direction, animated, std::move(completion), false);
}

bool UIPageViewController::turnPage(UIPageViewControllerNavigationDirection direction) {
    // The running slide is completed before the data source is asked, so its delegate calls come
    // before the new turn begins.
    finishRunningTransitions();
    auto source = dataSource();
    if (!source || pages_.empty()) return false;
    auto current = pages_.front();
    auto next = direction == UIPageViewControllerNavigationDirection::Forward
                    ? source->pageViewControllerViewControllerAfterViewController(*this, current)
                    : source->pageViewControllerViewControllerBeforeViewController(*this, current);
    if (!next || next == current) return false;
    show(next, direction, true, nullptr, true);
    return true;
}

void UIPageViewController::panned(UIPanGestureRecognizer& recognizer) {
    // The distance is judged once, when the finger lifts. Sideways, -50 turns forward, 50 turns
    // back and 30 does nothing.
    if (recognizer.state() != UIGestureRecognizerState::Ended) return;
    CGPoint t = recognizer.translationInView(view());
    CGFloat along = orientation_ == UIPageViewControllerNavigationOrientation::Horizontal ? t.x : t.y;
    if (along <= -kSwipeDistance) turnPage(UIPageViewControllerNavigationDirection::Forward);
    else if (along >= kSwipeDistance) turnPage(UIPageViewControllerNavigationDirection::Reverse);
}

void UIPageViewController::show(const std::shared_ptr<UIViewController>& page, UIPageViewControllerNavigationDirection direction,
                                bool animated, std::function<void(bool)> completion, bool byGesture) {
    finishRunningTransitions();
    // The closure holds this reference, so the controller outlives a transition whose owner lets
    // go of it.
    auto keep = std::dynamic_pointer_cast<UIPageViewController>(weak_from_this().lock());
    auto old = pages_.empty() ? nullptr : pages_.front();
    // The page already shown counts as success, with no child, appearance or delegate calls.
    if (page == old) {
        if (completion) completion(true);
        return;
    }
    // A page that is already a child here gets neither the will-move nor the did-move call.
    bool adding = page->parentViewController().get() != this;
    if (adding) {
        page->willMoveToParentViewController(keep);
        attachChild(page);
    }
    if (old) old->willMoveToParentViewController(nullptr);
    // Replaced before the delegate is told, so viewControllers() already answers the new page
    // during that call.
    pages_ = {page};
    if (byGesture)
        if (auto d = delegate()) d->pageViewControllerWillTransitionToViewControllers(*this, pages_);

    bool shown = isAppeared() && isViewLoaded() && view()->window();
    bool appearing = isAppearingNow();
    std::shared_ptr<UIView> newView, oldView;
    if (isViewLoaded()) {
        newView = page->view();
        // A page shown earlier may still carry a transform, and the frame set next relies on the
        // identity.
        newView->setTransform(CGAffineTransformIdentity);
        newView->setFrame(view()->bounds());
        newView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
        view()->addSubview(newView);
        if (old && old->isViewLoaded()) oldView = old->view();
    }
    if (shown || appearing) {
        if (old) old->beginAppearanceTransition(false, animated && shown);
        page->beginAppearanceTransition(true, animated && shown);
    }
    // Without an old view there is nothing to slide away, so a first page appears at once.
    bool animate = animated && shown && oldView && UIView::areAnimationsEnabled();

    // Copies of the closure share this flag: if a new turn finishes the slide early, the
    // animation's own completion later finds it set and returns.
    auto done = std::make_shared<bool>(false);
    auto finish = [this, keep, done, old, page, oldView, newView, adding, shown, appearing, byGesture,
                   completion = std::move(completion)] {
        if (*done) return;
        *done = true;
        // Cleared before the callbacks below, because one of them may start another transition,
        // whose closure must not be wiped afterwards.
        finishTransition_ = nullptr;
        if (oldView) {
            oldView->removeFromSuperview();
            oldView->setTransform(CGAffineTransformIdentity);
        }
        if (newView) newView->setTransform(CGAffineTransformIdentity);
        // On screen, both appearance transitions begun above end here. While the container is
        // itself still appearing, only the old page's is ended.
        if (shown) {
            if (old) old->endAppearanceTransition();
            page->endAppearanceTransition();
        } else if (appearing && old) {
            old->endAppearanceTransition();
        }
        if (old) {
            detachChild(old);
            old->didMoveToParentViewController(nullptr);
        }
        if (adding) page->didMoveToParentViewController(keep);
        if (byGesture)
            if (auto d = delegate())
                d->pageViewControllerDidFinishAnimating(*this, true, old ? std::vector{old} : std::vector<std::shared_ptr<UIViewController>>{},
                                                        true);
        if (completion) completion(true);
    };
    if (!animate) {
        finish();
        return;
    }
    finishTransition_ = finish;
    bool forward = direction == UIPageViewControllerNavigationDirection::Forward;
    bool horizontal = orientation_ == UIPageViewControllerNavigationOrientation::Horizontal;
    CGSize size = view()->bounds().size;
    CGFloat distance = horizontal ? size.width : size.height;
    auto offset = [horizontal](CGFloat d) {
        return horizontal ? CGAffineTransformMakeTranslation(d, 0) : CGAffineTransformMakeTranslation(0, d);
    };
    // Going forward in a view 375 wide, the new page starts at 375 and moves to 0 while the old
    // one goes from 0 to -375; reverse mirrors this.
    newView->setTransform(offset(forward ? distance : -distance));
    UIView::animateWithDuration(
        kTransitionDuration,
        [=] {
            newView->setTransform(CGAffineTransformIdentity);
            oldView->setTransform(offset(forward ? -distance : distance));
        },
        [finish](bool) { finish(); });
}
