// The HTML import of attributed text: any document is read behind the allow-list (or refused with an
// error), and the ranges of what it gives stay inside the text.
#include "FuzzSupport.h"
#include "graphics/NSAttributedString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::prepareSandbox();
    static const NSAttributes options{{std::string(NSDocumentTypeDocumentAttribute), Value(std::string(NSHTMLTextDocumentType))}};
    NSError error;
    auto text = NSAttributedString::initWithData(NSData(data, data + size), options, &error);
    if (!text) {
        if (error.code == 0) fuzz::violated("a document that cannot be read gives an error");
        return 0;
    }
    text->string();
    NSUInteger covered = 0;
    text->enumerateAttributesInRange(NSRange{0, text->length()}, [&](const NSAttributes&, NSRange range, bool&) {
        if (range.location != covered || range.location + range.length > text->length())
            fuzz::violated("the attribute runs cover the text in order");
        covered = range.location + range.length;
    });
    if (covered != text->length()) fuzz::violated("the attribute runs cover the whole text");
    return 0;
}
