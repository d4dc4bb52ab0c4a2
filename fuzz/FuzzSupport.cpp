#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"

#ifndef ZD_FUZZ_BUNDLE_DIR
#error "ZD_FUZZ_BUNDLE_DIR must name the application bundle of the build"
#endif

namespace fuzz {

namespace {
std::string& home() {
    static auto& h = *new std::string;  // never freed: worker threads may still use it during exit
    return h;
}
void removeHome() {
    std::error_code error;
    std::filesystem::remove_all(home(), error);
}
}  // namespace

const std::string& prepareSandbox() {
    if (!home().empty()) return home();
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    std::string pattern = base + "/zdfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    home() = pattern;
    std::atexit(removeHome);
    ::setenv("ZENDAROX_HOME", home().c_str(), 1);
    NSFileManager::defaultManager().setHomeDirectory(home());
    NSBundle::setMainBundlePath(ZD_FUZZ_BUNDLE_DIR);
    Log::Configuration quiet;
    quiet.console = false;
    quiet.systemLog = false;
    quiet.level = LogLevel::Error;
    Log::configure(quiet);
    return home();
}

void violated(std::string_view rule) {
    std::fprintf(stderr, "fuzz: rule broken: %.*s\n", static_cast<int>(rule.size()), rule.data());
    std::abort();
}

}  // namespace fuzz

// Leak reports that belong to outside libraries: fontconfig keeps pointers inside its configuration as offsets,
// which the leak checker cannot follow, and libhyphen loses a few bytes once per loaded dictionary.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\n";
}
