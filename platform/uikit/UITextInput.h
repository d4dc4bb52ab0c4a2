#pragma once
// What text-entry views share with the keyboard: their input traits (which keyboard, which return key,
// secure entry) and the key-input operations the keyboard and the edit menu perform on the first responder
// (typing at the selection, deleting backwards, pasting over the selection, the return key). Ranges count
// UTF-16 code units.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSRange.h"
#include "graphics/CGGeometry.h"
#include "graphics/TextLayout.h"

class UIColor;
class UIView;

enum class UIKeyboardType {
    Default = 0,
    ASCIICapable = 1,
    NumbersAndPunctuation = 2,
    URL = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7,
    DecimalPad = 8,
    Twitter = 9,
    WebSearch = 10,
};
// Where a desktop keyboard's caret keys move the insertion point: a character back or on (Left, Right), to
// the start or end of the caret's line (Home, End), to the start or end of the whole text (Ctrl+Home,
// Ctrl+End), a line up or down (Up, Down: in text of several lines; on the first line Up goes to the text's
// start, on the last Down to its end, as in a browser's text area).
enum class UITextCaretMove { Left, Right, LineStart, LineEnd, TextStart, TextEnd, LineUp, LineDown };

enum class UIReturnKeyType { Default = 0, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class UITextAutocapitalizationType { None = 0, Words, Sentences, AllCharacters };
enum class UITextAutocorrectionType { Default = 0, No, Yes };
enum class UIKeyboardAppearance { Default = 0, Dark, Light };

class UITextInputTraits {
public:
    virtual ~UITextInputTraits() = default;

    UIKeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(UIKeyboardType t) { keyboardType_ = t; }
    UIReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(UIReturnKeyType t) { returnKeyType_ = t; }
    UITextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(UITextAutocapitalizationType t) { autocapitalization_ = t; }
    UITextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(UITextAutocorrectionType t) { autocorrection_ = t; }
    UIKeyboardAppearance keyboardAppearance() const { return appearance_; }
    void setKeyboardAppearance(UIKeyboardAppearance a) { appearance_ = a; }
    bool isSecureTextEntry() const { return secure_; }
    virtual void setSecureTextEntry(bool secure) { secure_ = secure; }
    bool enablesReturnKeyAutomatically() const { return enablesReturn_; }
    void setEnablesReturnKeyAutomatically(bool e) { enablesReturn_ = e; }

private:
    UIKeyboardType keyboardType_ = UIKeyboardType::Default;
    UIReturnKeyType returnKeyType_ = UIReturnKeyType::Default;
    UITextAutocapitalizationType autocapitalization_ = UITextAutocapitalizationType::Sentences;
    UITextAutocorrectionType autocorrection_ = UITextAutocorrectionType::Default;
    UIKeyboardAppearance appearance_ = UIKeyboardAppearance::Default;
    bool secure_ = false;
    bool enablesReturn_ = false;
};

class UIKeyInput : public UITextInputTraits {
public:
    virtual bool hasText() const = 0;
    // Replaces the selection with text, as a key press does, and puts the caret after it.
    virtual void insertText(std::string_view text) = 0;
    // Deletes the selection, or the character before the caret.
    virtual void deleteBackward() = 0;
    // Deletes the selection, or the character after the caret (a desktop keyboard's Delete key).
    virtual void deleteForward() {}
    // Moves the insertion point as a desktop keyboard's caret keys do; a selection gives way to a caret at
    // its start (Left) or its end (Right).
    virtual void moveCaret(UITextCaretMove /*move*/) {}

    // The selection (an empty range is the caret).
    virtual NSRange selectedRange() const = 0;
    virtual void setSelectedRange(NSRange range) = 0;
    // Replaces the selection with the pasteboard's text, as the edit menu's Paste does.
    virtual void paste();
    // The edit menu's Select All, Copy and Cut (Ctrl+A, Ctrl+C, Ctrl+X on a desktop keyboard): the whole text
    // selected; the selection put on the general pasteboard; the selection put there, then deleted as an
    // edit. An empty selection copies nothing, and a secure field never gives its text away.
    virtual void selectAll() {}
    virtual void copy() {}
    virtual void cut() {}
    // The keyboard's return key.
    virtual void returnKeyPressed() { insertText("\n"); }
    // Whether the keyboard comes up while this is the first responder.
    virtual bool wantsKeyboard() const { return true; }
};

// The caret of a text view that edits: shown for a blink period after each edit or move, then hidden and
// shown in turns, on the clock. Views draw it at the insertion point in their tint while it is on, and ask
// for frames on the clock (kFrameInterval) while they edit.
class UITextCaret {
public:
    static constexpr double kBlinkPeriod = 0.5;
    // Often enough that each half of the blink is drawn near its start.
    static constexpr double kFrameInterval = kBlinkPeriod / 4;
    static constexpr CGFloat kWidth = 2;
    // An edit or a move of the caret: it shows at once.
    void restart();
    bool isOn() const;
    // Whether the caret of the view is drawn now: while it edits with the focus in a window, at an empty
    // selection, in the shown half of the blink.
    bool isShownIn(const UIView& view, bool editing, NSRange selection) const;
    // The view's clock frames (UIView::clockFrameInterval): while it edits with the focus.
    static double frameInterval(const UIView& view, bool editing);
    // Fills the caret's rectangle (kWidth wide) in the current context.
    static void draw(CGRect rect, const UIColor& color);
    // Brings the caret's rectangle (in the view's coordinates, its window laid out: a row that grows with its
    // text, a content size that follows it) into sight after an edit or a move: the view itself when it
    // scrolls, then each scroll view around it from the nearest out, scrolls as little as shows the rectangle
    // within its bounds less its content insets (the bars over it, the keyboard).
    static void bringIntoView(UIView& view, CGRect rect);
    // The selection's colour over text: the view's tint, faint.
    static std::shared_ptr<UIColor> selectionColor(const UIView& view);

private:
    double since_ = 0;
};

// Where the caret can stand in a text: the boundaries of the characters a reader sees (ICU's grapheme
// clusters: an emoji, a letter with its marks count as one), in UTF-16 units, the start and end included.
// The views that edit text move, place and delete by them. Each question looks only at the text around its
// position, so that a caret key costs about the same in a long text as in a short one. The text is not
// copied: it must outlive the stops.
class UITextCaretStops {
public:
    // The line of the laid-out text that the caret at a position stands on.
    using LineAt = std::function<TextLayout::LineSpan(NSUInteger position)>;

    explicit UITextCaretStops(std::u16string_view text);
    // Every stop, in order (the whole text's; for a view's tests and tools, not for each key press).
    std::vector<NSUInteger> positions() const;
    // The stop before and the stop after a position (the text's start and end stay where they are).
    NSUInteger before(NSUInteger position) const;
    NSUInteger after(NSUInteger position) const;
    // The stop for a position that the laid-out text found under a point: the position when it is a stop,
    // else the one of the two around it whose caret stands nearer the point across.
    using CaretX = std::function<CGFloat(NSUInteger position)>;
    NSUInteger closestTo(NSUInteger position, CGFloat x, const CaretX& caretX) const;
    // The selection after a caret key; the line moves go to the first and last stop shown on the caret's line.
    // Up and Down need the lines' places (see vertically): here they leave the selection as it is.
    NSRange moved(NSRange selection, UITextCaretMove move, const LineAt& lineAt) const;
    // The stop a line up or down (Up, Down) from the selection's start or end, nearest across to x (the caret's
    // place when the moves began): found by the laid-out text under the point a line above or below; the text's
    // start and end past its first and last lines.
    struct Lines {
        // The caret's rectangle at a position, and the position nearest a point, in the layout's coordinates.
        std::function<CGRect(NSUInteger position)> caretRect;
        std::function<NSUInteger(CGPoint point)> positionAt;
    };
    NSUInteger vertically(NSRange selection, bool up, CGFloat x, const Lines& lines) const;
    // What the Delete key removes: the selection, or the character after the caret (nothing at the end).
    NSRange forwardDeletion(NSRange selection) const;
    // What Backspace removes: the selection, or the character before the caret (nothing at the start).
    NSRange backwardDeletion(NSRange selection) const;

private:
    bool isStop(NSUInteger position) const;
    // The first stop at or after a position, the last one at or before it (the end and the start at least).
    NSUInteger atOrAfter(NSUInteger position) const;
    NSUInteger atOrBefore(NSUInteger position) const;
    std::u16string_view text_;
};

// The first responder when it takes key presses, else null. Main thread.
UIKeyInput* UIKeyInputFocused();
// Key presses of the text on the first responder, one character (code point) at a time as a keyboard types
// them, a newline pressing the return key; the focus may move while typing. False when nothing takes text,
// or the focus went away before the end. Main thread.
bool UIKeyInputTypeText(std::string_view text);
