/*
 * Keeps one line of text as UTF-8 in text_ and the selection in UTF-16 units, so an edit converts
 * the text, splices it and converts it back. Typing, deleting, cutting and clearing all end in
 * replaceRange, which asks the delegate and reports the change; setText and setSelectedRange
 * change the state directly. These then call scrollToCaret, which updates textScroll_ through
 * editingLineStart. Drawing, hit testing and caretRect take the line's start from that same
 * function, so they agree on where the text stands. With secure entry the laid-out line holds
 * bullets, so positions go through displayedIndex on the way to the layout and textIndex on the
 * way back.
 */
#include "uikit/UITextField.h"

#include <algorithm>

#include "foundation/NSNotificationCenter.h"
#include "foundation/UTF16.h"
#include "graphics/CGPath.h"
#include "graphics/TextLayout.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIWindow.h"

namespace {
void post(std::string_view name, UITextField& field) {
    // Locking the weak pointer gives null when no shared_ptr owns the field, where
    // shared_from_this would throw.
    NSNotificationCenter::defaultCenter().postNotificationName(name, field.weak_from_this().lock());
}
}  // namespace

UITextField::UITextField() : UITextField(CGRectZero) {}

UITextField::UITextField(CGRect frame) : UIControl(frame) {
    font_ = UIFont::systemFontOfSize(17);
    textColor_ = UIColor::blackColor();
    setOpaque(false);
    setContentVerticalAlignment(UIControlContentVerticalAlignment::Center);
}

std::shared_ptr<UIColor> UITextField::defaultPlaceholderColor() {
    static auto& grey = *new auto(UIColor::colorWithWhite(0.7f, 1));  // never freed: other threads may use it during exit
    return grey;
}

void UITextField::setText(std::string text) {
    text_ = std::move(text);
    // Measured from text_, because the parameter has been moved from. The unit is UTF-16: "a"
    // followed by an emoji outside the basic plane is 5 bytes but 3 units, so the caret goes to 3.
    // scrollToCaret below reads both fields, so they are set first.
    selection_ = {UTF16::length(text_), 0};
    caret_.restart();
    scrollToCaret();
    setNeedsDisplay();
}

NSAttributes UITextField::textAttributes(NSLineBreakMode lineBreak) const {
    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = alignment_;
    style->lineBreakMode = lineBreak;
    // The editing line uses the default clipping mode, since it scrolls; text at rest and the
    // placeholder ask for tail truncation.
    return {{kFont, Value(font_)}, {kColor, Value(textColor_)}, {kStyle, Value(style)}};
}

std::shared_ptr<NSAttributedString> UITextField::attributedText() const {
    return std::make_shared<NSAttributedString>(text_, textAttributes());
}

void UITextField::setAttributedText(const std::shared_ptr<NSAttributedString>& text) {
    // Only the first character's font and colour are taken over, for the whole field; later runs
    // and the paragraph style are dropped. The length test is needed because an empty string has
    // no index 0 to ask about. An attribute that is missing leaves the field's present value.
    if (text && text->length() > 0) {
        if (auto f = text->attributeAtIndex(kFont, 0).objectAs<UIFont>()) font_ = f;
        if (auto c = text->attributeAtIndex(kColor, 0).objectAs<UIColor>()) textColor_ = c;
    }
    setText(text ? text->string() : std::string());
}

void UITextField::setPlaceholder(std::optional<std::string> p) {
    placeholder_ = std::move(p);
    // drawPlaceholderInRect prefers the attributed placeholder, so a leftover one would hide the
    // new plain string.
    attributedPlaceholder_.reset();
    setNeedsDisplay();
}

void UITextField::setAttributedPlaceholder(std::shared_ptr<NSAttributedString> p) {
    attributedPlaceholder_ = std::move(p);
    // The plain string follows the attributed one, so placeholder() answers the same words; null
    // clears both.
    placeholder_ = attributedPlaceholder_ ? std::optional<std::string>(attributedPlaceholder_->string()) : std::nullopt;
    setNeedsDisplay();
}

std::shared_ptr<UIColor> UITextField::placeholderColor() const {
    return placeholderColor_ ? placeholderColor_ : defaultPlaceholderColor();
}

void UITextField::setPlaceholderColor(std::shared_ptr<UIColor> c) {
    placeholderColor_ = std::move(c);
    setNeedsDisplay();
}

void UITextField::setFont(std::shared_ptr<UIFont> font) {
    // Null brings back the default font, so the measuring and drawing code can use font_ without a
    // check.
    font_ = font ? std::move(font) : UIFont::systemFontOfSize(17);
    setNeedsDisplay();
}

void UITextField::setTextColor(std::shared_ptr<UIColor> c) {
    textColor_ = c ? std::move(c) : UIColor::blackColor();
    setNeedsDisplay();
}

void UITextField::setTextAlignment(NSTextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void UITextField::setBorderStyle(UITextBorderStyle s) {
    borderStyle_ = s;
    setNeedsDisplay();
}

void UITextField::setSecureTextEntry(bool secure) {
    UIKeyInput::setSecureTextEntry(secure);
    setNeedsDisplay();
}

void UITextField::setLeftView(std::shared_ptr<UIView> v) {
    // The old view may have been given to another parent in the meantime; it is removed only while
    // it still belongs to this field, or it would vanish from its new place.
    if (leftView_ && leftView_->superviewPointer() == this) leftView_->removeFromSuperview();
    leftView_ = std::move(v);
    if (leftView_) addSubview(leftView_);
    // Layout, not only redrawing, is needed: layoutSubviews sets the view's frame and whether it
    // is hidden.
    setNeedsLayout();
}

void UITextField::setLeftViewMode(UITextFieldViewMode m) {
    leftViewMode_ = m;
    setNeedsLayout();
}

void UITextField::setRightView(std::shared_ptr<UIView> v) {
    if (rightView_ && rightView_->superviewPointer() == this) rightView_->removeFromSuperview();
    rightView_ = std::move(v);
    if (rightView_) addSubview(rightView_);
    setNeedsLayout();
}

void UITextField::setRightViewMode(UITextFieldViewMode m) {
    rightViewMode_ = m;
    setNeedsLayout();
}

bool UITextField::showsView(UITextFieldViewMode mode) const {
    switch (mode) {
        case UITextFieldViewMode::Always: return true;
        case UITextFieldViewMode::WhileEditing: return editing_;
        case UITextFieldViewMode::UnlessEditing: return !editing_;
        default: return false;
    }
}

// ---- Editing

void UITextField::setSelectedRange(NSRange range) {
    NSUInteger len = UTF16::length(text_);
    // Clamps the range to the text. The length is compared with what is left after the start, so a
    // huge length can't overflow a sum. In a text of 5 units, {3, 10} becomes {3, 2} and {9, 1}
    // becomes {5, 0}.
    NSUInteger loc = std::min(range.location, len);
    selection_ = {loc, std::min(range.length, len - loc)};
    caret_.restart();
    scrollToCaret();
    setNeedsDisplay();
}

bool UITextField::replaceRange(NSRange range, std::string_view replacement) {
    // Holds the field alive until the return: the delegate, an action or an observer may drop the
    // last other reference to it.
    auto self = weak_from_this().lock();
    std::u16string u = UTF16::fromUTF8(text_);
    // Clamped before the delegate is asked, so it is given a range that lies inside the text.
    NSUInteger loc = std::min<NSUInteger>(range.location, u.size());
    range = {loc, std::min<NSUInteger>(range.length, u.size() - loc)};
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharactersInRange(*this, range, std::string(replacement)))
        return false;
    std::u16string add = UTF16::fromUTF8(replacement);
    // Replacing {1, 1} in "abc" with "xy" gives "axyc", and the caret lands at 1 + 2 = 3, just
    // after the new text.
    u.replace(range.location, range.length, add);
    text_ = UTF16::toUTF8(u);
    selection_ = {range.location + add.size(), 0};
    caret_.restart();
    scrollToCaret();
    setNeedsDisplay();
    // Text, selection and scroll are already updated here, so listeners read the new state. The
    // caret is revealed after they have run, as they may change the layout.
    sendActionsForControlEvents(UIControlEventEditingChanged);
    post(UITextFieldTextDidChangeNotification, *this);
    revealCaret();
    return true;
}

void UITextField::insertText(std::string_view text) { replaceRange(selection_, text); }

void UITextField::deleteBackward() {
    // A whole character as a reader sees it: an emoji with its skin tone, a family joined into one, a flag.
    NSRange gone = UITextCaretStops(UTF16::fromUTF8(text_)).backwardDeletion(selection_);
    // An empty range means there is nothing to delete. Without the test replaceRange would still
    // ask the delegate and announce a change.
    if (gone.length > 0) replaceRange(gone, "");
}

void UITextField::deleteForward() {
    NSRange gone = UITextCaretStops(UTF16::fromUTF8(text_)).forwardDeletion(selection_);
    if (gone.length > 0) replaceRange(gone, "");
}

void UITextField::moveCaret(UITextCaretMove move) {
    // Kept in a local because the function from lineOf refers to the layout and must not outlive
    // it.
    auto line = editingLine();
    setSelectedRange(UITextCaretStops(UTF16::fromUTF8(text_)).moved(selection_, move, lineOf(*line)));
    revealCaret();
}

void UITextField::selectAll() {
    if (editing_) setSelectedRange({0, UTF16::length(text_)});
}

void UITextField::copy() {
    // Hidden text must not reach the pasteboard, where it could be read.
    if (selection_.length == 0 || isSecureTextEntry()) return;
    UIPasteboard::generalPasteboard()->setString(
        UTF16::toUTF8(UTF16::fromUTF8(text_).substr(selection_.location, selection_.length)));
}

void UITextField::cut() {
    // Repeats copy's conditions because copy returns silently: without them, cutting secure text
    // would delete it with nothing copied.
    if (selection_.length == 0 || isSecureTextEntry()) return;
    copy();
    // The delegate can still refuse the removal; the text is then on the pasteboard and also stays
    // in the field.
    replaceRange(selection_, "");
}

void UITextField::revealCaret() {
    if (!editing_ || !window()) return;
    auto self = weak_from_this().lock();
    // Pending layout may change the field's bounds, so it is settled before the caret is measured.
    // It can run other code, hence the reference held above.
    window()->layoutIfNeeded();
    if (auto caret = caretRect()) UITextCaret::bringIntoView(*this, *caret);
}

void UITextField::clearText() {
    // The delegate is asked even when the text is already empty. If it agrees and there is text,
    // replaceRange asks it a second question, about the change of characters, and that may still
    // refuse.
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
    if (text_.empty()) return;
    replaceRange({0, UTF16::length(text_)}, "");
}

void UITextField::returnKeyPressed() {
    auto self = weak_from_this().lock();
    bool shouldReturn = true;
    if (auto d = delegate()) shouldReturn = d->textFieldShouldReturn(*this);
    if (!shouldReturn) return;
    // Read before the event is sent, because an action may add or remove targets; the answer
    // should reflect who was listening when the key was pressed.
    bool listening = allControlEvents() & UIControlEventEditingDidEndOnExit;
    sendActionsForControlEvents(UIControlEventEditingDidEndOnExit);
    if (listening) resignFirstResponder();
}

bool UITextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    // These checks come before the delegate's question, so it is not asked about a focus the field
    // could not take.
    if (!canBecomeFirstResponder() || !canTakeFocusNow()) return false;
    auto self = weak_from_this().lock();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    // Lives to the end of the function, so its scope covers the focus change and all the callbacks
    // below.
    FocusChangeGuard keyboardAfterCallbacks;
    if (!UIControl::becomeFirstResponder()) return false;
    // Set only once the base class has accepted the focus, and before scrollToCaret, which just
    // resets the scroll when the field is not editing.
    editing_ = true;
    // Empties the text directly: the delegate is not asked about the characters and no change
    // event or notification is sent.
    if (clearsOnBeginEditing_) text_.clear();
    selection_ = {UTF16::length(text_), 0};
    caret_.restart();
    scrollToCaret();
    // Side views with the WhileEditing or UnlessEditing mode appear or disappear now, which also
    // changes the room for the text.
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(UIControlEventEditingDidBegin);
    post(UITextFieldTextDidBeginEditingNotification, *this);
    return true;
}

bool UITextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = weak_from_this().lock();
    // A forced end skips the question, so the delegate can't hold on to the focus.
    if (!isForcingEndEditing())
        if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    FocusChangeGuard keyboardAfterCallbacks;
    UIControl::resignFirstResponder();
    // Cleared before the callbacks, so isEditing() already answers false inside
    // textFieldDidEndEditing.
    editing_ = false;
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(UIControlEventEditingDidEnd);
    post(UITextFieldTextDidEndEditingNotification, *this);
    return true;
}

void UITextField::endTrackingWithTouch(UITouch* touch, UIEvent*) {
    // A touch that is lifted outside the field neither starts editing nor moves the caret.
    if (!isTouchInside()) return;
    // Taken before the focus moves anything (a list making room for the keyboard).
    const CGPoint at = touch ? touch->locationInView(this) : CGPointZero;
    if (!isFirstResponder()) {
        if (!becomeFirstResponder()) return;
        // Until now the text showed from its start: the touch meant a place in that, so the text is placed
        // as it was, by a caret at its start, and not scrolled to the end.
        selection_ = {0, 0};
        textScroll_ = 0;
    }
    // editing_ is tested again because a callback run by becomeFirstResponder may already have
    // ended the editing.
    if (touch && editing_) setSelectedRange({closestPositionToPoint(at), 0});
}

// ---- Layout and drawing

CGRect UITextField::leftViewRectForBounds(CGRect bounds) const {
    if (!leftView_) return CGRectZero;
    CGSize s = leftView_->frame().size;
    // Centred vertically at the view's own size: a view 20 high in bounds 30 high starts 5 below
    // the top.
    return CGRectMake(bounds.origin.x, bounds.origin.y + (bounds.size.height - s.height) / 2, s.width, s.height);
}

CGRect UITextField::rightViewRectForBounds(CGRect bounds) const {
    if (!rightView_) return CGRectZero;
    CGSize s = rightView_->frame().size;
    return CGRectMake(CGRectGetMaxX(bounds) - s.width, bounds.origin.y + (bounds.size.height - s.height) / 2, s.width, s.height);
}

CGRect UITextField::textRectForBounds(CGRect bounds) const {
    CGFloat pad = borderStyle_ == UITextBorderStyle::None ? 0 : 7;
    CGFloat left = pad, right = pad;
    // A visible side view replaces the padding when it is wider, and is not added to it. A
    // bordered field 200 wide with a left view of 24 and no right view has 24 on the left, 7 on
    // the right and 169 for the text. Views wider than the field leave a width of 0, not a
    // negative one.
    if (leftView_ && showsView(leftViewMode_)) left = std::max(left, leftViewRectForBounds(bounds).size.width);
    if (rightView_ && showsView(rightViewMode_)) right = std::max(right, rightViewRectForBounds(bounds).size.width);
    return CGRectMake(bounds.origin.x + left, bounds.origin.y, std::max<CGFloat>(bounds.size.width - left - right, 0),
                      bounds.size.height);
}

void UITextField::layoutSubviews() {
    UIControl::layoutSubviews();
    if (leftView_) {
        // Hidden, not removed, so the view stays a subview and can return when editing starts or
        // stops. textRectForBounds asks the same showsView, so a hidden view takes no room.
        leftView_->setHidden(!showsView(leftViewMode_));
        leftView_->setFrame(leftViewRectForBounds(bounds()));
    }
    if (rightView_) {
        rightView_->setHidden(!showsView(rightViewMode_));
        rightView_->setFrame(rightViewRectForBounds(bounds()));
    }
}

CGSize UITextField::sizeThatFits(CGSize size) const {
    // With a line height of 16 this gives 18 without a border, 26 for a line or bezel, and 30 for
    // the rounded style because of its minimum. A proposed width of 0 keeps the present width.
    CGFloat h = font_->lineHeight() + (borderStyle_ == UITextBorderStyle::None ? 2 : 10);
    if (borderStyle_ == UITextBorderStyle::RoundedRect) h = std::max<CGFloat>(h, 30);
    return {size.width > 0 ? size.width : bounds().size.width, h};
}

std::string UITextField::displayedText() const {
    if (!isSecureTextEntry()) return text_;
    std::string bullets;
    std::u16string u = UTF16::fromUTF8(text_);
    for (std::size_t i = 0; i < u.size();) {
        // codePointAt reports how many units the character takes, two for a surrogate pair, so a
        // pair yields one bullet. Starting from 1 keeps the loop moving.
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        bullets += "\u2022";
        i += n;
    }
    return bullets;
}

NSUInteger UITextField::displayedIndex(NSUInteger index) const {
    if (!isSecureTextEntry()) return index;
    // One bullet (one UTF-16 unit) per character.
    std::u16string u = UTF16::fromUTF8(text_);
    NSUInteger characters = 0;
    // Counts the characters that begin before index. For "a", a surrogate pair and "b", index 3
    // gives 2; index 2, inside the pair, also gives 2. An index past the end gives the full count.
    for (std::size_t i = 0; i < u.size() && i < index; ++characters) {
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        i += n;
    }
    return characters;
}

NSUInteger UITextField::textIndex(NSUInteger displayed) const {
    if (!isSecureTextEntry()) return displayed;
    std::u16string u = UTF16::fromUTF8(text_);
    std::size_t i = 0;
    // The reverse walk: in that same text, displayed position 2 leads back to unit 3, the start of
    // "b". The result never falls inside a surrogate pair, and a position past the end gives the
    // text's length.
    for (NSUInteger characters = 0; i < u.size() && characters < displayed; ++characters) {
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        i += n;
    }
    return i;
}

namespace {
TextLayout::Options oneLine(CGFloat width) {
    TextLayout::Options o;
    o.width = width;
    o.maximumNumberOfLines = 1;
    return o;
}

// Draws the line with its start at x, centred in the rectangle's height and clipped to it.
void drawLine(const TextLayout& layout, CGRect rect, CGFloat x) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    // The clip is undone afterwards, or it would also cut what is drawn later, such as the caret.
    ctx->saveGState();
    ctx->clipToRect(rect);
    layout.draw(*ctx, {x, rect.origin.y + (rect.size.height - layout.size().height) / 2});
    ctx->restoreGState();
}

// A line laid out in the rectangle's width, ending in an ellipsis when it does not fit.
void drawTruncatedLine(const NSAttributedString& text, CGRect rect) {
    drawLine(TextLayout(text, oneLine(rect.size.width)), rect, rect.origin.x);
}
}  // namespace

// Laid out afresh on each call, so it matches the current text, font and secure setting without
// any cache to invalidate.
std::unique_ptr<TextLayout> UITextField::editingLine() const {
    // No width: the whole text on one line, however long, so that it can scroll.
    return std::make_unique<TextLayout>(NSAttributedString(displayedText(), textAttributes()), oneLine(0));
}

// Const, yet it updates textScroll_, which is why calling it is enough to scroll. Take a room of
// 100, a text 300 wide and a caret 2 wide. With the caret at 150 and no scroll, the allowed range
// is 52 to 150, so the scroll becomes 52. Moving the caret to 40 makes the range -58 to 40, so the
// scroll drops to 40. A caret moving within the visible part leaves it alone.
CGFloat UITextField::editingLineStart(const TextLayout& line, CGFloat room) const {
    const CGFloat width = line.size().width;
    // Room for the caret is counted too, so that it still fits after the last character. With a
    // room of 100, a caret of 2 and a text 40 wide, centred text starts at 30 and right-aligned
    // text at 58.
    if (width + UITextCaret::kWidth <= room) {
        textScroll_ = 0;
        switch (alignment_) {
            case NSTextAlignment::Center: return (room - width) / 2;
            case NSTextAlignment::Right: return room - UITextCaret::kWidth - width;
            default: return 0;
        }
    }
    // Scrolled as little as keeps the caret inside the room, and never past the text's end.
    const CGFloat caret = line.caretRect(displayedIndex(selection_.location + selection_.length)).origin.x;
    // A room narrower than the caret (a field not laid out yet) keeps the caret at the room's start.
    textScroll_ = std::clamp(textScroll_, caret + std::min(UITextCaret::kWidth, room) - room, caret);
    // Takes up the slack when the text gets shorter: if it shrinks to 150 in a room of 100 with a
    // caret of 2, the scroll can be at most 52, and no gap opens at the right. The upper bound is
    // above 0 here because text that fits has already returned.
    textScroll_ = std::clamp(textScroll_, CGFloat(0), width + UITextCaret::kWidth - room);
    return -textScroll_;
}

UITextCaretStops::LineAt UITextField::lineOf(const TextLayout& line) const {
    // The caret code works in positions of the real text, so the position is converted going in
    // and both ends of the span coming out. The lambda holds the layout by reference.
    return [this, &line](NSUInteger position) {
        TextLayout::LineSpan span = line.lineAt(displayedIndex(position));
        span.start = textIndex(span.start);
        span.end = textIndex(span.end);
        return span;
    };
}

NSUInteger UITextField::closestPositionToPoint(CGPoint point) const {
    if (text_.empty()) return 0;
    // On the line as drawTextInRect draws it.
    const CGRect r = editingRectForBounds(bounds());
    auto line = editingLine();
    const CGPoint origin{r.origin.x + editingLineStart(*line, r.size.width),
                         r.origin.y + (r.size.height - line->size().height) / 2};
    const CGPoint inLine{point.x - origin.x, point.y - origin.y};
    // The layout's index is only a first guess, converted back to the real text. The caret stops
    // settle on a place between whole characters, using the callback to measure where a candidate
    // stands on the line.
    return UITextCaretStops(UTF16::fromUTF8(text_)).closestTo(
        textIndex(line->indexAtPoint(inLine)), inLine.x,
        [&](NSUInteger position) { return line->caretRect(displayedIndex(position)).origin.x; });
}

void UITextField::scrollToCaret() {
    // Text at rest is drawn from its start, and an empty text has nothing to scroll, so an old
    // offset must not survive into the next edit.
    if (!editing_ || text_.empty()) {
        textScroll_ = 0;
        return;
    }
    // Called only for its effect on textScroll_; the returned start is not needed.
    editingLineStart(*editingLine(), editingRectForBounds(bounds()).size.width);
}

void UITextField::drawTextInRect(CGRect rect) {
    // As on the phone platform, text that does not fit ends in an ellipsis while the field is not being
    // edited; while it is, the text scrolls so that the insertion point stays in view.
    if (!editing_) {
        drawTruncatedLine(NSAttributedString(displayedText(), textAttributes(NSLineBreakMode::ByTruncatingTail)), rect);
        return;
    }
    auto line = editingLine();
    const CGFloat start = rect.origin.x + editingLineStart(*line, rect.size.width);
    // Filled before the line is drawn, so the glyphs lie on top of the tint.
    if (selection_.length > 0)
        if (auto ctx = UIGraphicsGetCurrentContext()) {
            const CGFloat from = line->caretRect(displayedIndex(selection_.location)).origin.x;
            const CGFloat to = line->caretRect(displayedIndex(selection_.location + selection_.length)).origin.x;
            const CGFloat height = font_->lineHeight();
            ctx->saveGState();
            ctx->clipToRect(rect);
            ctx->setFillColor(UITextCaret::selectionColor(*this)->CGColor());
            // In right-to-left text the end of the selection can stand left of its start, so the
            // smaller x and the absolute width are used: from 80 to 50 fills 30 starting at 50.
            ctx->fillRect(CGRectMake(start + std::min(from, to), rect.origin.y + (rect.size.height - height) / 2,
                                     std::abs(to - from), height));
            ctx->restoreGState();
        }
    drawLine(*line, rect, start);
}

void UITextField::drawPlaceholderInRect(CGRect rect) {
    // Placed by the field's alignment, ending in an ellipsis when it does not fit, as the text does.
    NSAttributes defaults = textAttributes(NSLineBreakMode::ByTruncatingTail);
    // The placeholder shares the text's font and paragraph style; only the colour differs.
    defaults[kColor] = Value(placeholderColor());
    if (attributedPlaceholder_) {
        auto m = attributedPlaceholder_->mutableCopy();
        NSUInteger len = m->length();
        // The additions are gathered first and applied after the walk, because changing the string
        // while enumerating would alter the runs being visited.
        std::vector<std::pair<NSRange, NSAttributes>> fill;
        m->enumerateAttributesInRange({0, len}, [&](const NSAttributes& a, NSRange r, bool&) {
            NSAttributes add;
            for (auto& [k, v] : defaults)
                if (!a.count(k)) add[k] = v;
            if (!add.empty()) fill.push_back({r, add});
        });
        for (auto& [r, a] : fill) m->addAttributes(a, r);
        drawTruncatedLine(*m, rect);
        return;
    }
    if (!placeholder_ || placeholder_->empty()) return;
    drawTruncatedLine(NSAttributedString(*placeholder_, defaults), rect);
}

void UITextField::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    CGRect b = borderRectForBounds(bounds());
    switch (borderStyle_) {
        case UITextBorderStyle::RoundedRect: {
            CGPath p;
            // Inset by half the stroke's width of 0.5, so that the whole stroke falls inside the
            // border rectangle. The square borders do the same with 0.5 for a width of 1.
            p.addRoundedRect(CGRectInset(b, 0.25f, 0.25f), 5, 5);
            ctx->beginPath();
            ctx->addPath(p);
            ctx->setFillColor(UIColor::whiteColor()->CGColor());
            ctx->fillPath();
            // Filling uses up the context's current path, so the path is added again for the
            // stroke.
            ctx->beginPath();
            ctx->addPath(p);
            ctx->setStrokeColor(UIColor::colorWithWhite(0.8f, 1)->CGColor());
            ctx->setLineWidth(0.5f);
            ctx->strokePath();
            break;
        }
        case UITextBorderStyle::Line:
            ctx->setStrokeColor(UIColor::blackColor()->CGColor());
            ctx->setLineWidth(1);
            ctx->strokeRect(CGRectInset(b, 0.5f, 0.5f));
            break;
        case UITextBorderStyle::Bezel:
            ctx->setStrokeColor(UIColor::grayColor()->CGColor());
            ctx->setLineWidth(1);
            ctx->strokeRect(CGRectInset(b, 0.5f, 0.5f));
            break;
        default: break;
    }
    // The placeholder depends only on the text being empty, so it stays visible during editing
    // until something is typed. The caret is drawn last, over either of them.
    if (text_.empty()) drawPlaceholderInRect(placeholderRectForBounds(bounds()));
    else drawTextInRect(editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds()));
    if (isCaretShown())
        if (auto caret = caretRect()) UITextCaret::draw(*caret, *tintColor());
}

// ---- The caret

bool UITextField::isCaretShown() const { return caret_.isShownIn(*this, editing_, selection_); }

double UITextField::clockFrameInterval() const { return UITextCaret::frameInterval(*this, editing_); }

std::optional<CGRect> UITextField::caretRect() const {
    if (!editing_) return std::nullopt;
    CGRect r = editingRectForBounds(bounds());
    CGFloat lineHeight = font_->lineHeight();
    // Starting values for an empty text, which has no laid-out line to measure: one font line
    // high, centred vertically, at the left unless the alignment moves it.
    CGFloat x = r.origin.x, y = r.origin.y + (r.size.height - lineHeight) / 2, height = lineHeight;
    if (text_.empty()) {
        if (alignment_ == NSTextAlignment::Center) x = CGRectGetMidX(r);
        else if (alignment_ == NSTextAlignment::Right) x = CGRectGetMaxX(r);
    } else {
        // On the line as drawTextInRect draws it.
        auto line = editingLine();
        // The caret stands at the end of the selection, the same position editingLineStart keeps
        // in view.
        CGRect at = line->caretRect(displayedIndex(selection_.location + selection_.length));
        x = r.origin.x + editingLineStart(*line, r.size.width) + at.origin.x;
        y = r.origin.y + (r.size.height - line->size().height) / 2 + at.origin.y;
        // A layout that reports no height for the caret would make it invisible, so the font's
        // line height stands in.
        height = at.size.height > 0 ? at.size.height : lineHeight;
    }
    // Within the text's room: the caret of an empty right-aligned field stands at the room's end.
    x = std::clamp(x, r.origin.x, std::max(r.origin.x, CGRectGetMaxX(r) - UITextCaret::kWidth));
    return CGRectMake(x, y, UITextCaret::kWidth, height);
}
