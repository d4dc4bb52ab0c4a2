#pragma once
// Another program of the desktop reading the X server's clipboard (CLIPBOARD) as text, as such programs ask for
// it. Xlib stays in the source file: its macros clash with ordinary names in the kit's headers.
#include <optional>
#include <string>

namespace xprobe {

// The clipboard's text (UTF-8) as its owner answers within the time; nullopt when it has no owner, refuses text
// or does not answer. Blocks: the owner may be this very process, whose loop must then run meanwhile.
std::optional<std::string> clipboardText(const std::string& display, double timeoutSeconds);

}  // namespace xprobe
