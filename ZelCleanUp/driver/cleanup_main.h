// The cleanup program's entry routine, independent of the platform in force.
#pragma once

// Runs the whole program with the narrow argument vector; returns the exit code (always 0).
int CleanupMain(int argc, char** argv);

// The usage text of "/h" and "/?" on standard output, and one of its lines.
void PrintHelp();
void PrintHelpLine(int tabs, const char* option, const char* description);
