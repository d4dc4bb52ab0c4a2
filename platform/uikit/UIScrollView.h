#pragma once
// UIScrollView: a view whose content (its subviews) is larger than itself; the bounds' origin is the
// content offset. A finger dragging the view scrolls it (within the content size and insets, overshooting
// while dragged when it bounces, settling back when let go; by whole pages when paging), a pinch zooms the
// delegate's zooming view between the zoom limits. The delegate hears of scrolling, dragging and zooming.
// Change callbacks: "contentSize", "contentOffset", "contentInset" (besides the view's own).
#include <functional>
#include <memory>

#include "uikit/UIGestureRecognizer.h"
#include "uikit/UIView.h"

class UIScrollView;
class UIRefreshControl;
class UIEmptyDataSetSource;
class UIEmptyDataSetDelegate;
class UIEmptyDataSetView;

class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView&) {}
    virtual void scrollViewWillBeginDragging(UIScrollView&) {}
    // targetContentOffset may be changed to end elsewhere.
    virtual void scrollViewWillEndDragging(UIScrollView&, CGPoint /*velocity*/, CGPoint* /*targetContentOffset*/) {}
    virtual void scrollViewDidEndDragging(UIScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewDidEndDecelerating(UIScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView&) {}
    virtual std::shared_ptr<UIView> viewForZoomingInScrollView(UIScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(UIScrollView&, UIView* /*view*/) {}
    virtual void scrollViewDidZoom(UIScrollView&) {}
    virtual void scrollViewDidEndZooming(UIScrollView&, UIView* /*view*/, CGFloat /*scale*/) {}
    virtual bool scrollViewShouldScrollToTop(UIScrollView&) { return true; }
    virtual void scrollViewDidScrollToTop(UIScrollView&) {}
};

enum class UIScrollViewKeyboardDismissMode { None = 0, OnDrag = 1, Interactive = 2 };

class UIScrollView : public UIView, public UIGestureRecognizerDelegate {
public:
    UIScrollView();
    explicit UIScrollView(CGRect frame);
    ~UIScrollView() override;

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIScrollViewDelegate>& delegate) { delegate_ = delegate; }

    CGSize contentSize() const { return contentSize_; }
    // An offset past the new content's end (insets included) comes back to that end, unless a finger is
    // dragging the content.
    virtual void setContentSize(CGSize size);
    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    // Animated: the offset applies at once and the delegate hears scrollViewDidEndScrollingAnimation after
    // the animation's time.
    void setContentOffset(CGPoint offset, bool animated);
    UIEdgeInsets contentInset() const { return contentInset_; }
    virtual void setContentInset(UIEdgeInsets insets);
    UIEdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(UIEdgeInsets insets) { indicatorInsets_ = insets; }
    // The part of the content and indicator insets that keeps the content clear of the bars lying over the
    // view (a controller's translucent navigation and tab bars): set by the view's controller as it is laid
    // out. A change moves the insets by the difference, so insets of the view's own stay; content resting
    // at its top (or at its start, for the first insets) stays at the top.
    UIEdgeInsets barInsets() const { return barInsets_; }
    void setBarInsets(UIEdgeInsets insets);
    std::shared_ptr<UIScrollView> contentScrollView() override;
    // The smallest and largest offsets the content allows.
    CGPoint minimumContentOffset() const;
    CGPoint maximumContentOffset() const;
    // Scrolls as little as possible so that the rectangle (in content coordinates) is visible.
    void scrollRectToVisible(CGRect rect, bool animated);

    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool b) { alwaysBounceHorizontal_ = b; }
    bool bouncesZoom() const { return bouncesZoom_; }
    void setBouncesZoom(bool b) { bouncesZoom_ = b; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool p) { pagingEnabled_ = p; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool s) { scrollEnabled_ = s; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool s) { showsHorizontal_ = s; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }
    bool isDirectionalLockEnabled() const { return directionalLock_; }
    void setDirectionalLockEnabled(bool d) { directionalLock_ = d; }
    UIScrollViewKeyboardDismissMode keyboardDismissMode() const { return keyboardDismissMode_; }
    void setKeyboardDismissMode(UIScrollViewKeyboardDismissMode m) { keyboardDismissMode_ = m; }

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return false; }
    bool isZooming() const { return zooming_; }

    CGFloat zoomScale() const { return zoomScale_; }
    void setZoomScale(CGFloat scale, bool animated = false);
    CGFloat minimumZoomScale() const { return minimumZoomScale_; }
    void setMinimumZoomScale(CGFloat s) { minimumZoomScale_ = s; }
    CGFloat maximumZoomScale() const { return maximumZoomScale_; }
    void setMaximumZoomScale(CGFloat s) { maximumZoomScale_ = s; }
    // Zooms so that the rectangle (in the zooming view's coordinates) fills the view, within the limits,
    // and scrolls its middle to the middle as far as the content allows.
    void zoomToRect(CGRect rect, bool animated);

    // A mouse wheel or trackpad turned over the view: the content moves by delta (a positive y shows what
    // lies further down) as a short drag would, within the content (a whole page, when paging); the delegate
    // hears the drag begin and end. False, with nothing changed, when it cannot move that way (scrolling
    // off, already at the edge), so that a scroll view around it may take the turn.
    bool scrollByWheel(CGPoint delta);

    // The scroll view's own recognisers (made when it first needs them).
    std::shared_ptr<UIPanGestureRecognizer> panGestureRecognizer();
    std::shared_ptr<UIPinchGestureRecognizer> pinchGestureRecognizer();

    // The empty-state decorator (UIEmptyDataSet.h): its source and delegate, held weakly. Lists look again
    // after each reload; reloadEmptyDataSet looks now.
    void setEmptyDataSetSource(const std::shared_ptr<UIEmptyDataSetSource>& source);
    void setEmptyDataSetDelegate(const std::shared_ptr<UIEmptyDataSetDelegate>& delegate);
    void reloadEmptyDataSet();
    bool isEmptyDataSetVisible() const;
    const std::shared_ptr<UIEmptyDataSetView>& emptyDataSetView() const { return emptyView_; }

    // The refresh control among the subviews, if any.
    std::shared_ptr<UIRefreshControl> refreshControl() const;

    void setBounds(CGRect bounds) override;
    void didMoveToWindow() override;
    bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer) override;
    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer& a,
                                                                             UIGestureRecognizer& b) override;

    // The hierarchy operations, which the application may wrap for every scroll view (subclasses
    // included). A wrapper is given the platform's own behaviour to call.
    using HierarchyWrapper = std::function<void(UIScrollView& scrollView, const std::function<void()>& platform)>;
    static void wrapDidMoveToSuperview(HierarchyWrapper wrapper);
    static void wrapRemoveFromSuperview(HierarchyWrapper wrapper);
    void didMoveToSuperview() override;
    void removeFromSuperview() override;

protected:
    // Called after the content offset changed (the delegate has not been told yet).
    virtual void contentOffsetDidChange() {}
    // How many rows or items the list shows (the empty state shows at 0); a plain scroll view answers 1.
    virtual NSInteger itemCountForEmptyDataSet() { return 1; }
    // Whether the content can move along an axis.
    bool scrollsHorizontally() const;
    bool scrollsVertically() const;

private:
    void ensureRecognizers();
    void handlePan(UIPanGestureRecognizer& pan);
    void handlePinch(UIPinchGestureRecognizer& pinch);
    CGPoint clamped(CGPoint offset) const;
    std::shared_ptr<UIView> zoomingView();
    void applyZoom(CGFloat scale);

    std::weak_ptr<UIScrollViewDelegate> delegate_;
    CGSize contentSize_;
    UIEdgeInsets contentInset_, indicatorInsets_;
    bool bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false, bouncesZoom_ = true;
    bool pagingEnabled_ = false, scrollEnabled_ = true, showsVertical_ = true, showsHorizontal_ = true;
    bool scrollsToTop_ = true, directionalLock_ = false;
    UIScrollViewKeyboardDismissMode keyboardDismissMode_ = UIScrollViewKeyboardDismissMode::None;
    UIEdgeInsets barInsets_;
    bool tracking_ = false, dragging_ = false, zooming_ = false;
    CGFloat zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
    std::shared_ptr<UIPanGestureRecognizer> pan_;
    std::shared_ptr<UIPinchGestureRecognizer> pinch_;
    CGPoint dragStartOffset_;
    CGFloat pinchStartZoom_ = 1;
    CGPoint pinchContentPoint_;
    std::weak_ptr<UIEmptyDataSetSource> emptySource_;
    std::weak_ptr<UIEmptyDataSetDelegate> emptyDelegate_;
    std::shared_ptr<UIEmptyDataSetView> emptyView_;
};
