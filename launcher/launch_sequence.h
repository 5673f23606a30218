// The launch sequence: the whole run of the launcher, from naming the
// application to starting the second-stage installer.
#pragma once

#include <string>

// The working folder's path, without a trailing backslash. Set once per run.
extern std::string WorkFolder;

// Runs the steps; an exception ends the run in the failure report, and so
// does anything but the right "Setup.exe" and a start that fails.
void LaunchSequence();
