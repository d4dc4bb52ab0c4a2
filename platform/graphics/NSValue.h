#pragma once
// NSValue: a geometry value boxed as an object, so that it can travel in a Value (notification user info,
// attributes, key-value stores). Reading another type than the one boxed answers the zero value of the type
// asked for; `holds` tells which type is boxed.
#include <memory>
#include <string>
#include <variant>

#include "foundation/NSObject.h"
#include "foundation/NSRange.h"
#include "graphics/CGGeometry.h"

class NSValue : public NSObject {
public:
    static std::shared_ptr<NSValue> valueWithCGRect(CGRect rect);
    static std::shared_ptr<NSValue> valueWithCGPoint(CGPoint point);
    static std::shared_ptr<NSValue> valueWithCGSize(CGSize size);
    static std::shared_ptr<NSValue> valueWithUIEdgeInsets(UIEdgeInsets insets);
    static std::shared_ptr<NSValue> valueWithCGAffineTransform(CGAffineTransform transform);
    static std::shared_ptr<NSValue> valueWithRange(NSRange range);

    CGRect CGRectValue() const;
    CGPoint CGPointValue() const;
    CGSize CGSizeValue() const;
    UIEdgeInsets UIEdgeInsetsValue() const;
    CGAffineTransform CGAffineTransformValue() const;
    NSRange rangeValue() const;

    template <class T>
    bool holds() const { return std::holds_alternative<T>(v_); }

    bool isEqual(const NSObject& other) const override;
    std::string description() const override;

    using Storage = std::variant<CGRect, CGPoint, CGSize, UIEdgeInsets, CGAffineTransform, NSRange>;
    explicit NSValue(Storage v) : v_(v) {}

private:
    template <class T>
    T get() const {
        if (auto* p = std::get_if<T>(&v_)) return *p;
        return T{};
    }
    Storage v_;
};
