#include "Application.h"

// The sanitised build's leak checker cannot follow fontconfig's offset pointers, and libhyphen loses a few
// bytes per dictionary: neither is this program's leak.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\n";
}

int main(int argc, char** argv) { return zendaroxMain(argc, argv); }
