// The view tree: geometry, change callbacks, autoresizing, tag search, hit testing, layout passes and
// constraints.
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/NSException.h"
#include "uikit/CALayer.h"
#include "uikit/NSLayoutConstraint.h"
#include "uikit/UIButton.h"
#include "uikit/UILabel.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIWindow.h"

namespace {

// Leaving the tag out gives 0, so such views count as untagged in a tag search.
std::shared_ptr<UIView> view(CGFloat x, CGFloat y, CGFloat w, CGFloat h, NSInteger tag = 0) {
    auto v = std::make_shared<UIView>(CGRectMake(x, y, w, h));
    v->setTag(tag);
    return v;
}

// An empty object whose lifetime is all that matters: the callback test drops it to end the
// notifications.
class Observer : public NSObject {};

TEST(View, BoundsOriginIsTheScrollOffsetAndFramesFollowCentreAndTransform) {
    auto root = view(0, 0, 300, 300);
    auto parent = view(0, 0, 300, 300);
    auto child = view(50, 100, 40, 20);
    root->addSubview(parent);
    parent->addSubview(child);
    EXPECT_EQ(child->center(), CGPointMake(70, 110));
    EXPECT_EQ(child->bounds(), CGRectMake(0, 0, 40, 20));

    // Scrolling the parent moves where the child shows in the window, not its frame.
    parent->setBounds(CGRectMake(0, 30, 300, 300));
    // The frame is held in the parent's coordinates, so the parent's new bounds origin leaves it
    // as it was.
    EXPECT_EQ(child->frame(), CGRectMake(50, 100, 40, 20));
    // Leaving the parent subtracts its bounds origin: y is 100 - 30 = 70. The root sits at the
    // origin and adds nothing.
    EXPECT_EQ(child->convertPointToView(CGPointZero, nullptr), CGPointMake(50, 70));
    // The target is the parent's own space, where the scroll offset plays no part: the child's
    // origin (50, 100) is simply added, without the 30.
    EXPECT_EQ(parent->convertRectFromView(CGRectMake(0, 0, 10, 10), child.get()), CGRectMake(50, 100, 10, 10));

    // A quarter turn keeps the bounds and turns the frame about the centre.
    child->setTransform(CGAffineTransformMakeRotation(static_cast<CGFloat>(M_PI_2)));
    // The centre (70, 110) stays fixed while 40 × 20 becomes 20 × 40, which puts the frame at (60,
    // 90). A tolerance is needed because the cosine of a rounded quarter turn is not exactly zero.
    CGRect f = child->frame();
    EXPECT_NEAR(f.size.width, 20, 1e-3);
    EXPECT_NEAR(f.size.height, 40, 1e-3);
    EXPECT_EQ(child->bounds().size, CGSizeMake(40, 20));
    // Relative to the centre the top left is (-20, -10). A quarter turn maps (x, y) to (-y, x),
    // giving (10, -20), so the corner lands at (80, 90), the top right of the turned frame.
    CGPoint corner = child->convertPointToView(CGPointZero, parent.get());  // the bounds' top left, turned
    EXPECT_NEAR(corner.x, 80, 1e-3);
    EXPECT_NEAR(corner.y, 90, 1e-3);
}

TEST(View, ChangeCallbacksTellFrameAndBoundsOnlyWhenTheyChange) {
    auto v = view(0, 0, 100, 100);
    auto observer = std::make_shared<Observer>();
    std::vector<std::string> seen;
    for (auto key : {"frame", "bounds", "center"})
        v->addObserver(observer, key, [&seen](std::string_view k) { seen.emplace_back(k); });

    // Setting an equal frame must stay silent, even though the setter ran.
    v->setFrame(CGRectMake(0, 0, 100, 100));
    EXPECT_TRUE(seen.empty());
    v->setFrame(CGRectMake(10, 0, 100, 100));  // moved: centre and frame
    EXPECT_EQ(seen, (std::vector<std::string>{"center", "frame"}));
    seen.clear();
    // The origin is unchanged, but the centre still moves: its x goes from 10 + 50 = 60 to 10 + 60
    // = 70. That is why a pure resize reports the centre too.
    v->setFrame(CGRectMake(10, 0, 120, 100));  // resized: every one
    EXPECT_EQ(seen, (std::vector<std::string>{"center", "bounds", "frame"}));
    seen.clear();
    // The size is the same and just the origin of the bounds moves, so neither centre nor frame
    // depends on the change.
    v->setBounds(CGRectMake(0, 25, 120, 100));  // scrolled: the bounds only
    EXPECT_EQ(seen, (std::vector<std::string>{"bounds"}));
    seen.clear();
    // This is the one strong reference the test holds. The view must not keep the observer alive,
    // or the next change would still be recorded.
    observer.reset();
    // This frame differs in both position and size, so a live observer would have received all
    // three keys.
    v->setFrame(CGRectMake(0, 0, 1, 1));  // a gone observer is not called
    EXPECT_TRUE(seen.empty());
}

TEST(View, AutoresizingSharesTheChangeAmongFlexibleParts) {
    // Each axis is settled separately. A lone flexible part takes the whole growth: the width goes
    // from 60 to 160, or the left margin from 20 to 120. With all four margins flexible, 100
    // points split 50 and 50 across and 50 points split 25 and 25 down, giving the origin (70,
    // 35).
    struct Case {
        UIViewAutoresizing mask;
        CGRect expected;  // child (20, 10, 60, 30) in a 100 × 50 parent grown to 200 × 100
    } cases[] = {
        {UIViewAutoresizingNone, CGRectMake(20, 10, 60, 30)},
        {UIViewAutoresizingFlexibleWidth, CGRectMake(20, 10, 160, 30)},
        {UIViewAutoresizingFlexibleLeftMargin, CGRectMake(120, 10, 60, 30)},
        {UIViewAutoresizingFlexibleRightMargin | UIViewAutoresizingFlexibleBottomMargin, CGRectMake(20, 10, 60, 30)},
        // Left margin 20, width 60, right margin 20: 100 more points go 20 : 60 : 20.
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin,
         CGRectMake(40, 10, 120, 30)},
        // Top margin 10 and height 30 share 50 more points 10 : 30.
        {UIViewAutoresizingFlexibleHeight | UIViewAutoresizingFlexibleTopMargin, CGRectMake(20, 22.5f, 60, 67.5f)},
        // Both margins: the view stays centred.
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
             UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin,
         CGRectMake(70, 35, 60, 30)},
    };
    // Every case builds a new pair of views, because a child already resized by one mask would
    // give the next one different starting proportions.
    for (const auto& c : cases) {
        auto parent = view(0, 0, 100, 50);
        auto child = view(20, 10, 60, 30);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The mask and the parent must be set before this line, since it is the parent's change of
        // size that drives the child's adjustment.
        parent->setFrame(CGRectMake(0, 0, 200, 100));
        // The mask is printed on failure to tell which row of the table broke.
        EXPECT_EQ(child->frame(), c.expected) << c.mask;
    }

    // Grandchildren follow their resized parent; autoresizesSubviews off stops it.
    auto parent = view(0, 0, 100, 100);
    auto child = view(0, 0, 100, 100);
    auto grandchild = view(0, 0, 100, 10);
    child->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    grandchild->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    parent->addSubview(child);
    child->addSubview(grandchild);
    parent->setFrame(CGRectMake(0, 0, 150, 100));
    EXPECT_EQ(grandchild->frame().size.width, 150);
    // The switch governs what the child passes down, not how the child itself is treated. It
    // therefore still grows to 200 with its parent, while the grandchild keeps the 150 from the
    // previous step.
    child->setAutoresizesSubviews(false);
    parent->setFrame(CGRectMake(0, 0, 200, 100));
    EXPECT_EQ(child->frame().size.width, 200);
    EXPECT_EQ(grandchild->frame().size.width, 150);
}

TEST(View, ViewWithTagSearchesItselfFirstThenDepthFirstPreOrder) {
    auto root = view(0, 0, 10, 10, 1);
    auto a = view(0, 0, 1, 1, 2);
    // This view and the next share tag 7 at different depths, so the result of the search reveals
    // its order.
    auto a1 = view(0, 0, 1, 1, 7);
    auto b = view(0, 0, 1, 1, 7);
    auto b1 = view(0, 0, 1, 1, 3);
    root->addSubview(a);
    a->addSubview(a1);
    root->addSubview(b);
    b->addSubview(b1);
    EXPECT_EQ(root->viewWithTag(1), root);
    // A level-by-level search would return b here, as it lies nearer the root.
    EXPECT_EQ(root->viewWithTag(7), a1);  // inside the first subview before the second subview
    EXPECT_EQ(root->viewWithTag(3), b1);
    EXPECT_EQ(b->viewWithTag(7), b);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
    // The default tag 0 finds the first untagged view.
    auto untagged = view(0, 0, 1, 1);
    // Every other view in this tree has a non-zero tag, so this one, at the deepest level, is the
    // sole match for 0.
    b1->addSubview(untagged);
    EXPECT_EQ(root->viewWithTag(0), untagged);
}

TEST(View, HitTestingSkipsHiddenNonInteractiveAndTransparentViewsAndTriesFrontFirst) {
    auto root = view(0, 0, 200, 200);
    auto back = view(0, 0, 100, 100, 1);
    auto front = view(50, 50, 100, 100, 2);
    root->addSubview(back);
    root->addSubview(front);
    // The two subviews overlap from 50 to 100 on both axes. The point lies in both, and the one
    // added later is in front and wins.
    EXPECT_EQ(root->hitTest({75, 75}, nullptr), front);
    EXPECT_EQ(root->hitTest({25, 25}, nullptr), back);
    // No subview contains this point, so the view that was asked answers with itself. Outside its
    // own bounds, as in the next check, the answer is null.
    EXPECT_EQ(root->hitTest({190, 190}, nullptr), root);
    EXPECT_EQ(root->hitTest({250, 10}, nullptr), nullptr);

    front->setHidden(true);
    EXPECT_EQ(root->hitTest({75, 75}, nullptr), back);
    front->setHidden(false);
    front->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({75, 75}, nullptr), back);
    front->setUserInteractionEnabled(true);
    // UIKit treats an alpha below 0.01 as transparent to touches. The value is above zero on
    // purpose, to test that threshold and not mere invisibility.
    front->setAlpha(0.005f);
    EXPECT_EQ(root->hitTest({75, 75}, nullptr), back);
    front->setAlpha(1);

    // A subview outside its parent's bounds is not reached; a label takes no touches by default.
    auto outside = view(120, 0, 20, 20);
    // The parent is 100 wide and this view starts at x = 120. The point (125, 5) lies inside the
    // view but outside its parent, so the search stops at the parent and falls back to the root.
    back->addSubview(outside);
    EXPECT_EQ(root->hitTest({125, 5}, nullptr), root);
    auto label = std::make_shared<UILabel>(CGRectMake(0, 0, 40, 40));
    // The label covers the point (10, 10), yet the touch passes through it to the view behind,
    // here its own superview.
    back->addSubview(label);
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), back);

    // A hidden parent hides its whole subtree from touches.
    back->setHidden(true);
    EXPECT_EQ(root->hitTest({10, 10}, nullptr), root);
}

TEST(View, ButtonPointTestCanBeReplacedForEveryButton) {
    auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 44, 44));
    EXPECT_FALSE(button->pointInside({-5, -5}, nullptr));
    // The replacement is static and so applies to all buttons. It receives the platform's own test
    // as a callable, which lets it widen the area for enabled buttons and defer to the default for
    // disabled ones.
    UIButton::setPointInsideReplacement([](const UIButton& b, CGPoint p, const UIEvent*, const std::function<bool()>& platform) {
        if (!b.isEnabled()) return platform();
        return CGRectContainsPoint(CGRectInset(b.bounds(), -10, -10), p);
    });
    // The inset of -10 turns 0..44 into -10..54. CGRectContainsPoint includes the minimum edges
    // and excludes the maximum ones, so -10 is inside, 53.5 is inside and 54 is not.
    EXPECT_TRUE(button->pointInside({-10, -10}, nullptr));
    EXPECT_TRUE(button->pointInside({53.5f, 53.5f}, nullptr));
    EXPECT_FALSE(button->pointInside({54, 20}, nullptr));
    // A disabled button takes the platform branch, whose unwidened bounds do not contain (-5, -5).
    button->setEnabled(false);
    EXPECT_FALSE(button->pointInside({-5, -5}, nullptr));
    // The replacement outlives this button, so it has to be cleared or it would affect later tests
    // in the same process.
    UIButton::setPointInsideReplacement(nullptr);
}

TEST(View, HierarchyHooksRunOnMovesAndRemovals) {
    // Logs each hook with its state. The "will" hooks judge by their argument, the "did" hooks by
    // the superview or window already in place, so the log also shows that the change happens
    // between the two.
    struct Recording : UIView {
        std::vector<std::string>* log;
        explicit Recording(std::vector<std::string>* l) : log(l) {}
        void willMoveToSuperview(UIView* s) override { log->push_back(s ? "willMove" : "willMove(nil)"); }
        void didMoveToSuperview() override { log->push_back(superview() ? "didMove" : "didMove(nil)"); }
        void willMoveToWindow(UIWindow* w) override { log->push_back(w ? "willWindow" : "willWindow(nil)"); }
        void didMoveToWindow() override { log->push_back(window() ? "didWindow" : "didWindow(nil)"); }
    };
    // Declared before the views so that it is destroyed after them: the recording view keeps a raw
    // pointer to it.
    std::vector<std::string> log;
    auto window = std::make_shared<UIWindow>();
    auto other = view(0, 0, 10, 10);
    auto v = std::make_shared<Recording>(&log);
    window->addSubview(v);
    // The new parent is in no window, so the window hooks report nil, while the superview hooks go
    // straight to the new parent with no nil step between.
    other->addSubview(v);  // moved without removing first
    v->removeFromSuperview();
    // The log reads as groups of four, four and two. The window hooks run inside the superview
    // pair, and the final removal has none because the view had already left the window.
    EXPECT_EQ(log, (std::vector<std::string>{"willMove", "willWindow", "didWindow", "didMove", "willMove",
                                             "willWindow(nil)", "didWindow(nil)", "didMove", "willMove(nil)",
                                             "didMove(nil)"}));
    // Adding a subview again brings it to the front; a view cannot go into its own subtree.
    auto a = view(0, 0, 1, 1), b = view(0, 0, 1, 1);
    other->addSubview(a);
    other->addSubview(b);
    // Re-adding must move the existing entry to the end of the list, which is the front, instead
    // of leaving it in place.
    other->addSubview(a);
    EXPECT_EQ(other->subviews().back(), a);
    // Here a is already a subview of other, so the call would close a cycle in the tree.
    EXPECT_THROW(a->addSubview(other), NSException);
}

TEST(View, LayoutRunsOnceWhenNeededAndAfterResizes) {
    // Counts layout passes and still calls the base method, so that the normal layout work is
    // done.
    struct Counting : UIView {
        int passes = 0;
        using UIView::UIView;
        void layoutSubviews() override {
            ++passes;
            UIView::layoutSubviews();
        }
    };
    auto root = std::make_shared<Counting>(CGRectMake(0, 0, 100, 100));
    auto child = std::make_shared<Counting>(CGRectMake(0, 0, 10, 10));
    root->addSubview(child);
    // New views start out needing layout, and one call on the root serves the whole subtree.
    root->layoutIfNeeded();
    EXPECT_EQ(root->passes, 1);
    EXPECT_EQ(child->passes, 1);
    root->layoutIfNeeded();
    EXPECT_EQ(root->passes, 1);
    child->setFrame(CGRectMake(0, 0, 20, 20));  // a new size asks the child for a pass
    // The root must find the pending pass below it even though it needs none itself, hence its
    // count stays at 1.
    root->layoutIfNeeded();
    EXPECT_EQ(root->passes, 1);
    EXPECT_EQ(child->passes, 2);
    child->setFrame(CGRectMake(5, 5, 20, 20));  // a move does not
    root->layoutIfNeeded();
    EXPECT_EQ(child->passes, 2);
}

TEST(View, ConstraintsFoundByIdentifierPlaceTheirViews) {
    auto container = view(0, 0, 320, 100);
    auto marks = view(200, 10, 50, 30);
    container->addSubview(marks);
    // With no second item the equation is reduced to its constant: width = 50.
    auto width = NSLayoutConstraint::constraintWithItem(marks, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                                        nullptr, NSLayoutAttribute::NotAnAttribute, 1, 50);
    width->setIdentifier("fixedWidth");
    marks->addConstraint(width);
    // This reads container.trailing = marks.trailing + 8, so the right edge of marks is at 320 - 8
    // = 312 and its x is 312 - 50 = 262. The vertical position and height have no constraints and
    // stay as the frame gave them.
    auto trailing = NSLayoutConstraint::constraintWithItem(container, NSLayoutAttribute::Trailing, NSLayoutRelation::Equal,
                                                           marks, NSLayoutAttribute::Trailing, 1, 8);
    container->addConstraint(trailing);
    container->layoutIfNeeded();
    EXPECT_EQ(marks->frame(), CGRectMake(262, 10, 50, 30));

    // The code finds the constraint by its identifier and sets its constant; the next pass follows.
    marks->constraintWithIdentifier("fixedWidth")->setConstant(74);
    container->layoutIfNeeded();
    EXPECT_EQ(marks->frame(), CGRectMake(238, 10, 74, 30));
    EXPECT_EQ(marks->constraintWithIdentifier("none"), nullptr);

    // An aspect: height = width × 0.5; a zero-height constraint collapses; removing it restores nothing
    // else but stops the collapse.
    auto image = view(0, 0, 100, 10);
    container->addSubview(image);
    auto aspect = NSLayoutConstraint::constraintWithItem(image, NSLayoutAttribute::Height, NSLayoutRelation::Equal,
                                                         image, NSLayoutAttribute::Width, 0.5f, 0);
    // Activating installs the constraint without an explicit addConstraint. Both items are the
    // image, so the image becomes the owner. Its unconstrained width of 100 then gives a height of
    // 50.
    aspect->setActive(true);
    EXPECT_EQ(aspect->owner(), image);
    container->layoutIfNeeded();
    EXPECT_EQ(image->frame(), CGRectMake(0, 0, 100, 50));
    aspect->setActive(false);
    EXPECT_FALSE(aspect->isActive());

    // Four constraints to the superview size a turned view before its turn: it covers the superview.
    auto host = view(0, 0, 200, 400);
    auto turned = view(0, 0, 10, 10);
    host->addSubview(turned);
    turned->setTransform(CGAffineTransformMakeRotation(static_cast<CGFloat>(M_PI_2)));
    using A = NSLayoutAttribute;
    // The sizes are crossed: the view's height follows the host's width and its width the host's
    // height. That gives bounds of 400 × 200, which the quarter turn about the shared centre (100,
    // 200) shows as 200 × 400 at the origin.
    for (auto [a, b] : {std::pair{A::Height, A::Width}, {A::Width, A::Height}, {A::CenterX, A::CenterX}, {A::CenterY, A::CenterY}})
        host->addConstraint(NSLayoutConstraint::constraintWithItem(turned, a, NSLayoutRelation::Equal, host, b, 1, 0));
    host->layoutIfNeeded();
    EXPECT_EQ(turned->bounds().size, CGSizeMake(400, 200));
    CGRect f = turned->frame();
    EXPECT_NEAR(f.origin.x, 0, 1e-3);
    EXPECT_NEAR(f.origin.y, 0, 1e-3);
    EXPECT_NEAR(f.size.width, 200, 1e-3);
    EXPECT_NEAR(f.size.height, 400, 1e-3);
}

TEST(View, VisualFormatAndFittingSize) {
    auto root = view(0, 0, 320, 480);
    auto content = view(0, 0, 10, 10);
    root->addSubview(content);
    auto cs = NSLayoutConstraint::constraintsWithVisualFormat("H:[contentView(320.0)]", 0, {}, {{"contentView", content}});
    // An assertion that stops the test, because the lines below index the first element.
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(cs[0]->firstAttribute(), NSLayoutAttribute::Width);
    EXPECT_EQ(cs[0]->constant(), 320);
    content->addConstraints(cs);
    root->layoutIfNeeded();
    EXPECT_EQ(content->frame().size.width, 320);
    // One constraint for each gap to the superview, 10 before and 20 after. They are only counted
    // here and not added to a view.
    auto pinned = NSLayoutConstraint::constraintsWithVisualFormat("H:|-10-[a]-20-|", 0, {}, {{"a", content}});
    EXPECT_EQ(pinned.size(), 2u);
    // A name in the format that the dictionary lacks is an error, not a skipped item.
    EXPECT_THROW(NSLayoutConstraint::constraintsWithVisualFormat("H:[missing]", 0, {}, {}), NSException);

    // The fitting size: a label's height at the view's width below the label's top, plus the bottom gap.
    auto footer = view(0, 0, 300, 10);
    auto label = std::make_shared<UILabel>(CGRectMake(16, 12, 268, 20));
    // Zero lines means no limit, so the text can wrap and its height depends on the width.
    label->setNumberOfLines(0);
    label->setText("A long text that takes several lines in a narrow footer view of a table screen.");
    footer->addSubview(label);
    footer->addConstraint(NSLayoutConstraint::constraintWithItem(footer, NSLayoutAttribute::Bottom, NSLayoutRelation::Equal,
                                                                 label, NSLayoutAttribute::Bottom, 1, 8));
    CGSize fit = footer->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize);
    // A height of 0 sets no limit; the width of 268 is the label's own.
    CGFloat labelHeight = label->sizeThatFits({268, 0}).height;
    // More than 40 proves that the text wrapped, so the fitting size cannot have come from the
    // label's initial height of 20.
    EXPECT_GT(labelHeight, 40);
    EXPECT_EQ(fit, CGSizeMake(300, 12 + labelHeight + 8));
    // Under a width constraint (a measuring view), a flexible label is measured at the width it would get.
    label->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    // The multiplier is 0 and there is no second item, so the constant 200 is the whole width.
    footer->addConstraint(NSLayoutConstraint::constraintWithItem(footer, NSLayoutAttribute::Width, NSLayoutRelation::Equal,
                                                                 nullptr, NSLayoutAttribute::Width, 0, 200));
    CGSize narrow = footer->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize);
    EXPECT_EQ(narrow.width, 200);
    // The label has margins of 16 on both sides (300 - 16 - 268 = 16). Flexible width absorbs the
    // whole change, so at 200 it gets 200 - 32 = 168 and wraps to more lines.
    EXPECT_EQ(narrow.height, 12 + label->sizeThatFits({168, 0}).height + 8);
    EXPECT_GT(narrow.height, fit.height);
    // The handler takes precedence over the constraints, which are still installed.
    footer->setFittingSizeHandler([](const UIView&, CGSize) { return CGSizeMake(1, 2); });
    EXPECT_EQ(footer->systemLayoutSizeFittingSize(UILayoutFittingCompressedSize), CGSizeMake(1, 2));
}

TEST(View, LabelsMeasureTheirText) {
    auto label = std::make_shared<UILabel>();
    EXPECT_EQ(label->sizeThatFits({100, 100}), CGSizeZero);
    label->setText("Карта");
    label->setFont(UIFont::systemFontOfSize(17));
    // A zero size means unbounded here, so this is the natural size of one line.
    CGSize one = label->sizeThatFits(CGSizeZero);
    EXPECT_GT(one.width, 20);
    EXPECT_EQ(one.width, std::ceil(one.width));  // whole points
    label->setText("Карта Карта Карта Карта Карта Карта Карта");
    CGSize single = label->sizeThatFits({100, 0});
    EXPECT_LE(single.width, 100);
    EXPECT_EQ(single.height, one.height);  // one line, truncated
    label->setNumberOfLines(0);
    CGSize wrapped = label->sizeThatFits({100, 0});
    EXPECT_GE(wrapped.height, one.height * 3);
    // A limit of two lines must fall strictly between the single line and the unlimited text,
    // which has at least three.
    label->setNumberOfLines(2);
    CGFloat two = label->sizeThatFits({100, 0}).height;
    EXPECT_GT(two, one.height);
    EXPECT_LT(two, wrapped.height);
    label->sizeToFit();
    // Fitting must be stable: measuring again at the fitted size gives that same size.
    EXPECT_EQ(label->bounds().size, label->sizeThatFits(label->bounds().size));

    // Attributes of an attributed text win; the label's fill in the rest; a plain text replaces it.
    auto text = std::make_shared<NSAttributedString>("ab", NSAttributes{{std::string(NSFontAttributeName), Value(UIFont::boldSystemFontOfSize(30))}});
    label->setAttributedText(text);
    EXPECT_EQ(label->text(), "ab");
    // The label reports the font of its text, while the colour checked below comes from the label
    // because the text sets none.
    EXPECT_EQ(label->font()->pointSize(), 30);
    auto effective = label->effectiveText();
    EXPECT_TRUE(effective->attributeAtIndex(std::string(NSForegroundColorAttributeName), 0) == Value(label->textColor()));
    label->setText("plain");
    EXPECT_EQ(label->attributedText()->string(), "plain");
}

TEST(View, LayerPropertiesOfAViewsLayer) {
    auto v = view(0, 0, 10, 10);
    auto layer = v->layer();
    EXPECT_EQ(layer->view(), v.get());
    // View and layer share one state, checked in both directions: opacity is written on the layer
    // and read from the view, hidden and clipping the other way round.
    layer->setOpacity(0.5f);
    EXPECT_EQ(v->alpha(), 0.5f);
    v->setHidden(true);
    EXPECT_TRUE(layer->isHidden());
    v->setClipsToBounds(true);
    EXPECT_TRUE(layer->masksToBounds());
    EXPECT_FALSE(layer->borderColor());
    EXPECT_EQ(layer->shadowOpacity(), 0);
    EXPECT_EQ(layer->shadowOffset(), CGSizeMake(0, -3));
    auto shape = CAShapeLayer::layer();
    layer->insertSublayer(shape, 0);
    auto second = CALayer::layer();
    // Index 0 is the back of the list, so this insertion pushes the shape to index 1.
    layer->insertSublayer(second, 0);
    EXPECT_EQ(layer->sublayers().front(), second);
    EXPECT_EQ(shape->superlayer(), layer);
    // The shape is already a sublayer, and becoming the mask takes it out of that list. Two
    // entries drop to one.
    layer->setMask(shape);  // a mask leaves the sublayers
    EXPECT_EQ(layer->sublayers().size(), 1u);
    EXPECT_EQ(layer->mask(), shape);
}

}  // namespace
