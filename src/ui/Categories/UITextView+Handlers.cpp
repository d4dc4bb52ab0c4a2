/*
 * Lets closures answer a text view's editing events through one delegate object shared by the
 * whole process. The delegate holds no state: each event looks up the closure and the previous
 * delegate among the text view's associated values. The closure setters go through one helper,
 * which puts the shared delegate in place before it stores or removes anything, and the getters
 * read back under the same key and closure type.
 */
#include "ui/Categories/UITextView+Handlers.h"

namespace {

// Answers the editing events of every text view that has closures; the closures win, the text view's
// previous delegate hears the rest.
class TextViewHandlerDelegate : public UITextViewDelegate {
public:
    // A closure's answer is final: the previous delegate is not asked, even when the closure
    // returns false. The getter returns a copy, so the closure may replace or clear itself while
    // it runs.
    bool textViewShouldBeginEditing(UITextView& textView) override {
        if (auto block = shouldBegindEditingBlock(textView)) return block(textView);
        if (auto previous = previousTextViewDelegate(textView)) return previous->textViewShouldBeginEditing(textView);
        return true;
    }
    bool textViewShouldEndEditing(UITextView& textView) override {
        if (auto block = shouldEndEditingBlock(textView)) return block(textView);
        if (auto previous = previousTextViewDelegate(textView)) return previous->textViewShouldEndEditing(textView);
        return true;
    }
    // Unlike the should events, both sides hear this one. The previous delegate is looked up after
    // the closure has run, so a change the closure makes to it already counts.
    void textViewDidBeginEditing(UITextView& textView) override {
        if (auto block = didBeginEditingBlock(textView)) block(textView);
        if (auto previous = previousTextViewDelegate(textView)) previous->textViewDidBeginEditing(textView);
    }
    void textViewDidEndEditing(UITextView& textView) override {
        if (auto block = didEndEditingBlock(textView)) block(textView);
        if (auto previous = previousTextViewDelegate(textView)) previous->textViewDidEndEditing(textView);
    }
    void textViewDidChange(UITextView& textView) override {
        if (auto block = didChangeBlock(textView)) block(textView);
        if (auto previous = previousTextViewDelegate(textView)) previous->textViewDidChange(textView);
    }
    // The text events without closures still reach the previous delegate.
    bool textViewShouldChangeTextInRange(UITextView& textView, NSRange range, const std::string& replacement) override {
        // Without a previous delegate the edit is allowed.
        auto previous = previousTextViewDelegate(textView);
        return previous ? previous->textViewShouldChangeTextInRange(textView, range, replacement) : true;
    }
    void textViewDidChangeSelection(UITextView& textView) override {
        if (auto previous = previousTextViewDelegate(textView)) previous->textViewDidChangeSelection(textView);
    }
};

// An absent value becomes an empty std::function, which tests as false, so callers can look up and
// check in one condition.
template <class Block>
Block block(const UITextView& textView, std::string_view key) {
    return textView.associated<Block>(key).value_or(Block());
}

template <class Block>
void setBlock(UITextView& textView, std::string_view key, Block value) {
    // This runs for an empty value too, so clearing a closure leaves the shared delegate in place,
    // still forwarding to the previous one.
    setDelegateIfNoDelegateSet(textView);
    if (value) textView.setAssociated<Block>(key, std::move(value));
    else textView.removeAssociated(key);
}

}  // namespace

std::shared_ptr<UITextViewDelegate> UITextViewHandlerDelegate() {
    // The pointer is allocated once and never freed, so the delegate stays valid even for text
    // views destroyed during exit.
    static auto* delegate = new std::shared_ptr<UITextViewDelegate>(std::make_shared<TextViewHandlerDelegate>());
    return *delegate;
}

std::shared_ptr<UITextViewDelegate> previousTextViewDelegate(const UITextView& textView) {
    auto weak = textView.associated<std::weak_ptr<UITextViewDelegate>>(UITextViewDelegateKey);
    return weak ? weak->lock() : nullptr;
}

void setDelegateIfNoDelegateSet(UITextView& textView) {
    auto shared = UITextViewHandlerDelegate();
    auto current = textView.delegate();
    // Without this test a second setter would remember the shared delegate as its own predecessor,
    // and forwarding would call itself without end. With delegate D at first, the first setter
    // stores D and the second returns here; if E is assigned in between, the second stores E
    // instead.
    if (current == shared) return;
    textView.setAssociated<std::weak_ptr<UITextViewDelegate>>(UITextViewDelegateKey, current);
    textView.setDelegate(shared);
}

UITextViewShouldBlock shouldBegindEditingBlock(const UITextView& textView) {
    return block<UITextViewShouldBlock>(textView, UITextViewShouldBeginEditingKey);
}
void setShouldBegindEditingBlock(UITextView& textView, UITextViewShouldBlock value) {
    setBlock(textView, UITextViewShouldBeginEditingKey, std::move(value));
}
UITextViewShouldBlock shouldEndEditingBlock(const UITextView& textView) {
    return block<UITextViewShouldBlock>(textView, UITextViewShouldEndEditingKey);
}
void setShouldEndEditingBlock(UITextView& textView, UITextViewShouldBlock value) {
    setBlock(textView, UITextViewShouldEndEditingKey, std::move(value));
}
UITextViewDidBlock didBeginEditingBlock(const UITextView& textView) {
    return block<UITextViewDidBlock>(textView, UITextViewDidBeginEditingKey);
}
void setDidBeginEditingBlock(UITextView& textView, UITextViewDidBlock value) {
    setBlock(textView, UITextViewDidBeginEditingKey, std::move(value));
}
UITextViewDidBlock didEndEditingBlock(const UITextView& textView) {
    return block<UITextViewDidBlock>(textView, UITextViewDidEndEditingKey);
}
void setDidEndEditingBlock(UITextView& textView, UITextViewDidBlock value) {
    setBlock(textView, UITextViewDidEndEditingKey, std::move(value));
}
UITextViewDidBlock didChangeBlock(const UITextView& textView) {
    return block<UITextViewDidBlock>(textView, UITextViewDidChangeKey);
}
void setDidChangeBlock(UITextView& textView, UITextViewDidBlock value) {
    setBlock(textView, UITextViewDidChangeKey, std::move(value));
}
