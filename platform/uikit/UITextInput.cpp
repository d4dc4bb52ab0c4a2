#include "uikit/UITextInput.h"

#include <cmath>

#include "foundation/Clock.h"
#include "foundation/UTF16.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIResponder.h"
#include "uikit/UIView.h"

void UITextCaret::restart() { since_ = Clock::current().monotonicNow(); }

bool UITextCaret::isOn() const {
    double elapsed = Clock::current().monotonicNow() - since_;
    return elapsed < 0 || std::fmod(elapsed, 2 * kBlinkPeriod) < kBlinkPeriod;
}

bool UITextCaret::isShownIn(const UIView& view, bool editing, NSRange selection) const {
    return editing && view.isFirstResponder() && selection.length == 0 && view.window() && isOn();
}

double UITextCaret::frameInterval(const UIView& view, bool editing) {
    return editing && view.isFirstResponder() ? kFrameInterval : 0;
}

void UITextCaret::draw(CGRect rect, const UIColor& color) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(color.CGColor());
    ctx->fillRect(CGRectMake(rect.origin.x, rect.origin.y, kWidth, rect.size.height));
}

UIKeyInput* UIKeyInputFocused() { return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get()); }

bool UIKeyInputTypeText(std::string_view text) {
    if (!UIKeyInputFocused()) return false;
    std::u16string u = UTF16::fromUTF8(text);
    for (std::size_t i = 0; i < u.size();) {
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        std::string key = UTF16::toUTF8(std::u16string_view(u).substr(i, n));
        i += n;
        // Looked up for every key: a delegate can end editing or move the focus.
        auto* input = UIKeyInputFocused();
        if (!input) return false;
        if (key == "\n") input->returnKeyPressed();
        else input->insertText(key);
    }
    return true;
}
