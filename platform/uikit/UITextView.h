#pragma once
// UITextView: scrolling, editable text of several lines. The text is laid out inside textContainerInset
// (8, 0, 8, 0) and the text container's lineFragmentPadding (5) on each side; the content size follows the
// text. Keyboard edits replace the selection (UTF-16 ranges) when textViewShouldChangeTextInRange agrees,
// then tell textViewDidChange and post UITextViewTextDidChangeNotification; text set in code tells the
// change callbacks of "text" and "attributedText" instead. Change callbacks also for "font",
// "textAlignment" and "textContainerInset" (and the view's "bounds" and "frame"). Exclusion paths are kept
// on the text container; the text is laid out as if they were not there. While it edits, the caret blinks at
// the insertion point in the view's tint (UITextCaret); a tap places it at the character boundary nearest
// the touch, and a desktop keyboard's caret keys move it (Home and End within the line shown; Up and Down a line,
// keeping to the place across where a run of them began). A selection is shown under the text in the tint,
// faint. After every edit and caret key the caret is brought into sight: the view scrolls to it, and so do the
// scroll views around it (a view that grows with its text in a list).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "graphics/UIBezierPath.h"
#include "graphics/UIFont.h"
#include "uikit/UIScrollView.h"
#include "uikit/UITextInput.h"

class UITextView;
class TextLayout;

inline constexpr std::string_view UITextViewTextDidBeginEditingNotification = "UITextViewTextDidBeginEditingNotification";
inline constexpr std::string_view UITextViewTextDidChangeNotification = "UITextViewTextDidChangeNotification";
inline constexpr std::string_view UITextViewTextDidEndEditingNotification = "UITextViewTextDidEndEditingNotification";

class UITextViewDelegate : public virtual UIScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(UITextView&) { return true; }
    virtual bool textViewShouldEndEditing(UITextView&) { return true; }
    virtual void textViewDidBeginEditing(UITextView&) {}
    virtual void textViewDidEndEditing(UITextView&) {}
    virtual bool textViewShouldChangeTextInRange(UITextView&, NSRange /*range*/, const std::string& /*replacement*/) {
        return true;
    }
    virtual void textViewDidChange(UITextView&) {}
    virtual void textViewDidChangeSelection(UITextView&) {}
};

class NSTextContainer : public NSObject {
public:
    CGFloat lineFragmentPadding() const { return padding_; }
    void setLineFragmentPadding(CGFloat p);
    const std::vector<std::shared_ptr<UIBezierPath>>& exclusionPaths() const { return exclusionPaths_; }
    void setExclusionPaths(std::vector<std::shared_ptr<UIBezierPath>> paths);
    NSUInteger maximumNumberOfLines() const { return maxLines_; }
    void setMaximumNumberOfLines(NSUInteger n);

private:
    friend class UITextView;
    CGFloat padding_ = 5;
    std::vector<std::shared_ptr<UIBezierPath>> exclusionPaths_;
    NSUInteger maxLines_ = 0;
    UITextView* owner_ = nullptr;
};

class UITextView : public UIScrollView, public UIKeyInput {
public:
    UITextView();
    explicit UITextView(CGRect frame);
    ~UITextView() override;

    std::shared_ptr<UITextViewDelegate> delegate() const { return textDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<UITextViewDelegate>& d);

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // The text with the view's attributes, or the attributed text set.
    std::shared_ptr<NSAttributedString> attributedText() const;
    void setAttributedText(const std::shared_ptr<NSAttributedString>& text);
    const std::shared_ptr<UIFont>& font() const { return font_; }
    void setFont(std::shared_ptr<UIFont> font);
    const std::shared_ptr<UIColor>& textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<UIColor> c);
    NSTextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(NSTextAlignment a);
    UIEdgeInsets textContainerInset() const { return textContainerInset_; }
    void setTextContainerInset(UIEdgeInsets i);
    const std::shared_ptr<NSTextContainer>& textContainer() const { return textContainer_; }
    bool isEditable() const { return editable_; }
    void setEditable(bool e);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool s) { selectable_ = s; }
    bool isEditing() const { return editing_; }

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
    bool replaceRange(NSRange range, std::string_view replacement);
    // The caret position (UTF-16) nearest a point in the view's content.
    NSUInteger closestPositionToPoint(CGPoint point) const;

    bool wantsKeyboard() const override { return editable_; }
    bool canBecomeFirstResponder() const override { return editable_ || selectable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // The text's size inside the container's width, insets and padding added.
    CGSize sizeThatFits(CGSize size) const override;
    // With scrolling off, the size that fits the current width.
    CGSize intrinsicContentSize() const override;
    CGSize systemLayoutSizeFittingSize(CGSize targetSize) const override;
    void layoutSubviews() override;
    void drawRect(CGRect rect) override;
    // Where the caret stands while the view edits (in its content's coordinates), and whether it is drawn now.
    std::optional<CGRect> caretRect() const;
    bool isCaretShown() const;
    double clockFrameInterval() const override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

    // For the container: its settings changed.
    void textContainerDidChange();

private:
    std::shared_ptr<NSAttributedString> layoutText() const;
    const TextLayout& layoutForWidth(CGFloat width) const;
    // The width the text is laid out in: the bounds' less the insets and the padding.
    CGFloat textWidth() const;
    // The line of the laid-out text that the caret at a position stands on.
    UITextCaretStops::LineAt lineInLayout() const;
    // The text in UTF-16 units, kept until it changes: caret keys and selections work in them, and a key
    // press should not copy a long text.
    const std::u16string& utf16Text() const;
    void textChanged(bool byUser);
    // After an edit or a caret key: the caret in sight (UITextCaret::bringIntoView).
    void revealCaret();
    // The selection's rectangles, a line's part each, in the view's coordinates.
    std::vector<CGRect> selectionRects() const;

    std::weak_ptr<UITextViewDelegate> textDelegate_;
    std::string text_;
    mutable std::optional<std::u16string> utf16_;
    std::shared_ptr<NSAttributedString> attributed_;
    std::shared_ptr<UIFont> font_;
    std::shared_ptr<UIColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignment::Natural;
    UIEdgeInsets textContainerInset_{8, 0, 8, 0};
    std::shared_ptr<NSTextContainer> textContainer_;
    NSRange selection_;
    bool editable_ = true, selectable_ = true, editing_ = false;
    UITextCaret caret_;
    // Where across Up and Down keep the caret while they follow each other (the place the first one left).
    std::optional<CGFloat> caretGoalX_;
    struct Cache;
    mutable std::unique_ptr<Cache> cache_;
};
