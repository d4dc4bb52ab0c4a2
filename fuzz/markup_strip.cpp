// The markup stripping of offer and category names (libxml2 behind the application's own limits): any text
// gives its character data, never more than the text itself, since no entity is expanded.
#include "FuzzSupport.h"
#include "util/String+Extensions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (stringByRemovingHTMLTags(text).size() > text.size()) fuzz::violated("stripping markup never adds text");
    return 0;
}
