// The HTML import of attributed text: any document is read behind the allow-list (or refused with an
// error, and then read as its text without styles, or refused again), and the ranges of what it gives stay
// inside the text.
#include "FuzzSupport.h"
#include "graphics/NSAttributedString.h"

namespace {

void checkRuns(const NSAttributedString& text) {
    text.string();
    NSUInteger covered = 0;
    text.enumerateAttributesInRange(NSRange{0, text.length()}, [&](const NSAttributes&, NSRange range, bool&) {
        if (range.location != covered || range.location + range.length > text.length())
            fuzz::violated("the attribute runs cover the text in order");
        covered = range.location + range.length;
    });
    if (covered != text.length()) fuzz::violated("the attribute runs cover the whole text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::prepareSandbox();
    static const NSAttributes options{{std::string(NSDocumentTypeDocumentAttribute), Value(std::string(NSHTMLTextDocumentType))}};
    const NSData document(data, data + size);
    NSError error;
    if (auto text = NSAttributedString::initWithData(document, options, &error)) {
        checkRuns(*text);
        return 0;
    }
    if (error.code == 0) fuzz::violated("a document that cannot be read gives an error");
    NSError plainError;
    if (auto plain = NSAttributedString::plainTextOfHTMLData(document, &plainError)) checkRuns(*plain);
    else if (plainError.code == 0) fuzz::violated("a document whose text cannot be read gives an error");
    return 0;
}
