#pragma once
// CardEditValueViewController: one line of text typed on its own screen (a caption above a field), handed
// back through doneBlock when "Done" is tapped. The caller chooses the keyboard and may limit the characters
// that can be entered; the caller's handler closes the screen. Leaving through the back control hands
// nothing back. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/NSCharacterSet.h"
#include "uikit/UITextField.h"
#include "uikit/UITextInput.h"
#include "uikit/UIViewController.h"

class UILabel;

class CardEditValueViewController : public UIViewController, public UITextFieldDelegate {
public:
    using DoneBlock = std::function<void(const std::optional<std::string>& value)>;

    CardEditValueViewController() = default;

    const std::optional<std::string>& caption() const { return caption_; }
    void setCaption(std::optional<std::string> caption) { caption_ = std::move(caption); }
    // The field's initial text; after "Done", the text handed back.
    const std::optional<std::string>& value() const { return value_; }
    void setValue(std::optional<std::string> value) { value_ = std::move(value); }
    UIKeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(UIKeyboardType type) { keyboardType_ = type; }
    const std::optional<NSCharacterSet>& allowedCharacters() const { return allowedCharacters_; }
    void setAllowedCharacters(std::optional<NSCharacterSet> set) { allowedCharacters_ = std::move(set); }
    const DoneBlock& doneBlock() const { return doneBlock_; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }

    // Outlets, connected by the scene.
    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_.lock(); }
    void setTitleLabel(const std::shared_ptr<UILabel>& label) { titleLabel_ = label; }
    std::shared_ptr<UITextField> valueField() const { return valueField_.lock(); }
    void setValueField(const std::shared_ptr<UITextField>& field) { valueField_ = field; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    // Keeps only the allowed characters of typed or pasted text.
    bool textFieldShouldChangeCharactersInRange(UITextField& textField, NSRange range,
                                                const std::string& replacement) override;
    // "Done": the field's text, unchanged, to doneBlock.
    void saveButtonTouch(const std::shared_ptr<NSObject>& sender);
    // Leaves like the back control, handing nothing back.
    void cancelButtonTouch(const std::shared_ptr<NSObject>& sender);

private:
    std::optional<std::string> caption_;
    std::optional<std::string> value_;
    UIKeyboardType keyboardType_ = UIKeyboardType::Default;
    std::optional<NSCharacterSet> allowedCharacters_;
    DoneBlock doneBlock_;
    std::weak_ptr<UILabel> titleLabel_;
    std::weak_ptr<UITextField> valueField_;
};
