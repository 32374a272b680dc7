// Fuzz target: the LSP helper's argument vector, both builds, on a small simulated machine
// with the product's LSP installed. Whatever the arguments, the exit code is 0 or -1, nothing
// stays open or allocated, and the catalogs stay sound (unique IDs; chains that name existing
// entries and end at a base provider).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "simulator/machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/reliability/helper_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = fuzzsupport::SplitArgs(data, size);
  if (!args.empty()) args.erase(args.begin());  // RunHelperProgram supplies the program name
  for (int bits : {64, 32}) {
    sim::SimMachine machine;
    machine.Load(fuzzsupport::SmallMachine(), "small machine");
    reltest::HelperOutcome run;
    {
      fuzzsupport::QuietConsole quiet;
      run = reltest::RunHelperProgram(machine, bits, args);
    }
    if (run.exitCode != 0 && run.exitCode != -1) std::abort();
    if (!reltest::HelperLeftovers(machine).empty()) std::abort();
    if (!reltest::CatalogStructure(machine.Save()).empty()) std::abort();
  }
  return 0;
}
