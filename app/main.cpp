#include "Application.h"
#include "webkit/WebKitWebViewEngine.h"

// The sanitised build's leak checker cannot follow fontconfig's offset pointers, libhyphen loses a few bytes
// per dictionary, libdbus (which SDL's window loads) keeps a buffer to the end, and the web engine's
// libraries keep process-wide state they never free: none is this program's leak.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n";
}

int main(int argc, char** argv) {
    // Before any other thread starts: the page engine sets the environment its helper processes inherit.
    webkit::installWebViewEngineIfAvailable();
    return zendaroxMain(argc, argv);
}
