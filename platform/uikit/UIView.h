#pragma once
// UIView: a rectangle in a tree of views. Geometry follows the platform: the frame is where the view sits in
// its superview, the bounds are its own coordinate space (the bounds' origin is the scroll offset), the
// centre and transform place the bounds in the superview. Subviews are kept back to front. Views are
// made with std::make_shared and owned by their superview; a view refers to its superview without owning it.
//
// Layout: changing the size resizes the subviews by their autoresizing masks and asks for a layout pass;
// layoutIfNeeded runs layoutSubviews (which places subviews that carry layout constraints, see
// NSLayoutConstraint) and then the pass of every subview. Change callbacks (KeyValueObservable) are told of
// "frame", "bounds" and "center" when their value changes. Drawing: drawRect is called by the renderer
// (UIViewRenderer) with the view's context current. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KeyValueObservable.h"
#include "foundation/Value.h"
#include "graphics/CGGeometry.h"
#include "graphics/UIColor.h"
#include "foundation/NSIndexPath.h"
#include "uikit/UIDisplayChanges.h"
#include "uikit/UIResponder.h"

class CALayer;
class NSLayoutConstraint;
class UIGestureRecognizer;
class UIScrollView;
class UIWindow;

using UIViewAutoresizing = unsigned;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1 << 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1 << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 1 << 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 1 << 3;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1 << 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 1 << 5;

enum class UIViewContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

using UIViewAnimationOptions = unsigned;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionLayoutSubviews = 1 << 0;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAllowUserInteraction = 1 << 1;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 1 << 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionRepeat = 1 << 3;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAutoreverse = 1 << 4;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionNone = 0 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionFlipFromLeft = 1 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionFlipFromRight = 2 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionCurlUp = 3 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionCurlDown = 4 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionCrossDissolve = 5 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionFlipFromTop = 6 << 20;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionTransitionFlipFromBottom = 7 << 20;

// The size the fitting-size measure is asked for when the smallest size is wanted, and the largest.
inline constexpr CGSize UILayoutFittingCompressedSize{0, 0};
inline constexpr CGSize UILayoutFittingExpandedSize{1e6f, 1e6f};
// An intrinsic size component that the view does not have.
inline constexpr CGFloat UIViewNoIntrinsicMetric = -1;

class UIView : public UIResponder, public KeyValueObservable {
public:
    UIView();
    explicit UIView(CGRect frame);
    ~UIView() override;

    // ---- Geometry
    CGRect frame() const;
    // With a transform other than the identity, setting the frame moves the centre and keeps the bounds.
    virtual void setFrame(CGRect frame);
    CGRect bounds() const { return {boundsOrigin_, boundsSize_}; }
    virtual void setBounds(CGRect bounds);
    CGPoint center() const { return center_; }
    void setCenter(CGPoint center);
    const CGAffineTransform& transform() const { return transform_; }
    void setTransform(CGAffineTransform transform);

    // ---- Identity and look
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    // This view when it has the tag, else the first match of a depth-first, pre-order search of the subviews.
    std::shared_ptr<UIView> viewWithTag(NSInteger tag) const;

    CGFloat alpha() const { return alpha_; }
    void setAlpha(CGFloat alpha);
    bool isHidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    const std::shared_ptr<UIColor>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::shared_ptr<UIColor> color);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool clipsToBounds() const;
    void setClipsToBounds(bool clips);
    // The tint: this view's own, else its superview's, else the platform's blue.
    std::shared_ptr<UIColor> tintColor() const;
    void setTintColor(std::shared_ptr<UIColor> color);
    virtual void tintColorDidChange() {}

    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }

    UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(UIViewAutoresizing mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    UIViewContentMode contentMode() const { return contentMode_; }
    void setContentMode(UIViewContentMode mode) { contentMode_ = mode; }

    const std::shared_ptr<CALayer>& layer() const { return layer_; }

    // ---- Hierarchy
    std::shared_ptr<UIView> superview() const;
    UIView* superviewPointer() const { return superview_; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    // The window this view is in (its root view, when that is a window).
    std::shared_ptr<UIWindow> window() const;
    bool isDescendantOfView(const UIView* view) const;
    bool isDescendantOfView(const std::shared_ptr<UIView>& view) const { return isDescendantOfView(view.get()); }

    // Adding a view that has another superview moves it; adding a subview again brings it to the front.
    void addSubview(const std::shared_ptr<UIView>& view);
    void insertSubview(const std::shared_ptr<UIView>& view, std::size_t index);
    void insertSubviewBelowSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void insertSubviewAboveSubview(const std::shared_ptr<UIView>& view, const std::shared_ptr<UIView>& sibling);
    void bringSubviewToFront(const std::shared_ptr<UIView>& view);
    void sendSubviewToBack(const std::shared_ptr<UIView>& view);
    void exchangeSubviewAtIndex(std::size_t a, std::size_t b);
    virtual void removeFromSuperview();

    // Hierarchy hooks, called around every change of superview and of window (removal included).
    virtual void willMoveToSuperview(UIView* /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(UIWindow* /*newWindow*/) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(UIView* /*subview*/) {}
    virtual void willRemoveSubview(UIView* /*subview*/) {}

    // The scroll view that shows this view's content, which the view's controller keeps clear of translucent
    // bars: a scroll view is its own, a web view's is the one of its page; other views have none.
    virtual std::shared_ptr<UIScrollView> contentScrollView() { return nullptr; }

    // ---- Conversion between coordinate spaces; a null view stands for the window (the root view's space
    // when not in a window).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
    CGRect convertRectToView(CGRect rect, const UIView* view) const;
    CGRect convertRectFromView(CGRect rect, const UIView* view) const;
    CGPoint convertPoint(CGPoint p, const std::shared_ptr<UIView>& toView) const { return convertPointToView(p, toView.get()); }
    CGPoint convertPointFrom(CGPoint p, const std::shared_ptr<UIView>& fromView) const {
        return convertPointFromView(p, fromView.get());
    }
    CGRect convertRect(CGRect r, const std::shared_ptr<UIView>& toView) const { return convertRectToView(r, toView.get()); }
    // The platform's convertRect(_:fromView:).
    CGRect convertRectFrom(CGRect r, const std::shared_ptr<UIView>& fromView) const {
        return convertRectFromView(r, fromView.get());
    }

    // ---- Hit testing: hidden views, views that take no touches and nearly transparent ones are skipped;
    // subviews are tried front to back.
    virtual std::shared_ptr<UIView> hitTest(CGPoint point, const UIEvent* event);
    virtual bool pointInside(CGPoint point, const UIEvent* event) const;

    // ---- Sizing and layout
    // The size that fits the given size; a plain view answers its current size.
    virtual CGSize sizeThatFits(CGSize size) const;
    void sizeToFit();
    // The view's natural size; UIViewNoIntrinsicMetric for a component it does not have.
    virtual CGSize intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    // Places the subviews that layout constraints tie down; views that lay out their content override it.
    virtual void layoutSubviews();

    // Layout constraints held by this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void removeConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    // The first constraint held by this view with that identifier, or null.
    std::shared_ptr<NSLayoutConstraint> constraintWithIdentifier(std::string_view identifier) const;

    // The fitting size for a target size (a fitting-size measure, not a general constraint solver): a
    // handler's answer when one is set; otherwise the width of the view's own width constraint, else the
    // target's width when one is given, else its intrinsic or current width; and the height of its own
    // height constraint, else its intrinsic height, else the bottom of its lowest subview (each measured the
    // same way, at the width its autoresizing gives it) plus that subview's bottom constraint.
    virtual CGSize systemLayoutSizeFittingSize(CGSize targetSize) const;
    using FittingSizeHandler = std::function<CGSize(const UIView& view, CGSize targetSize)>;
    void setFittingSizeHandler(FittingSizeHandler handler) { fittingSizeHandler_ = std::move(handler); }

    // ---- Drawing
    void setNeedsDisplay() {
        needsDisplay_ = true;
        UIDisplayChanges::noteChange();
    }
    void setNeedsDisplayInRect(CGRect) { setNeedsDisplay(); }
    bool needsDisplay() const { return needsDisplay_; }
    // Draws the view's own content into the current context, in bounds coordinates. The renderer has
    // already filled the background; subviews are drawn after it.
    virtual void drawRect(CGRect rect);
    // How often, in seconds, the view's look changes by itself as the clock goes on (a spinning indicator,
    // an animated image) while it shows; 0 for a view that changes only when told.
    virtual double clockFrameInterval() const { return 0; }

    // ---- Editing: makes the first responder inside this view resign; with force, even when it would refuse.
    bool endEditing(bool force);

    // ---- Gesture recognisers
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    void removeGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // Whether a recogniser attached to this view may begin; the default answers true.
    virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer& recognizer);

    // ---- Responder chain: the view's controller when one owns it (set by the controller), else the superview.
    std::shared_ptr<UIResponder> nextResponder() const override;
    void setViewDelegate(const std::shared_ptr<UIResponder>& controller) { viewDelegate_ = controller; }
    std::shared_ptr<UIResponder> viewDelegate() const { return viewDelegate_.lock(); }

    // ---- Animations. The animation block runs at once, so its end state applies at once; the changes of
    // frame, bounds, centre, transform, alpha and background colour it makes are recorded on the views'
    // layers (under "position", "bounds", "transform", "opacity", "backgroundColor") for the animation's
    // time; the completion runs after delay + duration on the clock, from the main queue. With animations
    // disabled, or no duration, the completion follows on the main queue.
    using Animations = std::function<void()>;
    using Completion = std::function<void(bool finished)>;
    static void animateWithDuration(double duration, Animations animations);
    static void animateWithDuration(double duration, Animations animations, Completion completion);
    static void animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                    Animations animations, Completion completion);
    static void animateWithDuration(double duration, double delay, CGFloat dampingRatio, CGFloat velocity,
                                    UIViewAnimationOptions options, Animations animations, Completion completion);
    // A transition of the view's whole content (cross-dissolve and the others): recorded under "transition".
    static void transitionWithView(const std::shared_ptr<UIView>& view, double duration,
                                   UIViewAnimationOptions options, Animations animations, Completion completion);
    // Replaces fromView by toView in fromView's superview.
    static void transitionFromView(const std::shared_ptr<UIView>& fromView, const std::shared_ptr<UIView>& toView,
                                   double duration, UIViewAnimationOptions options, Completion completion);
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    static void performWithoutAnimation(const Animations& actions);
    // Animations whose completion has not run yet.
    static std::size_t runningAnimationCount();

    std::string description() const override;
    // The tree below this view, one view a line.
    std::string recursiveDescription() const;

protected:
    bool canTakeFocusNow() const override;
    // Sets bounds and centre in one step (the constraint pass places transformed views by these).
    void setBoundsSizeAndCenter(CGSize size, CGPoint center);
    // Set while endEditing(true) makes a responder resign: text views then do not ask their delegate.
    static bool isForcingEndEditing();
    bool hasFittingSizeHandler() const { return static_cast<bool>(fittingSizeHandler_); }
    // Records an animatable change when inside an animation block.
    void noteAnimatableChange(std::string_view key, Value from, Value to);

private:
    friend class NSLayoutConstraint;
    friend class UIViewRenderer;
    friend void zdApplyConstraintsToSubviews(UIView& container);
    void commonInit(CGRect frame);
    void insertSubviewAt(const std::shared_ptr<UIView>& view, std::size_t index);
    void detachFromSuperview();
    void propagateWillMoveToWindow(UIWindow* window);
    void propagateDidMoveToWindow();
    void resizeSubviewsWithOldSize(CGSize oldSize);
    void autoresize(CGSize oldSuperSize, CGSize newSuperSize);
    void boundsSizeDidChange(CGSize oldSize);
    // The transform from this view's bounds space into its superview's bounds space.
    CGAffineTransform transformToSuperview() const;
    // From this view's bounds space into its root view's bounds space (and the root view).
    CGAffineTransform transformToRoot(const UIView** root) const;
    void notifyTintChange();

    UIView* superview_ = nullptr;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::shared_ptr<CALayer> layer_;
    std::weak_ptr<UIResponder> viewDelegate_;

    CGPoint center_;
    CGPoint boundsOrigin_;
    CGSize boundsSize_;
    CGAffineTransform transform_;
    NSInteger tag_ = 0;
    CGFloat alpha_ = 1;
    bool hidden_ = false;
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    bool needsDisplay_ = true;
    UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
    UIViewContentMode contentMode_ = UIViewContentMode::ScaleToFill;
    std::shared_ptr<UIColor> backgroundColor_;
    std::shared_ptr<UIColor> tintColor_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
    FittingSizeHandler fittingSizeHandler_;
};

// The platform's blue, the default tint.
std::shared_ptr<UIColor> UIViewDefaultTintColor();
