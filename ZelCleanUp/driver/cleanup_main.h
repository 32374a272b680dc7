// The cleanup program's entry routine, independent of the platform in force.
#pragma once

// Runs the whole program with the narrow argument vector; returns the exit code (always 0).
int CleanupMain(int argc, char** argv);
