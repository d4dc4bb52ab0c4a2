#pragma once
// The application's process entry: sets up the platform and runs the main loop.
int zendaroxMain(int argc, char** argv);
