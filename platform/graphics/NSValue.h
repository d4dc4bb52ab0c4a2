#pragma once
// NSValue: a geometry value (point, size, rectangle or edge insets) boxed as an object, so that it can stand
// in a dictionary of mixed values (attributes, user info). Reading it as another kind gives nothing.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "foundation/NSObject.h"
#include "graphics/CGGeometry.h"

class NSValue : public NSObject {
public:
    using Content = std::variant<CGPoint, CGSize, CGRect, UIEdgeInsets>;

    explicit NSValue(Content content) : content_(content) {}

    static std::shared_ptr<NSValue> valueWithCGPoint(CGPoint point) { return std::make_shared<NSValue>(point); }
    static std::shared_ptr<NSValue> valueWithCGSize(CGSize size) { return std::make_shared<NSValue>(size); }
    static std::shared_ptr<NSValue> valueWithCGRect(CGRect rect) { return std::make_shared<NSValue>(rect); }
    static std::shared_ptr<NSValue> valueWithUIEdgeInsets(UIEdgeInsets insets) { return std::make_shared<NSValue>(insets); }

    std::optional<CGPoint> CGPointValue() const { return get<CGPoint>(); }
    std::optional<CGSize> CGSizeValue() const { return get<CGSize>(); }
    std::optional<CGRect> CGRectValue() const { return get<CGRect>(); }
    std::optional<UIEdgeInsets> UIEdgeInsetsValue() const { return get<UIEdgeInsets>(); }

    // Equal when both hold the same kind with the same numbers.
    bool isEqual(const NSObject& other) const override {
        auto* o = dynamic_cast<const NSValue*>(&other);
        return o && o->content_ == content_;
    }
    std::string description() const override {
        struct Describe {
            std::string operator()(const CGPoint& p) const { return NSStringFromCGPoint(p); }
            std::string operator()(const CGSize& s) const { return NSStringFromCGSize(s); }
            std::string operator()(const CGRect& r) const { return NSStringFromCGRect(r); }
            std::string operator()(const UIEdgeInsets& i) const {
                return "{" + std::to_string(i.top) + ", " + std::to_string(i.left) + ", " + std::to_string(i.bottom) +
                       ", " + std::to_string(i.right) + "}";
            }
        };
        return std::visit(Describe{}, content_);
    }

private:
    template <class T>
    std::optional<T> get() const {
        if (auto* v = std::get_if<T>(&content_)) return *v;
        return std::nullopt;
    }

    Content content_;
};
