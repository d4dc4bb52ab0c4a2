/*
 * Shows a label inside a text view while its text is empty. The label is made on first use, kept
 * as an associated value, and itself stores the placeholder's text and colour. Property observers,
 * the text-change notification and the hierarchy wrappers all lead to updatePlaceholderLabel(),
 * which works out visibility and frame afresh. A stored flag records whether the observers are
 * registered, so that starting and stopping stay paired.
 */
#include "ui/Categories/UITextView+Placeholder.h"

#include <array>
#include <mutex>
#include <string_view>

#include "foundation/NSNotificationCenter.h"
#include "ui/Categories/UIScrollView+KeyboardInsets.h"
#include "uikit/UITextField.h"

namespace {

constexpr std::string_view kPlaceholderLabelKey = "zd.textView.placeholderLabel";
constexpr std::string_view kObservingKey = "zd.textView.observingPlaceholder";

// The properties whose changes move, resize or show the label.
constexpr std::array<std::string_view, 7> kPlaceholderRelatedKeys = {
    "attributedText", "bounds", "font", "frame", "text", "textAlignment", "textContainerInset"};

// The colour the platform gives text-field placeholders; computed once.
std::shared_ptr<UIColor> defaultPlaceholderColor() {
    static std::once_flag once;
    static std::shared_ptr<UIColor> color;
    std::call_once(once, [] {
        auto field = std::make_shared<UITextField>();
        field->setPlaceholder(" ");
        color = field->placeholderColor();
    });
    return color;
}

const void* identity(const UITextView& textView) { return dynamic_cast<const void*>(&textView); }

void observePlaceholderProperties(UITextView& textView, bool observe) {
    // The flag makes repeated calls harmless: a view that is already followed and moves to another
    // superview registers nothing twice. The early return below leaves the flag false, so a later
    // call can try again.
    bool observing = isObservingPlaceholderProperties(textView);
    if (observe && !observing) {
        auto self = std::static_pointer_cast<UITextView>(textView.weak_from_this().lock());
        if (!self) return;  // not a shared view: nothing to follow
        std::weak_ptr<UITextView> weak = self;
        for (auto key : kPlaceholderRelatedKeys)
            textView.addObserver(self, key, [weak](std::string_view) {
                if (auto view = weak.lock()) updatePlaceholderLabel(*view);
            });
        // Typing is reported by this notification rather than by the observed text property. The
        // last argument limits it to this text view, so edits elsewhere do not refresh this label.
        NSNotificationCenter::defaultCenter().addObserver(
            self, UITextViewTextDidChangeNotification,
            [weak](const NSNotification&) {
                if (auto view = weak.lock()) updatePlaceholderLabel(*view);
            },
            self);
    } else if (!observe && observing) {
        NSNotificationCenter::defaultCenter().removeObserver(identity(textView), UITextViewTextDidChangeNotification);
        for (auto key : kPlaceholderRelatedKeys) textView.removeObserver(identity(textView), key);
    }
    textView.setAssociated<bool>(kObservingKey, observe);
}

// Setting a placeholder on a view that already sits in a hierarchy: it follows its changes from now on,
// as one that moved there after the hooks were installed does.
void prepareForPlaceholder(UITextView& textView) {
    // A view without a superview is not followed yet; the move wrapper installed here starts that
    // later.
    installScrollViewHierarchyHooks();
    if (textView.superviewPointer()) observePlaceholderProperties(textView, true);
}

}  // namespace

// Reading a placeholder property creates the label too, which is why the getters take a non-const
// text view.
std::shared_ptr<UILabel> placeholderLabel(UITextView& textView) {
    if (auto label = textView.associated<std::shared_ptr<UILabel>>(kPlaceholderLabelKey)) return *label;
    auto label = std::make_shared<UILabel>();
    label->setTextColor(defaultPlaceholderColor());
    // Zero lifts the line limit, so a long placeholder wraps.
    label->setNumberOfLines(0);
    // Touches pass through the label to the text view, so a tap on the placeholder still starts
    // editing.
    label->setUserInteractionEnabled(false);
    textView.setAssociated<std::shared_ptr<UILabel>>(kPlaceholderLabelKey, label);
    return label;
}

bool isObservingPlaceholderProperties(const UITextView& textView) {
    return textView.associated<bool>(kObservingKey).value_or(false);
}

std::optional<std::string> placeholder(UITextView& textView) { return placeholderLabel(textView)->text(); }

void setPlaceholder(UITextView& textView, std::optional<std::string> text) {
    // The text is set before the update because the label's height is measured from it.
    placeholderLabel(textView)->setText(std::move(text));
    prepareForPlaceholder(textView);
    updatePlaceholderLabel(textView);
}

std::shared_ptr<NSAttributedString> attributedPlaceholder(UITextView& textView) {
    return placeholderLabel(textView)->attributedText();
}

void setAttributedPlaceholder(UITextView& textView, std::shared_ptr<NSAttributedString> text) {
    placeholderLabel(textView)->setAttributedText(text);
    prepareForPlaceholder(textView);
    updatePlaceholderLabel(textView);
}

std::shared_ptr<UIColor> placeholderColor(UITextView& textView) { return placeholderLabel(textView)->textColor(); }

void setPlaceholderColor(UITextView& textView, std::shared_ptr<UIColor> color) {
    placeholderLabel(textView)->setTextColor(std::move(color));
}

void updatePlaceholderLabel(UITextView& textView) {
    auto label = placeholderLabel(textView);
    if (!textView.text().empty()) {
        label->removeFromSuperview();
        return;
    }
    // Index 0 puts the label behind the other subviews. Inserting a label that is already there
    // only moves it, so repeated updates do not add a second one.
    textView.insertSubview(label, 0);
    label->setFont(textView.font());
    label->setTextAlignment(textView.textAlignment());

    CGFloat padding = textView.textContainer()->lineFragmentPadding();
    UIEdgeInsets inset = textView.textContainerInset();
    // The origin follows where the first line of text is drawn: with a line padding of 5, a left
    // inset of 0 and a top inset of 8, the label starts at (5, 8).
    CGFloat x = padding + inset.left;
    CGFloat y = inset.top;
    CGFloat width = textView.bounds().size.width - x - inset.left - inset.right;
    // The measurement depends on the font assigned above, so that assignment has to stay ahead of
    // it.
    CGFloat height = label->sizeThatFits(CGSizeMake(width, 0)).height;
    label->setFrame(CGRectMake(x, y, width, height));
}

void textViewDidMoveToSuperview(UITextView& textView, const std::function<void()>& base) {
    // The base step includes the platform's move and must run first, as the superview read below
    // decides whether observing starts or stops. Once the wrappers are installed this runs for
    // text views without a placeholder as well.
    base();
    updatePlaceholderLabel(textView);
    observePlaceholderProperties(textView, textView.superviewPointer() != nullptr);
}

void textViewRemoveFromSuperview(UITextView& textView, const std::function<void()>& base) {
    base();
    // If the move step has already stopped the observers, the flag is false and this call removes
    // nothing.
    observePlaceholderProperties(textView, false);
}
