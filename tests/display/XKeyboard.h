#pragma once
// The X server's keyboard as a person uses it, from outside the window under test (xdotool), and the programs
// that set it up (setxkbmap).
#include <string>
#include <vector>

namespace xprobe {

// Runs a program to its end; its exit status, -1 when it could not run or did not exit.
int runProgram(std::vector<std::string> arguments);

// Presses the keys (xdotool's key names, or X's key codes), 30 ms apart, in the shown window with that title,
// focused first; whether xdotool did.
bool pressKeys(const std::string& windowTitle, const std::vector<std::string>& keys);

}  // namespace xprobe
