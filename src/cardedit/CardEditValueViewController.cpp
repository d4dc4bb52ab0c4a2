/*
 * A screen for typing one value. viewDidLoad puts the stored value and caption into the outlets
 * and makes the screen the field's delegate, which filters typed or pasted text by the allowed
 * characters. "Done" stores the text and passes it to the done block; leaving the screen is not
 * done here.
 */
#include "cardedit/CardEditValueViewController.h"

#include "app/UIViewController+PresentationAttributes.h"
#include "foundation/UTF16.h"
#include "settings/String+Localized.h"
#include "ui/Categories/UINavigationController+Appearance.h"
#include "ui/Categories/UIViewController+Navigation.h"
#include "ui/Core/InterfaceScheme.h"
#include "ui/Core/UIViewController+BarButtons.h"
#include "uikit/UIBarButtonItem.h"
#include "uikit/UILabel.h"
#include "uikit/UINavigationItem.h"
#include "util/String+Extensions.h"

void CardEditValueViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto label = titleLabel();
    auto field = valueField();
    if (field) field->setText(value_.value_or(""));
    if (label) {
        label->setText(caption_);
        label->setFont(lightBrandedFontOfSize(12));
    }
    if (field) {
        field->setFont(lightBrandedFontOfSize(18));
        field->setKeyboardType(keyboardType_);
        field->setDelegate(std::dynamic_pointer_cast<UITextFieldDelegate>(shared_from_this()));
    }
    auto item = navigationItem();
    auto done = barButtonWithImage(nullptr, localized("Done"));
    // The button belongs to this screen's navigation item, so a strong pointer in its handler
    // would keep the screen alive.
    std::weak_ptr<CardEditValueViewController> weak = sharedAs<CardEditValueViewController>();
    done->setHandler([weak](UIBarButtonItem& button) {
        if (auto screen = weak.lock()) screen->saveButtonTouch(button.shared_from_this());
    });
    item->setRightBarButtonItem(done);
    auto tint = tintColor(*item);
    for (const auto& button : item->rightBarButtonItems()) button->setTintColor(tint);
    assignBackButtonImage(*this, true);
    setSnapshotDistortion(*this, BlurDistortionStyle);
}

void CardEditValueViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    if (auto field = valueField()) field->becomeFirstResponder();
}

// Applies the filtered edit itself and refuses the original one. With digits allowed, replacing
// the "3" of "1234" by "a5" keeps "5", gives "1254" and puts the caret at 3.
bool CardEditValueViewController::textFieldShouldChangeCharactersInRange(UITextField& textField, NSRange range,
                                                                         const std::string& replacement) {
    // Deletions arrive as an empty replacement and need no filter.
    if (!allowedCharacters_ || replacement.empty()) return true;
    std::string kept = stringByLeavingCharactersInSet(replacement, *allowedCharacters_);
    // NSRange counts UTF-16 units, so the edit is made in UTF-16; byte offsets would split
    // non-ASCII characters.
    std::u16string text = UTF16::fromUTF8(textField.text());
    std::size_t location = std::min<std::size_t>(range.location, text.size());
    std::size_t length = std::min<std::size_t>(range.length, text.size() - location);
    const std::u16string inserted = UTF16::fromUTF8(kept);
    text.replace(location, length, inserted);
    textField.setText(UTF16::toUTF8(text));
    // Typing goes on where it was, not at the end where the new text puts the caret.
    textField.setSelectedRange(NSRange{location + inserted.size(), 0});
    // Setting text from code does not report an edit, so listeners are told here.
    textField.sendActionsForControlEvents(UIControlEventEditingChanged);
    return false;
}

void CardEditValueViewController::saveButtonTouch(const std::shared_ptr<NSObject>&) {
    auto field = valueField();
    // Without a field the value becomes empty text, not nothing.
    value_ = field ? field->text() : std::string();
    if (doneBlock_) doneBlock_(value_);
}

void CardEditValueViewController::cancelButtonTouch(const std::shared_ptr<NSObject>&) { returnAnimated(*this, true); }
