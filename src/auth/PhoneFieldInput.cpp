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

}  // namespace

bool phoneFieldShouldChangeCharacters(UITextField& field, NSRange range, const std::string& replacement,
                                      long digitLimitEnd, const std::function<std::string(const std::string&)>& format) {
    // Ranges arrive in UTF-16 units, so the text is edited in them too.
    icu::UnicodeString proposed = icu::UnicodeString::fromUTF8(field.text());
    const icu::UnicodeString inserted = icu::UnicodeString::fromUTF8(replacement);
    const int32_t location = std::min<int32_t>(static_cast<int32_t>(range.location), proposed.length());
    const int32_t length = std::min<int32_t>(static_cast<int32_t>(range.length), proposed.length() - location);
    proposed.replace(location, length, inserted);

    const std::string proposedText = util_unicode::toUTF8(proposed);
    // Digits of other scripts count once each and reach the formatter as their ASCII values.
    const std::string digits = digitsString(proposedText);
    if (static_cast<long>(digits.size()) >= digitLimitEnd && range.length == 0) {
        field.sendActionsForControlEvents(UIControlEventEditingChanged);
        return false;
    }

    const std::string formattedText = format(digits);
    if (formattedText == proposedText) return true;

    // The caret goes after the digit that ended the inserted text.
    const int32_t end = std::min(location + inserted.length(), proposed.length());
    long digitsBefore = 0;
    for (int32_t i = 0; i < end; i = proposed.moveIndex32(i, 1))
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
