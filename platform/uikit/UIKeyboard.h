#pragma once
// The on-screen keyboard, which this headless platform keeps as a state: it comes up when a text-entry view
// becomes the first responder and goes when no text-entry view is first responder any more, posting the
// platform's will-show / did-show and will-hide / did-hide notifications (object: none) with the keyboard's
// begin and end frames in screen coordinates (boxed rectangles) and its animation duration and curve. The
// did-notifications follow after the animation's duration on the clock. Moving the focus from one field to
// another keeps the keyboard up; a field with a keyboard of another height posts will-show again.
#include <string_view>

#include "graphics/CGGeometry.h"
#include "uikit/UITextInput.h"

inline constexpr std::string_view UIKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr std::string_view UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr std::string_view UIKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr std::string_view UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr std::string_view UIKeyboardWillChangeFrameNotification = "UIKeyboardWillChangeFrameNotification";
inline constexpr std::string_view UIKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";

// A boxed CGRect (NSValue).
inline constexpr std::string_view UIKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr std::string_view UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
// A double, in seconds.
inline constexpr std::string_view UIKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";
// An integer animation curve.
inline constexpr std::string_view UIKeyboardAnimationCurveUserInfoKey = "UIKeyboardAnimationCurveUserInfoKey";

class UIKeyboard {
public:
    static UIKeyboard& shared();

    static constexpr double kAnimationDuration = 0.25;
    static constexpr long kAnimationCurve = 7;
    // Keyboards with a suggestion bar are taller than the number pads.
    static CGFloat heightForKeyboardType(UIKeyboardType type);

    bool isVisible() const { return visible_; }
    // The keyboard's frame in screen coordinates (below the screen while hidden).
    CGRect frame() const;
    UIKeyboardType keyboardType() const { return type_; }

    // Brings the keyboard in line with the current first responder; the responder machinery calls it.
    void update();

private:
    UIKeyboard() = default;
    void post(std::string_view name, CGRect begin, CGRect end);
    bool visible_ = false;
    UIKeyboardType type_ = UIKeyboardType::Default;
    CGFloat height_ = 0;
};
