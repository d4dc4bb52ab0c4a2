#pragma once
// UITextField: one line of editable text. A tap makes it the first responder (the keyboard comes up) and
// places the caret at the character boundary nearest the touch; a desktop keyboard's caret keys move it.
// Typing, deleting and pasting replace the selection (a UTF-16 range; an empty one is the caret) only when
// the delegate's textFieldShouldChangeCharactersInRange agrees, then send the editing-changed control event
// and post UITextFieldTextDidChangeNotification. Setting the text in code sends nothing and puts the caret
// at the end. Beginning and ending editing ask the delegate, then send the editing events and their
// notifications (endEditing(true) ends it without asking). The return key asks textFieldShouldReturn and
// sends editing-did-end-on-exit, which also ends editing when something listens for it. While it edits, the
// caret blinks at the insertion point in the field's tint (UITextCaret), a selection shows under the text in
// the tint, faint, and text wider than the field scrolls sideways to keep the insertion point in view;
// otherwise such text ends in an ellipsis. After every edit and caret key the scroll views around the field
// bring its caret into sight.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIFont.h"
#include "uikit/UIControl.h"
#include "uikit/UITextInput.h"

class TextLayout;
class UITextField;

inline constexpr std::string_view UITextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr std::string_view UITextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr std::string_view UITextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

enum class UITextBorderStyle { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class UITextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(UITextField&) { return true; }
    virtual void textFieldDidBeginEditing(UITextField&) {}
    virtual bool textFieldShouldEndEditing(UITextField&) { return true; }
    virtual void textFieldDidEndEditing(UITextField&) {}
    // range in UTF-16 units of the current text.
    virtual bool textFieldShouldChangeCharactersInRange(UITextField&, NSRange /*range*/, const std::string& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldClear(UITextField&) { return true; }
    virtual bool textFieldShouldReturn(UITextField&) { return true; }
};

class UITextField : public UIControl, public UIKeyInput {
public:
    UITextField();
    explicit UITextField(CGRect frame);

    std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITextFieldDelegate>& d) { delegate_ = d; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // The text with the field's font, colour and alignment.
    std::shared_ptr<NSAttributedString> attributedText() const;
    void setAttributedText(const std::shared_ptr<NSAttributedString>& text);
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> p);
    std::shared_ptr<NSAttributedString> attributedPlaceholder() const { return attributedPlaceholder_; }
    void setAttributedPlaceholder(std::shared_ptr<NSAttributedString> p);
    // The placeholder's colour: set, or the platform's light grey.
    std::shared_ptr<UIColor> placeholderColor() const;
    void setPlaceholderColor(std::shared_ptr<UIColor> c);
    static std::shared_ptr<UIColor> defaultPlaceholderColor();

    const std::shared_ptr<UIFont>& font() const { return font_; }
    void setFont(std::shared_ptr<UIFont> font);
    const std::shared_ptr<UIColor>& textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<UIColor> c);
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a);
    UITextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(UITextBorderStyle s);
    UITextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(UITextFieldViewMode m) { clearButtonMode_ = m; }
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    void setClearsOnBeginEditing(bool c) { clearsOnBeginEditing_ = c; }
    const std::shared_ptr<UIView>& leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<UIView> v);
    UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(UITextFieldViewMode m);
    const std::shared_ptr<UIView>& rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<UIView> v);
    UITextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(UITextFieldViewMode m);
    bool isEditing() const { return editing_; }

    // What the clear button does: asks textFieldShouldClear, then empties the text as an edit would.
    void clearText();

    // ---- Key input
    bool hasText() const override { return !text_.empty(); }
    void insertText(std::string_view text) override;
    void deleteBackward() override;
    void deleteForward() override;
    void moveCaret(UITextCaretMove move) override;
    void selectAll() override;
    void copy() override;
    void cut() override;
    NSRange selectedRange() const override { return selection_; }
    void setSelectedRange(NSRange range) override;
    void returnKeyPressed() override;
    // The caret position (UTF-16) nearest a point in the field, as the text is shown while it edits.
    NSUInteger closestPositionToPoint(CGPoint point) const;
    // Replaces a range of the text as the keyboard does (asking the delegate); answers whether it changed.
    bool replaceRange(NSRange range, std::string_view replacement);

    // ---- Responder
    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    virtual CGRect borderRectForBounds(CGRect bounds) const { return bounds; }
    virtual CGRect textRectForBounds(CGRect bounds) const;
    virtual CGRect placeholderRectForBounds(CGRect bounds) const { return textRectForBounds(bounds); }
    virtual CGRect editingRectForBounds(CGRect bounds) const { return textRectForBounds(bounds); }
    virtual CGRect leftViewRectForBounds(CGRect bounds) const;
    virtual CGRect rightViewRectForBounds(CGRect bounds) const;
    virtual void drawTextInRect(CGRect rect);
    virtual void drawPlaceholderInRect(CGRect rect);
    // Where the caret stands while the field edits (in its coordinates), and whether it is drawn now.
    std::optional<CGRect> caretRect() const;
    bool isCaretShown() const;
    double clockFrameInterval() const override;

    CGSize sizeThatFits(CGSize size) const override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    void setSecureTextEntry(bool secure) override;

protected:
    void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

private:
    bool showsView(UITextFieldViewMode mode) const;
    NSAttributes textAttributes(NSLineBreakMode lineBreak = NSLineBreakMode::ByClipping) const;
    std::string displayedText() const;
    // The position in displayedText of a position in the text, and back.
    NSUInteger displayedIndex(NSUInteger index) const;
    NSUInteger textIndex(NSUInteger displayed) const;
    // The displayed text on one line as the field edits it.
    std::unique_ptr<TextLayout> editingLine() const;
    // Where that line starts, from the left of a room that wide: placed by the alignment while it fits
    // with the caret, else scrolled (textScroll_) as little as keeps the caret inside the room.
    CGFloat editingLineStart(const TextLayout& line, CGFloat room) const;
    // Scrolls the text at an edit or a move of the caret, so that the caret stays in view.
    void scrollToCaret();
    // After an edit or a caret key: the caret in sight of the scroll views around (UITextCaret::bringIntoView).
    void revealCaret();
    // The line of the laid-out displayed text that the caret at a position of the text stands on.
    UITextCaretStops::LineAt lineOf(const TextLayout& line) const;

    std::weak_ptr<UITextFieldDelegate> delegate_;
    std::string text_;
    NSRange selection_;
    std::optional<std::string> placeholder_;
    std::shared_ptr<NSAttributedString> attributedPlaceholder_;
    std::shared_ptr<UIColor> placeholderColor_;
    std::shared_ptr<UIFont> font_;
    std::shared_ptr<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignment::Natural;
    UITextBorderStyle borderStyle_ = UITextBorderStyle::None;
    UITextFieldViewMode clearButtonMode_ = UITextFieldViewMode::Never;
    bool clearsOnBeginEditing_ = false;
    std::shared_ptr<UIView> leftView_, rightView_;
    UITextFieldViewMode leftViewMode_ = UITextFieldViewMode::Never, rightViewMode_ = UITextFieldViewMode::Never;
    bool editing_ = false;
    UITextCaret caret_;
    // How far the text is scrolled to the left while it edits (kept from one change to the next; also
    // brought back in view when drawn after a change of size or font).
    mutable CGFloat textScroll_ = 0;
};
