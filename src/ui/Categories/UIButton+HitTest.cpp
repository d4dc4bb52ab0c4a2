/*
 * Changes the touch area of single buttons through one point test that replaces the platform's for
 * all buttons. The insets are boxed on the button and read back at each test, so a change takes
 * effect from the next test on.
 */
#include "ui/Categories/UIButton+HitTest.h"

#include <mutex>

#include "graphics/NSValue.h"

namespace {

constexpr std::string_view kHitTestEdgeInsetsKey = "zd.button.hitTestEdgeInsets";

void installPointTest() {
    static std::once_flag once;
    std::call_once(once, [] {
        UIButton::setPointInsideReplacement(
            [](const UIButton& button, CGPoint point, const UIEvent*, const std::function<bool()>& platformTest) {
                return buttonPointInside(button, point, platformTest);
            });
    });
}

}  // namespace

UIEdgeInsets hitTestEdgeInsets(const UIButton& button) {
    auto boxed = button.associated<std::shared_ptr<NSValue>>(kHitTestEdgeInsetsKey);
    if (!boxed || !*boxed) return UIEdgeInsetsZero;
    return (*boxed)->UIEdgeInsetsValue();
}

void setHitTestEdgeInsets(UIButton& button, UIEdgeInsets insets) {
    // Nothing is replaced until a first button gets insets; setting zero insets later brings that
    // button back to the platform's answer.
    installPointTest();
    button.setAssociated<std::shared_ptr<NSValue>>(kHitTestEdgeInsetsKey, NSValue::valueWithUIEdgeInsets(insets));
}

bool buttonPointInside(const UIButton& button, CGPoint point, const std::function<bool()>& platformTest) {
    UIEdgeInsets insets = hitTestEdgeInsets(button);
    if (insets == UIEdgeInsetsZero || !button.isEnabled() || button.isHidden()) return platformTest();
    // Insets of -10 on each side turn 20 × 20 bounds at the origin into a 40 × 40 area starting at
    // (-10, -10).
    return CGRectContainsPoint(UIEdgeInsetsInsetRect(button.bounds(), insets), point);
}
