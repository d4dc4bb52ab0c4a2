/*
 * Boxes a geometry value or a range in one variant, then reads it back, compares it or prints it.
 * Each maker hands its argument to the constructor, and the type of that argument decides which
 * alternative is stored. The typed readers go through get, which checks the stored type first,
 * while isEqual and description work on the variant itself. No method here writes v_ after
 * construction.
 */
#include "graphics/NSValue.h"

std::shared_ptr<NSValue> NSValue::valueWithCGRect(CGRect r) { return std::make_shared<NSValue>(r); }
std::shared_ptr<NSValue> NSValue::valueWithCGPoint(CGPoint p) { return std::make_shared<NSValue>(p); }
std::shared_ptr<NSValue> NSValue::valueWithCGSize(CGSize s) { return std::make_shared<NSValue>(s); }
std::shared_ptr<NSValue> NSValue::valueWithUIEdgeInsets(UIEdgeInsets i) { return std::make_shared<NSValue>(i); }
std::shared_ptr<NSValue> NSValue::valueWithCGAffineTransform(CGAffineTransform t) {
    return std::make_shared<NSValue>(t);
}
std::shared_ptr<NSValue> NSValue::valueWithRange(NSRange r) { return std::make_shared<NSValue>(r); }

// Readers don't convert between types: a boxed point {3, 4} read as a rect gives the zero rect,
// not one placed at 3, 4. A boxed zero rect reads the same, so only holds tells them apart.
CGRect NSValue::CGRectValue() const { return get<CGRect>(); }
CGPoint NSValue::CGPointValue() const { return get<CGPoint>(); }
CGSize NSValue::CGSizeValue() const { return get<CGSize>(); }
UIEdgeInsets NSValue::UIEdgeInsetsValue() const { return get<UIEdgeInsets>(); }
CGAffineTransform NSValue::CGAffineTransformValue() const { return get<CGAffineTransform>(); }
NSRange NSValue::rangeValue() const { return get<NSRange>(); }

bool NSValue::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const NSValue*>(&other);
    // Variants are equal only when they hold the same alternative with equal contents, so a boxed
    // point {1, 2} differs from a boxed size {1, 2}.
    return o && o->v_ == v_;
}

std::string NSValue::description() const {
    // std::visit compiles only if the visitor accepts every type in Storage, so a type added there
    // needs an overload here.
    struct Visitor {
        std::string operator()(const CGRect& r) const { return "NSRect: " + NSStringFromCGRect(r); }
        std::string operator()(const CGPoint& p) const { return "NSPoint: " + NSStringFromCGPoint(p); }
        std::string operator()(const CGSize& s) const { return "NSSize: " + NSStringFromCGSize(s); }
        std::string operator()(const UIEdgeInsets& i) const {
            return "UIEdgeInsets: {" + std::to_string(i.top) + ", " + std::to_string(i.left) + ", " +
                   std::to_string(i.bottom) + ", " + std::to_string(i.right) + "}";
        }
        std::string operator()(const CGAffineTransform& t) const {
            return "CGAffineTransform: [" + std::to_string(t.a) + ", " + std::to_string(t.b) + ", " +
                   std::to_string(t.c) + ", " + std::to_string(t.d) + ", " + std::to_string(t.tx) + ", " +
                   std::to_string(t.ty) + "]";
        }
        std::string operator()(const NSRange& r) const {
            // Prints the length, not the end: location 2 with length 5 gives {2, 5}.
            return "NSRange: {" + std::to_string(r.location) + ", " + std::to_string(r.length) + "}";
        }
    };
    return std::visit(Visitor{}, v_);
}
