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
#include "simulator/machine.h"
#include "simulator/system_sim.h"

namespace helper32 {
int HelperMain(int argc, char** argv);
void ResetHelperState();
}  // namespace helper32
namespace helper64 {
int HelperMain(int argc, char** argv);
void ResetHelperState();
}  // namespace helper64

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
    args.push_back("ZelCleanUp.exe");
    for (; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    sim::ScopedCleanupPlatform scoped(machine->CleanupPlatform());
    code = CleanupMain(static_cast<int>(args.size()), av.data());
  } else {
    int bits = program == "helper64" ? 64 : 32;
    args.push_back(bits == 64 ? "ZelC64Hlpr.exe" : "ZelC32Hlpr.exe");
    for (; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    sim::ScopedHelperPlatform scoped(machine->HelperPlatform(bits));
    if (bits == 64) {
      helper64::ResetHelperState();
      code = helper64::HelperMain(static_cast<int>(args.size()), av.data());
    } else {
      helper32::ResetHelperState();
      code = helper32::HelperMain(static_cast<int>(args.size()), av.data());
    }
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
