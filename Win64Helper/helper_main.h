// The LSP catalog helper's entry routine, independent of the platform in force. Each build
// lives in its own namespace (HELPER_NS is helper32 or helper64).
#pragma once

#include "common/win_types.h"

namespace HELPER_NS {

// Parses the arguments (argv[0] is the program) and runs the request; returns the exit code.
int HelperMain(int argc, char** argv);

// Forgets the process-wide state (log settings, bound functions, heap) so that the simulator
// can run the helper more than once in one host process.
void ResetHelperState();

// The command worker: Winsock, heap, update functions, listing, then install or removal.
// action: 1 install, 0 remove, -1 none. Returns the exit code (0, or -1 when Winsock cannot
// be started).
int PerformLspAction(int action, const char* name, const char* dllPath, const char* dllPath32,
                     int catalog, int listFlag, int ifsFlag);

// Binds WSCUpdateProvider (and WSCUpdateProvider32 in the 64-bit build) from the system's
// ws2_32.dll; returns the module handle, or null.
HMODULE LoadUpdateProviderFunctions();

}  // namespace HELPER_NS
