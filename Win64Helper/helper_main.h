// The LSP catalog helper's entry routine, independent of the platform in force. Each build
// lives in its own namespace (HELPER_NS is helper32 or helper64).
#pragma once

namespace HELPER_NS {

// Parses the arguments (argv[0] is the program) and runs the request; returns the exit code.
int HelperMain(int argc, char** argv);

// Forgets the process-wide state (log settings, bound functions, heap) so that the simulator
// can run the helper more than once in one host process.
void ResetHelperState();

}  // namespace HELPER_NS
