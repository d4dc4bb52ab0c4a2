/*
 * Implements an editable, scrolling text view over a UTF-8 string or an attributed string, with
 * the selection counted in UTF-16 units. Layout is lazy: changes drop the cache, and the next
 * measurement, drawing or hit test rebuilds the text with its default attributes and lays it out
 * for the width asked. Typing, deleting and cutting go through replaceRange, which asks the
 * delegate, changes the text, moves the caret, reports the edit and scrolls the caret into sight.
 * Caret and selection drawing depend on the editing flag, which the first-responder methods set
 * and clear.
 */
#include "uikit/UITextView.h"

#include <algorithm>

#include "foundation/NSNotificationCenter.h"
#include "foundation/UTF16.h"
#include "graphics/TextLayout.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIKitInternal.h"
#include "uikit/UIPasteboard.h"
#include "uikit/UIWindow.h"

// The text with defaults filled in, and its layout for one width. Dropping the whole cache makes
// both stale at once; asking for another width replaces only the layout.
struct UITextView::Cache {
    std::shared_ptr<NSAttributedString> text;
    CGFloat width = -1;
    std::unique_ptr<TextLayout> layout;
};

void NSTextContainer::setLineFragmentPadding(CGFloat p) {
    padding_ = p;
    // The owner is a plain back pointer, null once the view is gone; a container without a view
    // just stores its values.
    if (owner_) owner_->textContainerDidChange();
}

void NSTextContainer::setExclusionPaths(std::vector<std::shared_ptr<UIBezierPath>> paths) {
    exclusionPaths_ = std::move(paths);
    if (owner_) owner_->textContainerDidChange();
}

void NSTextContainer::setMaximumNumberOfLines(NSUInteger n) {
    maxLines_ = n;
    if (owner_) owner_->textContainerDidChange();
}

UITextView::UITextView() : UITextView(CGRectZero) {}

UITextView::UITextView(CGRect frame) : UIScrollView(frame) {
    font_ = UIFont::systemFontOfSize(12);
    textColor_ = UIColor::blackColor();
    setBackgroundColor(UIColor::whiteColor());
    textContainer_ = std::make_shared<NSTextContainer>();
    textContainer_->owner_ = this;
}

UITextView::~UITextView() {
    // The container is shared and may outlive the view, so its back pointer must be cleared here.
    if (textContainer_ && textContainer_->owner_ == this) textContainer_->owner_ = nullptr;
}

void UITextView::setDelegate(const std::shared_ptr<UITextViewDelegate>& d) {
    // One delegate serves both roles: the text callbacks here and the scrolling ones in the base
    // class.
    textDelegate_ = d;
    UIScrollView::setDelegate(d);
}

// The text itself is untouched, so its UTF-16 copy and the selection stay.
void UITextView::textContainerDidChange() {
    cache_.reset();
    setNeedsLayout();
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
}

// Both caches go before any observer runs, so an observer that reads the view gets the new text.
// Edits by the user skip the key-value notices; replaceRange reports them through the delegate and
// the notification centre.
void UITextView::textChanged(bool byUser) {
    cache_.reset();
    utf16_.reset();
    setNeedsLayout();
    setNeedsDisplay();
    invalidateIntrinsicContentSize();
    if (!byUser) {
        didChangeValueForKey("text");
        didChangeValueForKey("attributedText");
    }
}

const std::u16string& UITextView::utf16Text() const {
    // Converted on first need and kept until textChanged. The reference, and any stops made over
    // it, must not be used after an edit.
    if (!utf16_) utf16_ = UTF16::fromUTF8(text_);
    return *utf16_;
}

void UITextView::setText(std::string text) {
    text_ = std::move(text);
    attributed_.reset();
    // The caret goes to the end in UTF-16 units, not bytes: "é" as one code point is two bytes but
    // gives 1. The delegate hears nothing of this change of selection.
    selection_ = {UTF16::length(text_), 0};
    textChanged(false);
}

// Plain text takes the view's font, colour and alignment throughout; attributed text takes them
// only where a run lacks the attribute. So whatever changes one of these must drop the cache.
std::shared_ptr<NSAttributedString> UITextView::layoutText() const {
    if (cache_ && cache_->text) return cache_->text;
    if (!cache_) cache_ = std::make_unique<Cache>();
    auto style = std::make_shared<NSParagraphStyle>();
    style->alignment = alignment_;
    NSAttributes defaults{{kFont, Value(font_)}, {kColor, Value(textColor_)}, {kStyle, Value(style)}};
    if (!attributed_) {
        cache_->text = std::make_shared<NSAttributedString>(text_, defaults);
    } else {
        auto m = attributed_->mutableCopy();
        // The gaps are collected first and filled afterwards, so the string is not changed while
        // its runs are being enumerated. A run that has only a font gets the colour and the
        // paragraph style.
        std::vector<std::pair<NSRange, NSAttributes>> fill;
        m->enumerateAttributesInRange({0, m->length()}, [&](const NSAttributes& a, NSRange r, bool&) {
            NSAttributes add;
            for (auto& [k, v] : defaults)
                if (!a.count(k)) add[k] = v;
            if (!add.empty()) fill.push_back({r, add});
        });
        for (auto& [r, a] : fill) m->addAttributes(a, r);
        cache_->text = m;
    }
    return cache_->text;
}

std::shared_ptr<NSAttributedString> UITextView::attributedText() const {
    // Plain text is answered with the string built for layout, so the caller sees the defaults as
    // attributes.
    return attributed_ ? attributed_ : layoutText();
}

void UITextView::setAttributedText(const std::shared_ptr<NSAttributedString>& text) {
    // A copy, so that later changes to the caller's string do not reach the view behind its
    // caches. Null empties the text.
    attributed_ = text ? text->copy() : nullptr;
    text_ = attributed_ ? attributed_->string() : std::string();
    selection_ = {UTF16::length(text_), 0};
    textChanged(false);
}

void UITextView::setFont(std::shared_ptr<UIFont> font) {
    font_ = font ? std::move(font) : UIFont::systemFontOfSize(12);
    // Unlike the colour and the alignment, a new font overrides what the attributed text's runs
    // carry, over its whole length.
    if (attributed_ && attributed_->length() > 0) {
        auto m = attributed_->mutableCopy();
        m->addAttribute(kFont, Value(font_), {0, m->length()});
        attributed_ = m;
    }
    cache_.reset();
    setNeedsLayout();
    invalidateIntrinsicContentSize();
    didChangeValueForKey("font");
}

void UITextView::setTextColor(std::shared_ptr<UIColor> c) {
    // Runs with a colour of their own keep it; this one reaches attributed text only as a default
    // in layoutText.
    textColor_ = c ? std::move(c) : UIColor::blackColor();
    cache_.reset();
    setNeedsDisplay();
}

void UITextView::setTextAlignment(NSTextAlignment a) {
    alignment_ = a;
    cache_.reset();
    setNeedsDisplay();
    didChangeValueForKey("textAlignment");
}

void UITextView::setTextContainerInset(UIEdgeInsets i) {
    textContainerInset_ = i;
    cache_.reset();
    setNeedsLayout();
    invalidateIntrinsicContentSize();
    didChangeValueForKey("textContainerInset");
}

void UITextView::setEditable(bool e) {
    // Cleared before the focus is given up, so an edit tried from the resigning callbacks is
    // already refused by replaceRange.
    editable_ = e;
    if (!e && isFirstResponder()) resignFirstResponder();
}

// The reference lasts until the cache is dropped or another width is asked for, so callers should
// not hold it across an edit or a callback.
const TextLayout& UITextView::layoutForWidth(CGFloat width) const {
    // Must come first: it creates the cache that the next line reads.
    auto text = layoutText();
    if (cache_->layout && cache_->width == width) return *cache_->layout;
    TextLayout::Options o;
    o.width = std::max<CGFloat>(width, 1);
    o.maximumNumberOfLines = static_cast<int>(textContainer_->maximumNumberOfLines());
    cache_->layout = std::make_unique<TextLayout>(*text, o);
    // Remembers the width asked for, not the one used: a request for -8 is laid out at 1 but
    // stored as -8, so asking again finds it.
    cache_->width = width;
    return *cache_->layout;
}

CGSize UITextView::sizeThatFits(CGSize size) const {
    // A width that is zero, negative or 1e6 and above counts as no limit given, and the view's own
    // is used. The height passed in is ignored.
    CGFloat w = size.width > 0 && size.width < 1e6f ? size.width : bounds().size.width;
    const UIEdgeInsets& in = textContainerInset_;
    CGFloat textWidth = w - in.left - in.right - 2 * textContainer_->lineFragmentPadding();
    // Never lower than one line of the view's font, so an empty view still has room for its caret.
    CGFloat h = text_.empty() ? font_->lineHeight() : std::max(layoutForWidth(textWidth).size().height, font_->lineHeight());
    return {w, zdCeil(h + in.top + in.bottom)};
}

CGSize UITextView::intrinsicContentSize() const {
    // A scrolling view takes any size and scrolls the rest; a fixed one asks for the height its
    // text needs at the present width.
    if (isScrollEnabled()) return {UIViewNoIntrinsicMetric, UIViewNoIntrinsicMetric};
    return sizeThatFits({bounds().size.width, 0});
}

CGSize UITextView::systemLayoutSizeFittingSize(CGSize target) const {
    if (hasFittingSizeHandler() || isScrollEnabled()) return UIScrollView::systemLayoutSizeFittingSize(target);
    return sizeThatFits({bounds().size.width, 0});
}

void UITextView::layoutSubviews() {
    UIScrollView::layoutSubviews();
    CGSize fit = sizeThatFits({bounds().size.width, 0});
    // As wide as the view itself, so the content overflows only downwards.
    setContentSize({bounds().size.width, fit.height});
}

CGFloat UITextView::textWidth() const {
    const UIEdgeInsets& in = textContainerInset_;
    // With bounds 100 wide, insets of 5 on each side and a padding of 5, lines wrap at 80. In a
    // narrow view this can be negative; layoutForWidth then uses 1.
    return bounds().size.width - in.left - in.right - 2 * textContainer_->lineFragmentPadding();
}

void UITextView::drawRect(CGRect) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    const UIEdgeInsets& in = textContainerInset_;
    CGFloat p = textContainer_->lineFragmentPadding();
    // Drawn before the text so that the tint lies beneath the letters; the caret comes last, on
    // top.
    if (editing_ && selection_.length > 0) {
        ctx->setFillColor(UITextCaret::selectionColor(*this)->CGColor());
        for (const CGRect& r : selectionRects()) ctx->fillRect(r);
    }
    // The layout's origin in the view. caretRect, selectionRects and closestPositionToPoint use
    // the same offset and must change along with it, or the caret and taps would miss the letters.
    if (!text_.empty()) layoutForWidth(textWidth()).draw(*ctx, {in.left + p, in.top});
    if (isCaretShown())
        if (auto caret = caretRect()) UITextCaret::draw(*caret, *tintColor());
}

// ---- The caret

bool UITextView::isCaretShown() const { return caret_.isShownIn(*this, editing_, selection_); }

double UITextView::clockFrameInterval() const { return UITextCaret::frameInterval(*this, editing_); }

std::optional<CGRect> UITextView::caretRect() const {
    if (!editing_) return std::nullopt;
    const UIEdgeInsets& in = textContainerInset_;
    CGFloat p = textContainer_->lineFragmentPadding();
    const CGFloat width = textWidth();
    // The caret stands at the selection's end. The result is in the view's coordinates, and there
    // is none while the view is not editing.
    CGRect at = text_.empty() ? CGRectZero : layoutForWidth(width).caretRect(selection_.location + selection_.length);
    // Without a height from the layout, as for empty text, the caret takes the font's line height
    // and, in empty text, the place where the alignment would put the first letter.
    if (at.size.height <= 0) {
        at.size.height = font_->lineHeight();
        if (text_.empty() && alignment_ == NSTextAlignment::Center) at.origin.x = width / 2;
        else if (text_.empty() && alignment_ == NSTextAlignment::Right) at.origin.x = width;
    }
    // Kept wholly inside the view across: at a width of 100 the two-point caret starts at 98 at
    // most.
    CGFloat x = std::clamp<CGFloat>(in.left + p + at.origin.x, 0, std::max<CGFloat>(0, bounds().size.width - UITextCaret::kWidth));
    return CGRectMake(x, in.top + at.origin.y, UITextCaret::kWidth, at.size.height);
}

std::vector<CGRect> UITextView::selectionRects() const {
    std::vector<CGRect> rects;
    if (text_.empty() || selection_.length == 0) return rects;
    const CGPoint origin{textContainerInset_.left + textContainer_->lineFragmentPadding(), textContainerInset_.top};
    const CGFloat width = textWidth();
    const TextLayout& layout = layoutForWidth(width);
    const NSUInteger end = selection_.location + selection_.length;
    // One rectangle per line. Take "ab\ncd" with {1, 3} selected and the first line ending at 2:
    // the first rectangle runs from b to the right edge, the break is stepped over to 3, and the
    // second covers c. The next position is at least one further on, so the loop ends; the step
    // past a line's end is at most two units, enough for a carriage return with its newline.
    for (NSUInteger at = selection_.location; at < end;) {
        const TextLayout::LineSpan line = layout.lineAt(at);
        const CGRect from = layout.caretRect(at);
        // A line the selection goes on past is covered to its right edge, its line break included.
        const bool goesOn = end > line.end || (end == line.end && line.wraps);
        // A selection that ends exactly where a line wraps must not use the caret's place there,
        // since that caret stands on the next line. The maximum keeps the edge from falling left
        // of the start.
        const CGFloat to = goesOn ? std::max(width, from.origin.x) : layout.caretRect(end).origin.x;
        // The end may lie left of the start, as in right-to-left text, so the smaller x is the
        // origin and the width is the absolute difference.
        rects.push_back(CGRectMake(origin.x + std::min(from.origin.x, to), origin.y + from.origin.y,
                                   std::abs(to - from.origin.x), from.size.height));
        if (!goesOn) break;
        // The next line: where a wrapped line ends, else past the line break.
        NSUInteger next = std::max(line.end, at + 1);
        while (next < end && next < line.end + 2 && !line.wraps && layout.lineAt(next).start == line.start) ++next;
        at = next;
    }
    return rects;
}

// ---- Editing

void UITextView::revealCaret() {
    if (!editing_ || !window()) return;
    // Holds the view through the layout pass and the scrolling, which can run code that lets go of
    // it.
    auto self = weak_from_this().lock();
    // The caret's place and the scroll limits depend on finished layout, so it is brought up to
    // date before they are read.
    window()->layoutIfNeeded();
    if (auto caret = caretRect()) UITextCaret::bringIntoView(*this, *caret);
}

void UITextView::setSelectedRange(NSRange range) {
    NSUInteger len = utf16Text().size();
    NSUInteger loc = std::min(range.location, len);
    // In a text of 5, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}. Taking the length from
    // what is left avoids adding two large numbers that could overflow.
    NSRange r{loc, std::min(range.length, len - loc)};
    // An unchanged selection stops here: no callback, no restarted blink, and the goal for
    // vertical moves stays.
    if (r == selection_) return;
    selection_ = r;
    caretGoalX_.reset();
    caret_.restart();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidChangeSelection(*this);
}

bool UITextView::replaceRange(NSRange range, std::string_view replacement) {
    if (!editable_) return false;
    // A callback may drop the last outside reference to the view; this one keeps it alive to the
    // end and is also the notification's object.
    auto self = weak_from_this().lock();
    NSUInteger len = utf16Text().size();
    NSUInteger loc = std::min<NSUInteger>(range.location, len);
    range = {loc, std::min<NSUInteger>(range.length, len - loc)};
    // The range is clamped beforehand, so the delegate is asked about what would really be
    // replaced.
    if (auto d = delegate(); d && !d->textViewShouldChangeTextInRange(*this, range, std::string(replacement))) return false;
    if (attributed_) {
        // Edits a copy, because attributedText hands out the current string and its holders should
        // not see it change.
        auto m = attributed_->mutableCopy();
        m->replaceCharactersInRange(range, replacement);
        attributed_ = m;
        text_ = attributed_->string();
    } else {
        // The range counts UTF-16 units, so the splice is made there and converted back; the same
        // numbers used on UTF-8 bytes could cut a character in two.
        std::u16string u = utf16Text();
        u.replace(range.location, range.length, UTF16::fromUTF8(replacement));
        text_ = UTF16::toUTF8(u);
    }
    // Replacing {2, 3} with "xy" leaves the caret at 4.
    selection_ = {range.location + UTF16::length(replacement), 0};
    caretGoalX_.reset();
    caret_.restart();
    textChanged(true);
    if (auto d = delegate()) d->textViewDidChange(*this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidChangeNotification, self);
    // After the delegate, which may grow the view with its text.
    revealCaret();
    return true;
}

void UITextView::insertText(std::string_view text) { replaceRange(selection_, text); }

void UITextView::deleteBackward() {
    // A whole character as a reader sees it: an emoji with its skin tone, a family joined into one, a flag.
    NSRange gone = UITextCaretStops(utf16Text()).backwardDeletion(selection_);
    // At the start of the text nothing is removed, and the delegate is not asked.
    if (gone.length > 0) replaceRange(gone, "");
}

void UITextView::deleteForward() {
    NSRange gone = UITextCaretStops(utf16Text()).forwardDeletion(selection_);
    if (gone.length > 0) replaceRange(gone, "");
}

UITextCaretStops::LineAt UITextView::lineInLayout() const {
    // The returned function holds a bare pointer into the cache, so it must be used before
    // anything drops the layout. Empty text answers with a default line span.
    const TextLayout* layout = text_.empty() ? nullptr : &layoutForWidth(textWidth());
    return [layout](NSUInteger position) { return layout ? layout->lineAt(position) : TextLayout::LineSpan{}; };
}

void UITextView::moveCaret(UITextCaretMove move) {
    const UITextCaretStops stops(utf16Text());
    if (move != UITextCaretMove::LineUp && move != UITextCaretMove::LineDown) {
        // Cleared here as well, because setSelectedRange leaves the goal alone when the selection
        // does not change, as with End pressed at a line's end.
        caretGoalX_.reset();
        // The new selection is fully worked out before setSelectedRange runs, so a delegate that
        // edits in its callback cannot pull the layout away from under it.
        setSelectedRange(stops.moved(selection_, move, lineInLayout()));
        return revealCaret();
    }
    const bool up = move == UITextCaretMove::LineUp;
    NSUInteger to = up ? 0 : utf16Text().size();
    if (!text_.empty()) {
        const TextLayout& layout = layoutForWidth(textWidth());
        UITextCaretStops::Lines lines{[&](NSUInteger position) { return layout.caretRect(position); },
                                      [&](CGPoint point) { return layout.indexAtPoint(point); }};
        const NSUInteger from = up ? selection_.location : selection_.location + selection_.length;
        // The first vertical move takes the caret's own x, later ones the remembered goal: from x
        // 80 through a short line that ends at 30, the caret returns to about 80 on the next long
        // line.
        const CGFloat x = caretGoalX_.value_or(layout.caretRect(from).origin.x);
        to = stops.vertically(selection_, up, x, lines);
        caretGoalX_ = x;
    }
    // setSelectedRange clears the goal, as any other change of selection should, so it is saved
    // and put back around the call.
    const std::optional<CGFloat> goal = caretGoalX_;
    setSelectedRange({to, 0});
    caretGoalX_ = goal;
    revealCaret();
}

void UITextView::selectAll() {
    if (!editing_) return;
    caretGoalX_.reset();
    setSelectedRange({0, utf16Text().size()});
}

void UITextView::copy() {
    if (selection_.length == 0 || isSecureTextEntry()) return;
    UIPasteboard::generalPasteboard()->setString(
        UTF16::toUTF8(std::u16string_view(utf16Text()).substr(selection_.location, selection_.length)));
}

void UITextView::cut() {
    // Editability is tested before copying; replaceRange would refuse the deletion anyway, but by
    // then the pasteboard would be overwritten.
    if (selection_.length == 0 || isSecureTextEntry() || !editable_) return;
    copy();
    // Goes through the delegate like typing; if it refuses, the text stays while the pasteboard
    // already holds the copy.
    replaceRange(selection_, "");
}

NSUInteger UITextView::closestPositionToPoint(CGPoint point) const {
    if (text_.empty()) return 0;
    const CGPoint origin{textContainerInset_.left + textContainer_->lineFragmentPadding(), textContainerInset_.top};
    const TextLayout& layout = layoutForWidth(textWidth());
    const CGPoint inLayout{point.x - origin.x, point.y - origin.y};
    // Both the index and the x are in the layout's coordinates, so they can be compared with its
    // caret rectangles. A hit inside a character is moved to the nearer of its two sides.
    return UITextCaretStops(utf16Text()).closestTo(layout.indexAtPoint(inLayout), inLayout.x, [&](NSUInteger position) {
        return layout.caretRect(position).origin.x;
    });
}

bool UITextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !canTakeFocusNow()) return false;
    auto self = weak_from_this().lock();
    // A view that is not editable may still take the focus, but without asking the delegate,
    // setting the editing flag or announcing that editing began.
    if (editable_)
        if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
    // Lives until the method returns, so its scope covers both the focus change and the callbacks
    // after it.
    FocusChangeGuard keyboardAfterCallbacks;
    if (!UIScrollView::becomeFirstResponder()) return false;
    if (!editable_) return true;
    // Set before the callbacks, so a delegate that asks for the caret's rectangle or selects all
    // already finds the view editing.
    editing_ = true;
    caret_.restart();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidBeginEditingNotification, self);
    return true;
}

bool UITextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = weak_from_this().lock();
    // The delegate can keep the focus here by refusing, but it is not asked when the end of
    // editing is forced.
    if (editing_ && !isForcingEndEditing())
        if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
    FocusChangeGuard keyboardAfterCallbacks;
    UIScrollView::resignFirstResponder();
    if (!editing_) return true;
    // Cleared only after the base class has given up the focus, and before the delegate hears that
    // editing ended.
    editing_ = false;
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
    NSNotificationCenter::defaultCenter().postNotificationName(UITextViewTextDidEndEditingNotification, self);
    return true;
}

// Nothing happens until the finger lifts; the empty body also keeps the base class's handling from
// running.
void UITextView::touchesBegan(const UITouchSet&, UIEvent*) {}

void UITextView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (touches.empty()) return;
    const CGPoint at = touches.front()->locationInView(this);
    // A touch that was dragged out of the view before lifting neither takes the focus nor moves
    // the caret.
    if (!CGRectContainsPoint(bounds(), at)) return;
    if (!isFirstResponder() && !becomeFirstResponder()) return;
    // The tap that brings the focus also places the caret; in a view that has the focus without
    // editing, it changes no selection.
    if (editing_) setSelectedRange({closestPositionToPoint(at), 0});
}
