/*
 * Starts a program found through PATH and blocks until it ends; pressKeys builds a single xdotool
 * command line and succeeds only if that exits with 0.
 */
#include "XKeyboard.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xprobe {

int runProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool pressKeys(const std::string& windowTitle, const std::vector<std::string>& keys) {
    // The title becomes an anchored regular expression, and search --sync waits until a window
    // matches it.
    std::vector<std::string> command{"xdotool", "search", "--sync",  "--name", "^" + windowTitle + "$",
                                     "windowfocus", "--sync", "key", "--delay", "30"};
    command.insert(command.end(), keys.begin(), keys.end());
    return runProgram(command) == 0;
}

}  // namespace xprobe
