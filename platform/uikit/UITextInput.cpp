#include "uikit/UITextInput.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "foundation/Clock.h"
#include "foundation/UTF16.h"
#include "graphics/UIColor.h"
#include "graphics/UIGraphics.h"
#include "uikit/UIResponder.h"
#include "uikit/UIView.h"

void UITextCaret::restart() { since_ = Clock::current().monotonicNow(); }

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

UITextCaretStops::UITextCaretStops(std::u16string_view text) {
    stops_.push_back(0);
    if (text.empty()) return;
    thread_local std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!characters) {
        // Without ICU's rules each code point stands alone.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t n = 1;
            UTF16::codePointAt(text, i, &n);
            stops_.push_back(i += n);
        }
        return;
    }
    const icu::UnicodeString aliased(false, text.data(), static_cast<int32_t>(text.size()));
    characters->setText(aliased);
    for (int32_t p = characters->next(); p != icu::BreakIterator::DONE; p = characters->next())
        stops_.push_back(static_cast<NSUInteger>(p));
    // The iterator holds on to the text it was given: it lets go of it before the text goes away.
    static const auto& nothing = *new icu::UnicodeString();  // never freed: iterators of other threads may hold it
    characters->setText(nothing);
    if (stops_.back() != text.size()) stops_.push_back(text.size());
}

NSUInteger UITextCaretStops::before(NSUInteger position) const {
    auto it = std::lower_bound(stops_.begin(), stops_.end(), position);
    return it == stops_.begin() ? stops_.front() : *std::prev(it);
}

NSUInteger UITextCaretStops::after(NSUInteger position) const {
    auto it = std::upper_bound(stops_.begin(), stops_.end(), position);
    return it == stops_.end() ? stops_.back() : *it;
}

NSUInteger UITextCaretStops::closestTo(NSUInteger position, CGFloat x, const CaretX& caretX) const {
    auto it = std::lower_bound(stops_.begin(), stops_.end(), position);
    if (it == stops_.end()) return stops_.back();
    if (*it == position || it == stops_.begin()) return *it;
    const NSUInteger earlier = *std::prev(it);
    return std::abs(caretX(earlier) - x) <= std::abs(caretX(*it) - x) ? earlier : *it;
}

NSRange UITextCaretStops::moved(NSRange selection, UITextCaretMove move, const LineAt& lineAt) const {
    const NSUInteger start = selection.location, end = selection.location + selection.length;
    switch (move) {
        case UITextCaretMove::Left: return {selection.length > 0 ? start : before(start), 0};
        case UITextCaretMove::Right: return {selection.length > 0 ? end : after(end), 0};
        case UITextCaretMove::LineStart: {
            // The first stop of the line, which a caret before the line's first character stands on.
            auto first = std::lower_bound(stops_.begin(), stops_.end(), lineAt(start).start);
            return {first == stops_.end() ? start : std::min(*first, start), 0};
        }
        case UITextCaretMove::LineEnd: {
            // The last stop of the line: its end, or, where it wraps, before its last character (a caret at
            // its end stands on the next line).
            const TextLayout::LineSpan line = lineAt(end);
            auto last = std::upper_bound(stops_.begin(), stops_.end(), line.end);
            if (line.wraps && last != stops_.begin() && *std::prev(last) == line.end) --last;
            return {last == stops_.begin() ? end : std::max(*std::prev(last), end), 0};
        }
    }
    return selection;
}

NSRange UITextCaretStops::forwardDeletion(NSRange selection) const {
    if (selection.length > 0) return selection;
    const NSUInteger next = after(selection.location);
    return {selection.location, next > selection.location ? next - selection.location : 0};
}

NSRange UITextCaretStops::backwardDeletion(NSRange selection) const {
    if (selection.length > 0) return selection;
    const NSUInteger previous = before(selection.location);
    return {previous, selection.location > previous ? selection.location - previous : 0};
}

UIKeyInput* UIKeyInputFocused() { return dynamic_cast<UIKeyInput*>(UIResponder::currentFirstResponder().get()); }

bool UIKeyInputTypeText(std::string_view text) {
    if (!UIKeyInputFocused()) return false;
    std::u16string u = UTF16::fromUTF8(text);
    for (std::size_t i = 0; i < u.size();) {
        std::size_t n = 1;
        UTF16::codePointAt(u, i, &n);
        std::string key = UTF16::toUTF8(std::u16string_view(u).substr(i, n));
        i += n;
        // Looked up for every key: a delegate can end editing or move the focus.
        auto* input = UIKeyInputFocused();
        if (!input) return false;
        if (key == "\n") input->returnKeyPressed();
        else input->insertText(key);
    }
    return true;
}
