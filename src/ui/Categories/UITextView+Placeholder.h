#pragma once
// The placeholder of a text view: a grey hint laid out where the first typed line would start, shown only
// while the text view holds no character. The label is made on first use and kept for the text view's
// life. While the text view is in a view hierarchy it follows the view's own changes (text, attributed
// text, font, alignment, insets, bounds and frame) and its text-change notification; it stops when the
// view leaves its superview. A view already in a hierarchy when its placeholder is first set starts
// following at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/NSAttributedString.h"
#include "graphics/UIColor.h"
#include "uikit/UILabel.h"
#include "uikit/UITextView.h"

std::optional<std::string> placeholder(UITextView& textView);
void setPlaceholder(UITextView& textView, std::optional<std::string> placeholder);
std::shared_ptr<NSAttributedString> attributedPlaceholder(UITextView& textView);
void setAttributedPlaceholder(UITextView& textView, std::shared_ptr<NSAttributedString> placeholder);
// The label's colour: set, else the platform's text-field placeholder colour. Setting it updates nothing.
std::shared_ptr<UIColor> placeholderColor(UITextView& textView);
void setPlaceholderColor(UITextView& textView, std::shared_ptr<UIColor> color);

// Shows the label behind the text view's other subviews while it is empty, in the text view's font and
// alignment, at x = padding + left inset, y = top inset, width = bounds width − padding − 2 × left inset −
// right inset, as high as its text needs; hides it otherwise.
void updatePlaceholderLabel(UITextView& textView);
// The label (made when missing).
std::shared_ptr<UILabel> placeholderLabel(UITextView& textView);
// Whether the text view follows its changes now.
bool isObservingPlaceholderProperties(const UITextView& textView);

// The text view's steps around the scroll view's hierarchy steps (installed with the keyboard insets'
// wrappers): after moving into a superview the label is updated and the observation starts; after the
// removal it ends.
void textViewDidMoveToSuperview(UITextView& textView, const std::function<void()>& base);
void textViewRemoveFromSuperview(UITextView& textView, const std::function<void()>& base);
