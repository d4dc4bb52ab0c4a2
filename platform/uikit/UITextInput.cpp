/*
 * Holds the editing logic that text views share: a blinking caret, the places it may stand in a
 * text, and typing into whichever object has the focus. The stops work on a borrowed UTF-16 text
 * and ask ICU for grapheme boundaries, falling back to whole code points when no iterator can be
 * had. Moves and deletions are only computed here, as positions and ranges; the view that asks
 * applies them. What depends on layout (lines, caret rectangles) comes in through callbacks, so
 * the stops know nothing of the view.
 */
#include "uikit/UITextInput.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/Clock.h"
#include "foundation/UTF16.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIResponder.h"
#include "uikit/UIScrollView.h"
#include "uikit/UIView.h"

void UITextCaret::restart() { since_ = Clock::current().monotonicNow(); }

// The time since the last restart, folded into a full cycle of two periods: with 0.5 s each, 1.2 s
// folds to 0.2 and shows, 0.7 s hides. A clock that reads earlier than the restart counts as
// shown.
bool UITextCaret::isOn() const {
    double elapsed = Clock::current().monotonicNow() - since_;
    return elapsed < 0 || std::fmod(elapsed, 2 * kBlinkPeriod) < kBlinkPeriod;
}

bool UITextCaret::isShownIn(const UIView& view, bool editing, NSRange selection) const {
    return editing && view.isFirstResponder() && selection.length == 0 && view.window() && isOn();
}

double UITextCaret::frameInterval(const UIView& view, bool editing) {
    return editing && view.isFirstResponder() ? kFrameInterval : 0;
}

void UITextCaret::draw(CGRect rect, const UIColor& color) {
    auto ctx = UIGraphicsGetCurrentContext();
    if (!ctx) return;
    ctx->setFillColor(color.CGColor());
    ctx->fillRect(CGRectMake(rect.origin.x, rect.origin.y, kWidth, rect.size.height));
}

// Walks from the view outwards. The rectangle is converted anew for each scroll view, so an outer
// one works with where the scrolling inside it has left the caret.
void UITextCaret::bringIntoView(UIView& view, CGRect rect) {
    for (UIView* v = &view; v; v = v->superviewPointer()) {
        auto* scrollView = dynamic_cast<UIScrollView*>(v);
        if (!scrollView || !scrollView->isScrollEnabled()) continue;
        const CGRect r = view.convertRectToView(rect, scrollView);
        // The bounds' origin is the content offset, so the converted rectangle and the visible
        // part share the content's coordinates.
        const CGRect b = scrollView->bounds(), shown = UIEdgeInsetsInsetRect(b, scrollView->contentInset());
        // As little as shows it; its start first where it is larger than what shows.
        auto along = [](CGFloat offset, CGFloat start, CGFloat length, CGFloat shownStart, CGFloat shownLength) {
            // Too far back: at offset 100 with a 20 inset the visible part starts at 120, and a
            // caret at 110 gives offset 90.
            if (start < shownStart) return offset - (shownStart - start);
            // Too far on: with 0 to 100 visible, a start of 90 and a length of 20 scroll by 10. A
            // length of 150 would need 140, but the smaller 90 wins and puts the start at the
            // edge.
            if (start + length > shownStart + shownLength)
                return offset + std::min(start - shownStart, start + length - shownStart - shownLength);
            return offset;
        };
        // The limits keep a caret near the content's edge from scrolling past it; std::clamp needs
        // the minimum to be no greater than the maximum.
        const CGPoint min = scrollView->minimumContentOffset(), max = scrollView->maximumContentOffset();
        const CGPoint offset{
            std::clamp(along(b.origin.x, r.origin.x, r.size.width, shown.origin.x, shown.size.width), min.x, max.x),
            std::clamp(along(b.origin.y, r.origin.y, r.size.height, shown.origin.y, shown.size.height), min.y, max.y)};
        if (offset != b.origin) scrollView->setContentOffset(offset);
    }
}

std::shared_ptr<UIColor> UITextCaret::selectionColor(const UIView& view) {
    return view.tintColor()->colorWithAlphaComponent(0.25f);
}

namespace {

// The thread's grapheme iterator over a text for the time of one question. It reads the text where it lies
// (through a UText: handing it a UnicodeString would copy the whole text for every question), and lets go
// of it before the text goes away. Null without ICU's rules (each code point then stands alone).
class Characters {
public:
    // The iterator is shared by the whole thread, so two of these must not be alive at once: the
    // second would take the iterator from the first's text. The methods below let one go before
    // calling another that makes its own.
    explicit Characters(std::u16string_view text) : iterator_(shared().get()) {
        if (!iterator_) return;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUChars(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator_->setText(&text_, status);
        // A text that ICU will not take is handled like missing rules, by the code point fallback.
        if (U_FAILURE(status)) iterator_ = nullptr;
    }
    ~Characters() {
        UErrorCode status = U_ZERO_ERROR;
        if (iterator_) {
            UText nothing = UTEXT_INITIALIZER;
            // The iterator outlives this object, so it is moved to an empty text first; otherwise
            // it would go on pointing at the caller's characters.
            utext_openUChars(&nothing, u"", 0, &status);
            iterator_->setText(&nothing, status);
            utext_close(&nothing);
        }
        utext_close(&text_);
    }
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;
    icu::BreakIterator* operator->() const { return iterator_; }
    explicit operator bool() const { return iterator_ != nullptr; }

private:
    static std::unique_ptr<icu::BreakIterator>& shared() {
        // Made once per thread, since an iterator carries its text and position and is costly to
        // create. A failure is kept too: the thread then stays on the fallback.
        thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> made(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(made) : nullptr;
        }();
        return characters;
    }
    icu::BreakIterator* iterator_;
    UText text_ = UTEXT_INITIALIZER;
};

bool isTrailSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isLeadSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

UITextCaretStops::UITextCaretStops(std::u16string_view text) : text_(text) {}

// An empty text has the single stop 0. For a letter followed by a two-unit emoji the stops are 0,
// 1 and 3. The loop ends because after() moves on from any position short of the end.
std::vector<NSUInteger> UITextCaretStops::positions() const {
    std::vector<NSUInteger> stops{0};
    for (NSUInteger p = 0; p < text_.size();) stops.push_back(p = after(p));
    return stops;
}

bool UITextCaretStops::isStop(NSUInteger position) const {
    // The two ends are stops without asking ICU; a position past the end is not one, which sends
    // atOrAfter and atOrBefore to the end.
    if (position == 0 || position >= text_.size()) return position == 0 || position == text_.size();
    Characters characters(text_);
    if (characters) return characters->isBoundary(static_cast<int32_t>(position));
    return !(isTrailSurrogate(text_[position]) && isLeadSurrogate(text_[position - 1]));
}

NSUInteger UITextCaretStops::after(NSUInteger position) const {
    if (position >= text_.size()) return text_.size();
    Characters characters(text_);
    if (!characters) {
        // Only a lead followed by a trail is stepped over as two units; a lone surrogate counts as
        // one.
        const bool pair = position + 1 < text_.size() && isLeadSurrogate(text_[position]) &&
                          isTrailSurrogate(text_[position + 1]);
        return position + (pair ? 2 : 1);
    }
    const int32_t next = characters->following(static_cast<int32_t>(position));
    return next == icu::BreakIterator::DONE ? text_.size() : static_cast<NSUInteger>(next);
}

// Calls itself at most once more through atOrBefore: the position it passes on holds a lead
// surrogate, so the pair test fails the second time.
NSUInteger UITextCaretStops::before(NSUInteger position) const {
    if (position == 0) return 0;
    if (position > text_.size()) return text_.size();
    // Inside a surrogate pair: the pair's start is the nearest place a stop can be (ICU would start from it
    // and look before it).
    if (position < text_.size() && isTrailSurrogate(text_[position]) && isLeadSurrogate(text_[position - 1]))
        return atOrBefore(position - 1);
    Characters characters(text_);
    if (!characters) {
        const bool pair = position >= 2 && isTrailSurrogate(text_[position - 1]) && isLeadSurrogate(text_[position - 2]);
        return position - (pair ? 2 : 1);
    }
    const int32_t previous = characters->preceding(static_cast<int32_t>(position));
    return previous == icu::BreakIterator::DONE ? 0 : static_cast<NSUInteger>(previous);
}

NSUInteger UITextCaretStops::atOrAfter(NSUInteger position) const { return isStop(position) ? position : after(position); }

NSUInteger UITextCaretStops::atOrBefore(NSUInteger position) const {
    return isStop(position) ? position : before(position);
}

// Positions past the text give its end. With carets at 10 and 20 around a point at 15, the tie
// goes to the earlier stop.
NSUInteger UITextCaretStops::closestTo(NSUInteger position, CGFloat x, const CaretX& caretX) const {
    if (position >= text_.size()) return text_.size();
    if (isStop(position)) return position;
    const NSUInteger earlier = before(position), later = after(position);
    return std::abs(caretX(earlier) - x) <= std::abs(caretX(later) - x) ? earlier : later;
}

NSRange UITextCaretStops::moved(NSRange selection, UITextCaretMove move, const LineAt& lineAt) const {
    const NSUInteger start = selection.location, end = selection.location + selection.length;
    switch (move) {
        // A selection collapses without a further step: for {2, 3}, Left gives 2 and Right gives
        // 5.
        case UITextCaretMove::Left: return {selection.length > 0 ? start : before(start), 0};
        case UITextCaretMove::Right: return {selection.length > 0 ? end : after(end), 0};
        case UITextCaretMove::LineStart: {
            // The first stop of the line, which a caret before the line's first character stands on.
            const NSUInteger lineStart = lineAt(start).start;
            if (lineStart > text_.size()) return {start, 0};
            // The minimum keeps Home from moving the caret forwards when the line's first stop
            // lies past it.
            return {std::min(atOrAfter(lineStart), start), 0};
        }
        case UITextCaretMove::LineEnd: {
            // The last stop of the line: its end, or, where it wraps, before its last character (a caret at
            // its end stands on the next line).
            const TextLayout::LineSpan line = lineAt(end);
            NSUInteger last = atOrBefore(line.end);
            // A wrapped line from 0 to 10 in plain letters gives 9; the same line ending the
            // paragraph gives 10.
            if (line.wraps && last == line.end) {
                if (last == 0) return {end, 0};
                last = before(last);
            }
            // The maximum keeps End from moving the caret backwards.
            return {std::max(last, end), 0};
        }
        case UITextCaretMove::TextStart: return {0, 0};
        case UITextCaretMove::TextEnd: return {text_.size(), 0};
        case UITextCaretMove::LineUp:
        case UITextCaretMove::LineDown: return selection;
    }
    return selection;
}

NSUInteger UITextCaretStops::vertically(NSRange selection, bool up, CGFloat x, const Lines& lines) const {
    const NSUInteger from = up ? selection.location : selection.location + selection.length;
    // For a caret at y 40 that is 20 high, the probe is at 30 going up and at 70 going down.
    const CGRect caret = lines.caretRect(from);
    // The middle of the line above or below, when its line is as high as the caret's.
    const CGFloat y = up ? caret.origin.y - caret.size.height / 2 : CGRectGetMaxY(caret) + caret.size.height / 2;
    const NSUInteger found = closestTo(lines.positionAt({x, y}), x, [&](NSUInteger position) {
        return lines.caretRect(position).origin.x;
    });
    // The laid-out text answers the nearest line: the caret's own when there is none that way.
    const CGFloat foundY = lines.caretRect(found).origin.y;
    if (up ? foundY >= caret.origin.y : foundY <= caret.origin.y) return up ? 0 : text_.size();
    return found;
}

NSRange UITextCaretStops::forwardDeletion(NSRange selection) const {
    if (selection.length > 0) return selection;
    const NSUInteger next = after(selection.location);
    // The comparison keeps the unsigned subtraction from wrapping when the caret lies past the
    // text.
    return {selection.location, next > selection.location ? next - selection.location : 0};
}

NSRange UITextCaretStops::backwardDeletion(NSRange selection) const {
    if (selection.length > 0) return selection;
    // With a two-unit emoji before a caret at 5, the result is {3, 2}.
    const NSUInteger previous = before(selection.location);
    return {previous, selection.location > previous ? selection.location - previous : 0};
}

// Null when nothing has the focus or when what has it takes no keys. The pointer owns nothing, so
// it should not be kept across a call that may move the focus.
UIKeyInput* UIKeyInputFocused() { return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get()); }

bool UIKeyInputTypeText(std::string_view text) {
    if (!UIKeyInputFocused()) return false;
    std::u16string u = UTF16::fromUTF8(text);
    for (std::size_t i = 0; i < u.size();) {
        std::size_t n = 1;
        // Sets n to the units of this code point, 2 for a surrogate pair, so that a pair goes out
        // as one key.
        UTF16::codePointAt(u, i, &n);
        std::string key = UTF16::toUTF8(std::u16string_view(u).substr(i, n));
        i += n;
        // Looked up for every key: a delegate can end editing or move the focus.
        auto* input = UIKeyInputFocused();
        // The keys already delivered stay typed; false only tells that the rest were not.
        if (!input) return false;
        if (key == "\n") input->returnKeyPressed();
        else input->insertText(key);
    }
    return true;
}
