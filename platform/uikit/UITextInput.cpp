#include "uikit/UITextInput.h"

#include "foundation/UTF16.h"
#include "uikit/UIResponder.h"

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
