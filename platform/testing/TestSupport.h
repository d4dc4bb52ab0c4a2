#pragma once
// What tests share: every test process runs in a fresh sandbox with the test bundle and log capture on;
// helpers drive the main thread and the clock.
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "foundation/Clock.h"

namespace zdtest {

// The process's sandbox home (a fresh temporary folder) and the bundle folder.
const std::string& sandboxHome();
const std::string& bundlePath();
// A fresh folder inside the sandbox for one test's files.
std::string makeTempFolder(const std::string& prefix = "t");

// A program of that name, first on the answered PATH, that appends its arguments to `record` each time it runs
// and fails: for a test that something is never run.
struct RecordingProgram {
    std::string path;    // the PATH to give: the program's folder, then the process's own PATH
    std::string record;  // the file each run writes to; absent while it never ran
};
RecordingProgram recordingProgramOnPath(const std::string& name);

// Runs main-queue blocks until none is left. Answers how many ran.
std::size_t drainMain();
// The window of a wait for something that must happen: none. Such a wait holds however slow the machine is; a
// hang is ended by the runner's limit on the case (a line on standard error names the wait once it has lasted a
// minute).
inline constexpr double kUntilItHolds = std::numeric_limits<double>::infinity();
// Runs main-queue blocks until pred holds, and answers whether it did. A wait that shows something does not
// happen gives its window, in seconds of real time: it answers false once that passed without pred holding.
bool runMainUntil(const std::function<bool()>& pred, double timeoutSeconds = kUntilItHolds,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Installs a manual clock for the rest of the process.
std::shared_ptr<ManualClock> installManualClock();
// Advances the manual clock in steps (firing what each step makes due) and drains the main queue after each.
void advanceClock(ManualClock& clock, double seconds, double step = 0);

// Compiles the locale (as "ru_RU.UTF-8", from the system's definitions) into a folder of its own and points
// the process's locale search there (LOCPATH), so that setlocale and newlocale find it by that name; false
// when it cannot be compiled.
bool provideLocale(const std::string& name);

// The bytes the process's heap holds for live allocations (freed ones, even those the address sanitizer still
// quarantines, are not counted).
std::size_t liveHeapBytes();

}  // namespace zdtest
