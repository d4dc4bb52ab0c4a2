#include "auth/PhoneFieldInput.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "auth/PhoneNumberFormatting.h"
#include "uikit/UIControl.h"
#include "uikit/UITextField.h"
#include "util/String+Extensions.h"
#include "util/UnicodeSupport.h"

namespace {

// A decimal digit of any script.
bool isDigit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// Where a Delete key edit ends: past the next digit when the edit takes out separators only (the formatter
// would put them back, leaving the number as it was), else where it ends.
int32_t forwardDeletionEnd(const icu::UnicodeString& text, int32_t location, int32_t end) {
    for (int32_t i = location; i < end; i = text.moveIndex32(i, 1))
        if (isDigit(text.char32At(i))) return end;
    int32_t next = end;
    while (next < text.length() && !isDigit(text.char32At(next))) next = text.moveIndex32(next, 1);
    return next < text.length() ? text.moveIndex32(next, 1) : end;
}

}  // namespace

bool phoneFieldShouldChangeCharacters(UITextField& field, NSRange range, const std::string& replacement,
                                      long digitLimitEnd, const std::function<std::string(const std::string&)>& format) {
    // Ranges arrive in UTF-16 units, so the text is edited in them too.
    icu::UnicodeString proposed = icu::UnicodeString::fromUTF8(field.text());
    const icu::UnicodeString inserted = icu::UnicodeString::fromUTF8(replacement);
    const int32_t location = std::min<int32_t>(static_cast<int32_t>(range.location), proposed.length());
    int32_t length = std::min<int32_t>(static_cast<int32_t>(range.length), proposed.length() - location);
    // A deletion that starts at the caret is the Delete key's.
    const NSRange selection = field.selectedRange();
    const bool deletesForward = inserted.isEmpty() && length > 0 && selection.length == 0 &&
                                selection.location == static_cast<NSUInteger>(location);
    const int32_t end = deletesForward ? forwardDeletionEnd(proposed, location, location + length) : location + length;
    const bool widened = end != location + length;
    length = end - location;
    proposed.replace(location, length, inserted);

    const std::string proposedText = util_unicode::toUTF8(proposed);
    // Digits of other scripts count once each and reach the formatter as their ASCII values.
    const std::string digits = digitsString(proposedText);
    // The limit holds for typing and for a paste over a selection alike; an edit that adds no digit is
    // always taken, so that a number already past the limit (another country's) can still be shortened.
    if (static_cast<long>(digits.size()) >= digitLimitEnd && digits.size() > digitsString(field.text()).size()) {
        field.sendActionsForControlEvents(UIControlEventEditingChanged);
        return false;
    }

    const std::string formattedText = format(digits);
    // The field applies the edit itself only as it asked for it.
    if (formattedText == proposedText && !widened) return true;

    // The caret goes after the digit that ended the inserted text.
    const int32_t insertedEnd = std::min(location + inserted.length(), proposed.length());
    long digitsBefore = 0;
    for (int32_t i = 0; i < insertedEnd; i = proposed.moveIndex32(i, 1))
        if (isDigit(proposed.char32At(i))) ++digitsBefore;

    const icu::UnicodeString formatted = icu::UnicodeString::fromUTF8(formattedText);
    int32_t caret = formatted.length();
    long seen = 0;
    for (int32_t i = 0; i < formatted.length();) {
        if (isDigit(formatted.char32At(i))) ++seen;
        i = formatted.moveIndex32(i, 1);
        if (seen == digitsBefore) {
            caret = i;
            break;
        }
    }
    field.setText(formattedText);
    field.setSelectedRange(NSRange{static_cast<NSUInteger>(caret), 0});
    field.sendActionsForControlEvents(UIControlEventEditingChanged);
    return false;
}
