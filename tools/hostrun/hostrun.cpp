// zelhostrun: runs the cleanup program or one build of the LSP helper against a simulated
// machine loaded from a machine image, prints what the program prints, exits with its exit
// code and can save the machine as it is afterwards.
//
//   zelhostrun --image machine.json [--save after.json] cleanup [cleanup arguments...]
//   zelhostrun --image machine.json [--save after.json] helper64|helper32 [helper arguments...]
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "ZelCleanUp/driver/cleanup_main.h"
#include "simulator/catalog_sim.h"
#include "simulator/helper_programs.h"
#include "simulator/machine.h"
#include "simulator/system_sim.h"

namespace {

int Usage() {
  std::cerr << "usage: zelhostrun --image <machine.json> [--save <after.json>] "
               "cleanup|helper64|helper32 [arguments...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string imagePath;
  std::string savePath;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      imagePath = argv[++i];
    } else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
      savePath = argv[++i];
    } else {
      break;
    }
  }
  if (imagePath.empty() || i >= argc) return Usage();
  std::string program = argv[i++];
  if (program != "cleanup" && program != "helper64" && program != "helper32") return Usage();

  std::unique_ptr<sim::SimMachine> machine;
  try {
    machine = sim::SimMachine::LoadFile(imagePath);
  } catch (const std::exception& e) {
    std::cerr << "zelhostrun: " << e.what() << "\n";
    return 2;
  }

  std::vector<std::string> args;
  if (program == "cleanup") {
    args.push_back("ZelCleanUp.exe");
  } else {
    args.push_back(program == "helper64" ? "ZelC64Hlpr.exe" : "ZelC32Hlpr.exe");
  }
  for (; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  const int count = static_cast<int>(args.size());

  int code = 0;
  if (program == "cleanup") {
    // The real program carries both helper builds as resources 101 and 102; so does this one
    // unless the image says otherwise.
    auto& system = machine->system();
    if (system.Resources().count(101) == 0) {
      system.SetResource(101, std::string(sim::kProgramMarker) + "helper32\n");
    }
    if (system.Resources().count(102) == 0) {
      system.SetResource(102, std::string(sim::kProgramMarker) + "helper64\n");
    }
    sim::ScopedCleanupPlatform scoped(machine->CleanupPlatform());
    code = CleanupMain(count, av.data());
  } else {
    int bits = program == "helper64" ? 64 : 32;
    sim::ScopedHelperPlatform scoped(machine->HelperPlatform(bits));
    code = sim::RunHelperBuild(bits, count, av.data());
  }
  std::cout.flush();

  if (!savePath.empty()) {
    try {
      machine->SaveFile(savePath);
    } catch (const std::exception& e) {
      std::cerr << "zelhostrun: " << e.what() << "\n";
      return 2;
    }
  }
  return code;
}
