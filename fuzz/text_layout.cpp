// The text layout of outside text, as a label lays out a server's text: any text (made valid UTF-8, as texts
// from replies are, bad sequences becoming U+FFFD) is laid out at a width in lines of a finite size, and the caret
// stands inside the layout at either end, without pango warning that what it was given does not hold together.
// The first byte chooses the width, whether lines wrap and whether they are limited.
#include <glib.h>

#include <cmath>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "foundation/UTF16.h"
#include "graphics/NSAttributedString.h"
#include "graphics/TextLayout.h"
#include "graphics/UIFont.h"

namespace {

// Pango warns when the text, its attributes and the positions asked about disagree (a caret past the text,
// break attributes shorter than the text: "expect corrupted memory"): for outside text that is a fault. Its
// messages are structured, so they are watched where every message is written.
GLogWriterOutput written(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string domain, message;
        for (gsize i = 0; i < count; ++i) {
            const std::string_view key = fields[i].key;
            if (fields[i].length >= 0) continue;  // the texts are nul-terminated
            if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
            if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
        }
        if (domain == "Pango") fuzz::violated("pango warns: " + message);
    }
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool watching = [] {
        fuzz::prepareSandbox();
        g_log_set_writer_func(written, nullptr, nullptr);
        return true;
    }();
    (void)watching;
    fuzz::Input input(data, size);
    const std::uint8_t choice = input.byte();
    static const CGFloat widths[] = {0, 40, 300, 1000};
    TextLayout::Options options;
    options.width = widths[choice & 3];
    options.wrap = !(choice & 4);
    options.maximumNumberOfLines = (choice & 8) ? 3 : 0;
    const std::u16string text = UTF16::fromUTF8(input.rest());
    NSAttributes attributes;
    attributes[std::string(NSFontAttributeName)] = Value(UIFont::systemFontOfSize(17));
    const NSAttributedString shown(UTF16::toUTF8(text), attributes);
    TextLayout layout(shown, options);
    const CGSize laidOut = layout.size();
    if (!std::isfinite(laidOut.width) || !std::isfinite(laidOut.height) || laidOut.width < 0 || laidOut.height < 0)
        fuzz::violated("a layout has a finite size");
    if (options.maximumNumberOfLines > 0 && layout.lineCount() > options.maximumNumberOfLines)
        fuzz::violated("a layout keeps to its lines");
    for (std::size_t at : {std::size_t(0), text.size()}) {
        const CGRect caret = layout.caretRect(at);
        if (!std::isfinite(caret.origin.x) || !std::isfinite(caret.origin.y) || caret.size.height < 0)
            fuzz::violated("the caret has a place");
    }
    return 0;
}
