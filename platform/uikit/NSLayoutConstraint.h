#pragma once
// NSLayoutConstraint: a relation "first.attribute = multiplier × second.attribute + constant" between two
// views (or a view and a constant). Constraints are records that code finds by identifier and whose
// constants it sets; the layout pass of a view places its subviews by the equal constraints that concern
// them, one view at a time, in this small form (not a general solver):
//   - size: a width or height equal to a constant, to the superview's or a sibling's width or height, or a
//     height tied to the view's own width (an aspect); lacking one, both edges of an axis give the size,
//     else the intrinsic size, else the current size;
//   - position: leading/left, trailing/right or centre along each axis, against the superview's bounds
//     (0 and its width or height) or a sibling's frame; lacking one, the position stays.
// A view with no constraint concerning it is left where its frame or autoresizing put it. Sizes set this
// way are the bounds size (a transformed view is sized before its transform applies).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class UIView;

enum class NSLayoutAttribute {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    Baseline = 11,
};

enum class NSLayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

using UILayoutPriority = float;
inline constexpr UILayoutPriority UILayoutPriorityRequired = 1000;
inline constexpr UILayoutPriority UILayoutPriorityDefaultHigh = 750;
inline constexpr UILayoutPriority UILayoutPriorityDefaultLow = 250;

class NSLayoutConstraint : public NSObject {
public:
    static std::shared_ptr<NSLayoutConstraint> constraintWithItem(const std::shared_ptr<UIView>& firstItem,
                                                                  NSLayoutAttribute firstAttribute,
                                                                  NSLayoutRelation relation,
                                                                  const std::shared_ptr<UIView>& secondItem,
                                                                  NSLayoutAttribute secondAttribute,
                                                                  CGFloat multiplier, CGFloat constant);
    // The visual format language for one axis: "H:|-8-[a(100)]-[b]|", "V:[a(>=20)]"; a number or a metric's
    // name gives a size or a spacing, "-" alone the standard spacing of 8. Throws NSException
    // (NSInvalidArgumentException) for a format it cannot read or a view that is not in the map.
    static std::vector<std::shared_ptr<NSLayoutConstraint>> constraintsWithVisualFormat(
        std::string_view format, unsigned options, const std::map<std::string, CGFloat>& metrics,
        const std::map<std::string, std::shared_ptr<UIView>>& views);

    // Adds each constraint to the closest common ancestor of its items (the item itself when it has one).
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);

    std::shared_ptr<UIView> firstItem() const { return first_.lock(); }
    std::shared_ptr<UIView> secondItem() const { return second_.lock(); }
    NSLayoutAttribute firstAttribute() const { return firstAttribute_; }
    NSLayoutAttribute secondAttribute() const { return secondAttribute_; }
    NSLayoutRelation relation() const { return relation_; }
    CGFloat multiplier() const { return multiplier_; }
    CGFloat constant() const { return constant_; }
    // Changing the constant asks the views it concerns for a new layout pass.
    void setConstant(CGFloat constant);
    UILayoutPriority priority() const { return priority_; }
    void setPriority(UILayoutPriority p) { priority_ = p; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    // Active while some view holds it.
    bool isActive() const;
    void setActive(bool active);
    // The view holding the constraint, or null.
    std::shared_ptr<UIView> owner() const;

    std::string description() const override;

private:
    friend class UIView;
    void requestLayout() const;

    std::weak_ptr<UIView> first_, second_;
    NSLayoutAttribute firstAttribute_ = NSLayoutAttribute::NotAnAttribute;
    NSLayoutAttribute secondAttribute_ = NSLayoutAttribute::NotAnAttribute;
    NSLayoutRelation relation_ = NSLayoutRelation::Equal;
    CGFloat multiplier_ = 1;
    CGFloat constant_ = 0;
    UILayoutPriority priority_ = UILayoutPriorityRequired;
    std::string identifier_;
    UIView* owner_ = nullptr;
};
