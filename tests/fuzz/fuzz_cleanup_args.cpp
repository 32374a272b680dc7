// Fuzz target: the cleanup program's argument vector, run in full on a small simulated machine.
// Whatever the arguments, the program returns 0, and unless it printed the usage text or
// refused the log file it ends with its final line; no handle stays open.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelCleanUp/driver/cleanup_main.h"
#include "simulator/machine.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string& LogFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/zelfuzz-cleanup-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  LogFolder() = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzzsupport::SplitArgs(data, size);
  // The log file is a real file of the host: whatever name follows "/f" is replaced by a
  // file in a private folder, or by one in a folder that does not exist (the refusal path).
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "/f") {
      bool missing = !args[i + 1].empty() && (static_cast<unsigned char>(args[i + 1][0]) & 1);
      args[i + 1] = LogFolder() + (missing ? "/no such folder/log.txt" : "/log.txt");
    }
  }
  std::vector<char*> argv = fuzzsupport::Argv(args);

  sim::SimMachine machine;
  machine.Load(fuzzsupport::SmallMachine(), "small machine");
  int exitCode;
  std::string console;
  {
    fuzzsupport::QuietConsole quiet;
    sim::ScopedCleanupPlatform scoped(machine.CleanupPlatform());
    exitCode = CleanupMain(static_cast<int>(args.size()), argv.data());
    console = quiet.Text();
  }
  if (exitCode != 0) std::abort();
  bool help = false, badFile = false;
  for (const auto& a : args) help = help || a == "/h" || a == "/?";
  badFile = console.find(" This is NOT a valid filename.\n") != std::string::npos;
  if (!help && !badFile && console.find("Clean up finished! \n") == std::string::npos) std::abort();
  if (machine.core().OpenHandleCount() != 0) std::abort();
  return 0;
}
