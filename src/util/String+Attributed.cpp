#include "util/String+Attributed.h"

#include "graphics/NSAttributedString.h"
#include "graphics/NSParagraphStyle.h"
#include "util/String+Extensions.h"

std::shared_ptr<NSAttributedString> attributedStringByRemovingHTMLTags(const std::string& text) {
    // The markup stripper drops short entity references, so the soft hyphens go in before it runs.
    std::string plain = stringByRemovingHTMLTags(replaced(text, "&shy;", "\u00AD"));
    auto style = NSParagraphStyle::defaultParagraphStyle()->mutableCopy();
    style->hyphenationFactor = 1.0f;
    return std::make_shared<NSAttributedString>(plain, NSAttributes{{std::string(NSParagraphStyleAttributeName), Value(style)}});
}
