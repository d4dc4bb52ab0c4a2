#pragma once
// A process seen from outside, through /proc: its threads' names, its child processes and the files it has
// mapped. For tests of what a program starts and loads.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zdtest {

// The names of the process's threads, as the system shows them (at most 15 characters each).
std::vector<std::string> threadNames(pid_t pid);
// The processes whose parent is this one.
std::vector<pid_t> childProcesses(pid_t pid);
// The name of a process's program, as the system shows it ("" when it is gone).
std::string processName(pid_t pid);
// Whether the process is ending by itself: ended and not yet waited for, on its way out, or with SIGKILL
// pending (as a process started with a parent-death signal has once its parent ended).
bool processEnding(pid_t pid);
// The files mapped into the process whose path contains the text.
std::vector<std::string> mappedFiles(pid_t pid, std::string_view containing);

}  // namespace zdtest
