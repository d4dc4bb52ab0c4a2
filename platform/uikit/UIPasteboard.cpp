/*
 * Keeps one optional text and a change count under a mutex, and lets a text input paste that text.
 */
#include "uikit/UIPasteboard.h"

#include "foundation/Log.h"
#include "uikit/UITextInput.h"

std::shared_ptr<UIPasteboard> UIPasteboard::generalPasteboard() {
    static auto& board = *new auto(std::make_shared<UIPasteboard>());  // never freed: other threads may use it during exit
    return board;
}

std::optional<std::string> UIPasteboard::string() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// Each call counts as a change, even when the text is the same or is cleared.
void UIPasteboard::setString(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    ++changes_;
}

std::uint64_t UIPasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void UIKeyInput::paste() {
    auto text = UIPasteboard::generalPasteboard()->string();
    if (!text) return;
    // Measured in bytes, not characters; a text of exactly 262144 bytes still goes in.
    if (text->size() > UIPasteboard::kMaximumPastedBytes) {
        ZDLogInfo("A paste of {} bytes is refused: a paste takes at most {}", text->size(),
                  UIPasteboard::kMaximumPastedBytes);
        return;
    }
    insertText(*text);
}
