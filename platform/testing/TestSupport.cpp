#include "testing/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dispatch/RunLoop.h"
#include "dispatch/WorkerThreads.h"
#include "foundation/Log.h"
#include "foundation/NSBundle.h"
#include "foundation/NSFileManager.h"
#include "testing/CaseProcesses.h"

#if defined(ZD_ADDRESS_SANITIZER)
// The sanitizer runtime's own count (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#ifndef ZD_TEST_BUNDLE_DIR
#define ZD_TEST_BUNDLE_DIR "bundle"
#endif

namespace zdtest {

namespace {
std::string& homeStorage() {
    static auto& h = *new std::string;  // never freed: other threads may use it during exit
    return h;
}
std::string& bundleStorage() {
    static auto& b = *new std::string;  // never freed: other threads may use it during exit
    return b;
}

class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string base = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
        std::string templ = base + "/zdtest-XXXXXX";
        char* made = mkdtemp(templ.data());
        if (!made) {
            perror("mkdtemp");
            std::abort();
        }
        homeStorage() = made;
        setenv("ZENDAROX_HOME", made, 1);
        // Tests run on the simulated radio unless they ask for BlueZ: a machine's own adapter stays out of them.
        setenv("ZENDAROX_BLUETOOTH", "simulated", 0);
        // No session bus unless the machine or a test names one: libdbus would otherwise start one through
        // dbus-launch, forking from a busy process (SDL's video asks for the bus), and the address sanitizer's
        // allocator is not fork-safe: the fork's child can hang on a lock another thread held. An empty address
        // names none: libdbus then starts one as when the variable is unset.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus || !*bus)
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + std::string(made) + "/no-session-bus").c_str(), 1);
        // The camera stand-in, whatever camera the machine has; a test that wants a pipeline sets its own.
        setenv("ZENDAROX_CAMERA", "files", 1);
        NSFileManager::defaultManager().setHomeDirectory(made);
        const char* b = std::getenv("ZENDAROX_TEST_BUNDLE");
        bundleStorage() = b && *b ? b : ZD_TEST_BUNDLE_DIR;
        NSBundle::setMainBundlePath(bundleStorage());
        Log::setCaptureEnabled(true);
        // ZENDAROX_TEST_VERBOSE=1 shows the verbose entries too, as when chasing a test that fails now and then.
        Log::setLevel(std::getenv("ZENDAROX_TEST_VERBOSE") ? LogLevel::Verbose : LogLevel::Info);
    }
    void TearDown() override {
        // What the case left running on the queues ends before its sandbox goes and the process ends.
        WorkerThreads::endWork();
        if (!std::getenv("ZENDAROX_KEEP_SANDBOX")) NSFileManager::defaultManager().removeItemAtPath(homeStorage());
    }
};

}  // namespace

const std::string& sandboxHome() { return homeStorage(); }
const std::string& bundlePath() { return bundleStorage(); }

std::string makeTempFolder(const std::string& prefix) {
    static std::atomic<int> counter{0};
    std::string p = homeStorage() + "/" + prefix + "-" + std::to_string(counter++);
    NSFileManager::defaultManager().createDirectoryAtPath(p, true);
    return p;
}

RecordingProgram recordingProgramOnPath(const std::string& name) {
    const std::string bin = makeTempFolder("bin");
    RecordingProgram program{bin, bin + "/" + name + ".runs"};
    std::ofstream(bin + "/" + name) << "#!/bin/sh\necho \"$@\" >> '" << program.record << "'\nexit 1\n";
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    program.path += std::string(":") + (path ? path : "/usr/bin:/bin");
    return program;
}

bool provideLocale(const std::string& name) {
    const auto dot = name.find('.');
    if (dot == std::string::npos) return false;
    const std::string folder = makeTempFolder("locales");
    // localedef takes the definition and the character map apart: "ru_RU" and "UTF-8".
    const std::string command = "localedef -i '" + name.substr(0, dot) + "' -f '" + name.substr(dot + 1) + "' '" +
                                folder + "/" + name + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    return true;
}

std::size_t drainMain() { return RunLoop::main().drain(); }

bool runMainUntil(const std::function<bool()>& pred, double timeoutSeconds, const char* file, int line) {
    if (std::isfinite(timeoutSeconds)) return RunLoop::main().runUntil(pred, timeoutSeconds);
    // Said once, so that a case ended at its limit shows which wait it hung in; no verdict.
    constexpr double kNoteAfterSeconds = 60;
    if (RunLoop::main().runUntil(pred, kNoteAfterSeconds)) return true;
    std::fprintf(stderr, "[ waiting  ] %s:%d: still waiting after %.0f s\n", file, line, kNoteAfterSeconds);
    return RunLoop::main().runUntil(pred, timeoutSeconds);
}

std::shared_ptr<ManualClock> installManualClock() { return ManualClock::installNew(); }

void advanceClock(ManualClock& clock, double seconds, double step) {
    if (step <= 0) step = seconds;
    double done = 0;
    while (done + 1e-12 < seconds) {
        double d = std::min(step, seconds - done);
        clock.advance(d);
        done += d;
        drainMain();
    }
}

std::size_t liveHeapBytes() {
#if defined(ZD_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace zdtest

// Leak reports that belong to outside libraries, not to this project: fontconfig keeps pointers inside its
// configuration as offsets, which the leak checker cannot follow, so a live configuration reads as leaked;
// libhyphen loses a few bytes once per loaded dictionary; libdbus, loaded by SDL's window, keeps a buffer; the
// web engine's libraries keep process-wide state that they never free (the GTK thread is still running at exit).
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libhyphen.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n";
}

int main(int argc, char** argv) {
    const auto own = zdtest::takeCaseArguments(argc, argv);
    if (!own.error.empty()) {
        std::fprintf(stderr, "%s\n", own.error.c_str());
        return 2;
    }
    // As given, for a case that starts the program afresh.
    const std::vector<std::string> given(argv, argv + argc);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new zdtest::SandboxEnvironment);
    return zdtest::runTests(own, given, argc, argv);
}
