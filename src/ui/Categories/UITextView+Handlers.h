#pragma once
// Closures for a text view's editing events instead of a delegate object. Setting the first closure makes
// one shared delegate answer for the text view and remembers the delegate it had (weakly), which still
// hears every event it implements: a "should" event answers the closure's result, else the previous
// delegate's, else true; a "did" event calls the closure, then the previous delegate.
#include <functional>
#include <memory>
#include <string_view>

#include "uikit/UITextView.h"

using UITextViewShouldBlock = std::function<bool(UITextView& textView)>;
using UITextViewDidBlock = std::function<void(UITextView& textView)>;

// The keys the closures are kept under.
inline constexpr std::string_view UITextViewShouldBeginEditingKey = "textViewShouldBeginEditing:";
inline constexpr std::string_view UITextViewShouldEndEditingKey = "textViewShouldEndEditing:";
inline constexpr std::string_view UITextViewDidBeginEditingKey = "textViewDidBeginEditing:";
inline constexpr std::string_view UITextViewDidEndEditingKey = "textViewDidEndEditing:";
inline constexpr std::string_view UITextViewDidChangeKey = "textViewDidChange:";
inline constexpr std::string_view UITextViewDelegateKey = "UITextViewDelegateKey";

// Each setter first makes the shared delegate answer for the text view; no closure removes it.
UITextViewShouldBlock shouldBegindEditingBlock(const UITextView& textView);
void setShouldBegindEditingBlock(UITextView& textView, UITextViewShouldBlock block);
UITextViewShouldBlock shouldEndEditingBlock(const UITextView& textView);
void setShouldEndEditingBlock(UITextView& textView, UITextViewShouldBlock block);
UITextViewDidBlock didBeginEditingBlock(const UITextView& textView);
void setDidBeginEditingBlock(UITextView& textView, UITextViewDidBlock block);
UITextViewDidBlock didEndEditingBlock(const UITextView& textView);
void setDidEndEditingBlock(UITextView& textView, UITextViewDidBlock block);
UITextViewDidBlock didChangeBlock(const UITextView& textView);
void setDidChangeBlock(UITextView& textView, UITextViewDidBlock block);

// Makes the shared delegate the text view's, remembering the current one, unless it already is.
void setDelegateIfNoDelegateSet(UITextView& textView);
// The delegate answering for every text view with closures.
std::shared_ptr<UITextViewDelegate> UITextViewHandlerDelegate();
// The delegate the text view had when its first closure was set (none once it is gone).
std::shared_ptr<UITextViewDelegate> previousTextViewDelegate(const UITextView& textView);
