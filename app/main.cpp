#include <malloc.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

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

// The program needs no session bus, and starts none. SDL's video start connects to one (for input methods and
// the screen saver), and with none named in the environment nor running in its usual place libdbus would start
// one: it forks dbus-launch from this process while other threads run. An address that can never exist (below
// a file, not a folder) answers at once that there is no bus.
void nameNoSessionBusUnlessOneRuns() {
    if (isSet("DBUS_SESSION_BUS_ADDRESS")) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat bus {};
        if (::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode)) return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
}
}  // namespace

int main(int argc, char** argv) {
    // Blocks of a megabyte and more come from the system and go back to it when freed. By default the
    // allocator raises that limit each time such a block is freed, and the start's large temporaries (a
    // picture's rows, a decoded file) then stay in the heap for good.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    const bool desktop = isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("SDL_VIDEODRIVER");
    // Before any other thread starts: the environment is set for this process and the ones it starts.
    nameNoSessionBusUnlessOneRuns();
    // The page engine sets the environment its helper processes inherit.
    webkit::installWebViewEngineIfAvailable();
    // Without a desktop the engine names its private X server in DISPLAY once it starts, at the first page; that
    // is no place for the application's window, so the console stays the front end.
    if (!desktop && !isSet("ZENDAROX_FRONTEND")) ::setenv("ZENDAROX_FRONTEND", "console", 1);
    return zendaroxMain(argc, argv);
}
