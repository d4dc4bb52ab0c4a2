#pragma once
// The application's process entry: runs the application loop with the application delegate, shown in a
// desktop window when a display answers (display/DesktopWindow.h) or else drawn into PNG files, and the
// command console on standard input through which a person or a script drives it (app/CommandConsole.h).
int zendaroxMain(int argc, char** argv);
