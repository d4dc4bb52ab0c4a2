/*
 * Keeps the on-screen keyboard's state in step with the first responder and announces each change
 * of its frame. update compares what the responder wants with the current state, changes that
 * state, then posts the "will" notifications at once and the "did" ones on the main queue after
 * the animation time. Both carry the frames before and after the change.
 */
#include "uikit/UIKeyboard.h"

#include <string>

#include "dispatch/DispatchQueue.h"
#include "foundation/NSNotificationCenter.h"
#include "graphics/NSValue.h"
#include "uikit/UIResponder.h"
#include "uikit/UIScreen.h"

UIKeyboard& UIKeyboard::shared() {
    static UIKeyboard keyboard;
    return keyboard;
}

CGFloat UIKeyboard::heightForKeyboardType(UIKeyboardType type) {
    switch (type) {
        case UIKeyboardType::NumberPad:
        case UIKeyboardType::PhonePad:
        case UIKeyboardType::DecimalPad: return 216;
        default: return 253;
    }
}

CGRect UIKeyboard::frame() const {
    CGRect screen = UIScreen::mainScreen()->bounds();
    // While hidden, the frame lies just below the screen: on one 800 points high, a keyboard of
    // 253 has y 800 hidden and 547 visible.
    CGFloat h = visible_ ? height_ : heightForKeyboardType(type_);
    CGFloat y = visible_ ? screen.size.height - h : screen.size.height;
    return CGRectMake(0, y, screen.size.width, h);
}

void UIKeyboard::post(std::string_view name, CGRect begin, CGRect end) {
    ValueDictionary info{
        {std::string(UIKeyboardFrameBeginUserInfoKey), Value(NSValue::valueWithCGRect(begin))},
        {std::string(UIKeyboardFrameEndUserInfoKey), Value(NSValue::valueWithCGRect(end))},
        {std::string(UIKeyboardAnimationDurationUserInfoKey), Value(kAnimationDuration)},
        {std::string(UIKeyboardAnimationCurveUserInfoKey), Value(kAnimationCurve)},
    };
    NSNotificationCenter::defaultCenter().postNotificationName(name, nullptr, std::move(info));
}

void UIKeyboard::update() {
    auto responder = UIResponder::currentFirstResponder();
    auto* input = dynamic_cast<const UIKeyInput*>(responder.get());
    if (input && !input->wantsKeyboard()) input = nullptr;
    // Read before any state changes, since frame() depends on visible_, type_ and height_.
    CGRect begin = frame();
    if (input) {
        UIKeyboardType type = input->keyboardType();
        CGFloat height = heightForKeyboardType(type);
        // Moving between types of equal height, such as NumberPad and PhonePad (both 216), leaves
        // the frame alone, so only the type is stored and nothing is posted.
        if (visible_ && height == height_) {
            type_ = type;
            return;
        }
        visible_ = true;
        type_ = type;
        height_ = height;
        CGRect end = frame();
        post(UIKeyboardWillChangeFrameNotification, begin, end);
        post(UIKeyboardWillShowNotification, begin, end);
        // The rectangles are captured by value, so the later notifications match the earlier pair
        // even if update has run again meanwhile.
        DispatchQueue::main()->after(kAnimationDuration, [begin, end] {
            UIKeyboard::shared().post(UIKeyboardDidShowNotification, begin, end);
            UIKeyboard::shared().post(UIKeyboardDidChangeFrameNotification, begin, end);
        });
    } else if (visible_) {
        visible_ = false;
        CGRect end = frame();
        post(UIKeyboardWillChangeFrameNotification, begin, end);
        post(UIKeyboardWillHideNotification, begin, end);
        DispatchQueue::main()->after(kAnimationDuration, [begin, end] {
            UIKeyboard::shared().post(UIKeyboardDidHideNotification, begin, end);
            UIKeyboard::shared().post(UIKeyboardDidChangeFrameNotification, begin, end);
        });
    }
}
