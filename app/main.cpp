#include <malloc.h>

#include <cstdlib>

#include "Application.h"
#include "webkit/WebKitWebViewEngine.h"

// The sanitised build's leak checker cannot follow fontconfig's offset pointers, libhyphen loses a few bytes
// per dictionary, libdbus (which SDL's window loads) keeps a buffer to the end, and the web engine's
// libraries keep process-wide state they never free: none is this program's leak.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n";
}

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

int main(int argc, char** argv) {
    // Blocks of a megabyte and more come from the system and go back to it when freed. By default the
    // allocator raises that limit each time such a block is freed, and the start's large temporaries (a
    // picture's rows, a decoded file) then stay in the heap for good.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    const bool desktop = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("SDL_VIDEODRIVER");
    // Before any other thread starts: the page engine sets the environment its helper processes inherit.
    webkit::installWebViewEngineIfAvailable();
    // Without a desktop the engine names its private X server in DISPLAY once it starts, at the first page; that
    // is no place for the application's window, so the console stays the front end.
    if (!desktop && !isSet("ZENDAROX_FRONTEND")) ::setenv("ZENDAROX_FRONTEND", "console", 1);
    return zendaroxMain(argc, argv);
}
