// The two builds of the LSP catalog helper, as the simulator runs them in-process. Each build's
// code lives in its own namespace (see Win64Helper/helper_main.h).
#pragma once

namespace helper32 {
int HelperMain(int argc, char** argv);
void ResetHelperState();
}  // namespace helper32

namespace helper64 {
int HelperMain(int argc, char** argv);
void ResetHelperState();
}  // namespace helper64

namespace sim {

// Runs the helper build of the given bitness (32 or 64) from a fresh start; returns its exit code.
inline int RunHelperBuild(int bits, int argc, char** argv) {
  if (bits == 64) {
    helper64::ResetHelperState();
    return helper64::HelperMain(argc, argv);
  }
  helper32::ResetHelperState();
  return helper32::HelperMain(argc, argv);
}

}  // namespace sim
