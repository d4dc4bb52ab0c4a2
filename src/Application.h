#pragma once
// The application's process entry: runs the application loop with the application delegate, and the
// command console through which a person drives it (see app/CommandConsole.h).
int zendaroxMain(int argc, char** argv);
