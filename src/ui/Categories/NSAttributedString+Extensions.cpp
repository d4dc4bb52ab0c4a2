/*
 * Builds attributed strings from HTML, appends to them and trims them. The import encodes the
 * markup once as UTF-16 and hands the same bytes to up to two readers, the styled one first and
 * the plain one if that yields nothing. The copying trim runs the in-place one on a mutable copy.
 */
#include "ui/Categories/NSAttributedString+Extensions.h"

#include "foundation/Log.h"
#include "foundation/UTF16.h"

std::shared_ptr<NSAttributedString> NSAttributedStringWithHTML(std::string_view html) {
    // The text goes to the reader as UTF-16 with a byte-order mark, as the platform's Unicode encoding.
    std::u16string units = UTF16::fromUTF8(html);
    NSData data;
    data.reserve(2 + units.size() * 2);
    // FF FE announces little-endian order, so the loop below has to write the low byte first:
    // U+20AC becomes AC 20.
    data.push_back(0xFF);
    data.push_back(0xFE);
    for (char16_t u : units) {
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    NSError error;
    if (auto text = NSAttributedString::initWithData(
            data, {{std::string(NSDocumentTypeDocumentAttribute), Value(NSHTMLTextDocumentType)}}, &error))
        return text;
    // A document the styled reading refuses still says what it says.
    NSError plainError;
    auto plain = NSAttributedString::plainTextOfHTMLData(data, &plainError);
    if (plain) ZDLogInfo("A document is shown without its styles: {}", error.localizedDescription());
    else ZDLogInfo("A document is not shown: {}; {}", error.localizedDescription(), plainError.localizedDescription());
    return plain;
}

void appendString(NSMutableAttributedString& target, std::string_view string,
                  const std::optional<NSAttributes>& attributes) {
    target.appendAttributedString(NSAttributedString(string, attributes.value_or(NSAttributes{})));
}

std::shared_ptr<NSAttributedString> trimmed(const NSAttributedString& text, const NSCharacterSet& set) {
    auto copy = text.mutableCopy();
    trimInPlace(*copy, set);
    return copy->copy();
}

// Each pass searches the shortened text again and cuts the first match, until that match no longer
// starts at 0. A text made only of set characters ends up empty, and the second loop then finds
// nothing.
void trimInPlace(NSMutableAttributedString& text, const NSCharacterSet& set) {
    for (NSRange r = set.rangeOfCharacterInString(text.utf16()); r.location != NSNotFound && r.length > 0 &&
                                                                 r.location == 0;
         r = set.rangeOfCharacterInString(text.utf16()))
        text.replaceCharactersInRange(r, std::string_view());
    // Searches from the end: "ab c " loses its last blank, then the inner one no longer touches
    // the end and stays.
    for (NSRange r = set.rangeOfCharacterInString(text.utf16(), true);
         r.location != NSNotFound && r.length > 0 && NSMaxRange(r) == text.length();
         r = set.rangeOfCharacterInString(text.utf16(), true))
        text.replaceCharactersInRange(r, std::string_view());
}
