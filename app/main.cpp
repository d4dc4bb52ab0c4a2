#include "Application.h"

// The sanitised build's leak checker cannot follow fontconfig's offset pointers, libhyphen loses a few
// bytes per dictionary, and libdbus (which SDL's window loads) keeps a buffer to the end: none is this
// program's leak.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) { return zendaroxMain(argc, argv); }
