// Fuzz target: the machine-image loader. Any input either is refused with an ImageError (or is
// not JSON at all) or loads; a loaded image saves, and the saved image loads again and saves
// to the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "simulator/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json image = nlohmann::json::parse(data, data + size, nullptr, false);
  if (image.is_discarded()) return 0;
  nlohmann::json saved;
  {
    sim::SimMachine machine;
    try {
      machine.Load(image, "fuzz.json");
    } catch (const sim::ImageError&) {
      return 0;
    }
    saved = machine.Save();
  }
  sim::SimMachine again;
  try {
    again.Load(saved, "saved.json");
  } catch (const sim::ImageError&) {
    std::abort();  // the loader refuses what the machine itself saved
  }
  if (again.Save() != saved) std::abort();
  return 0;
}
