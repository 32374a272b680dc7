// Fuzz target: message formatting with hostile text. The program's own formats (never outside
// text) are filled with arbitrary wide text (unpaired surrogates, NULs, characters above
// U+00FF, very long texts), narrow text and integers, through fmt::Format, FormatText,
// FormatWideText and the helper's LogInfo. Checks: the wide argument appears narrowed unit by
// unit and whole, every formatted text is complete, and the helper's message is cut, never
// overflowed.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Win64Helper/helper_main.h"
#include "Win64Helper/log.h"
#include "ZelCleanUp/driver/logger.h"
#include "common/format.h"
#include "simulator/machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/reliability/helper_run.h"


namespace {

// The reference narrowing: U+0000..U+00FF as that byte, anything else '?'.
std::string Narrowed(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // ToWide converts through the platform's code page.
  auto machine = std::make_unique<sim::SimMachine>();
  machine->Load(fuzzsupport::SmallMachine(), "small machine");
  sim::ScopedCleanupPlatform cleanupPlatform(machine->CleanupPlatform());
  std::size_t units = in.ConsumeIntegralInRange<std::size_t>(0, 6000);
  std::u16string wide;
  for (std::size_t i = 0; i < units && in.remaining_bytes() >= 2; ++i) {
    wide.push_back(static_cast<char16_t>(in.ConsumeIntegral<std::uint16_t>()));
  }
  // %ls stops at the first NUL of a pointer argument; a std::u16string argument is whole.
  std::u16string untilNul = wide.substr(0, wide.find(u'\0'));
  std::string narrow = in.ConsumeRandomLengthString(3000);
  int number = in.ConsumeIntegral<int>();

  std::string a = FormatText("Deleted : %ls \n", untilNul.c_str());
  if (a != "Deleted : " + Narrowed(untilNul) + " \n") std::abort();
  std::string b = FormatText("%ls", wide);
  if (b != Narrowed(wide)) std::abort();
  std::string c = fmt::Format("'%s' %d %ls %S %ws %5d %-4x %%", narrow, number, untilNul.c_str(),
                              untilNul.c_str(), untilNul.c_str(), number, number);
  if (c.find(Narrowed(untilNul)) == std::string::npos || c.compare(0, narrow.size() + 2, "'" + narrow + "'") != 0) {
    std::abort();
  }
  std::u16string w = FormatWideText("%ls\\zelmarsh", untilNul.c_str());
  std::u16string expected = ToWide(Narrowed(untilNul) + "\\zelmarsh");
  if (w != expected) std::abort();
  // Formats that ask for an argument of another kind print "%!" and go on.
  std::string d = fmt::Format("%d %s %ls", narrow, number, number);
  if (d.find("%!") == std::string::npos) std::abort();

  // The helper formats into its fixed message buffer: a long message is cut, never overflowed,
  // and what is printed is the start of the whole message.
  std::string printed;
  {
    fuzzsupport::QuietConsole quiet;
    sim::ScopedHelperPlatform scoped(machine->HelperPlatform(ZEL_HELPER_64 ? 64 : 32));
    HELPER_NS::ResetHelperState();
    HELPER_NS::LogInfo("LSP name is '%S'\r\n", untilNul.c_str());
    HELPER_NS::LogError("InstallLsp: MultiByteToWideChar failed to convert '%s'; Error = %d\r\n",
                        narrow.c_str(), number);
    printed = quiet.Text();
  }
  std::string whole = "LSP name is '" + Narrowed(untilNul) + "'\r\n";
  std::string first = printed.substr(0, std::min(printed.size(), whole.size()));
  if (whole.compare(0, first.size(), first) != 0) std::abort();
  if (printed.find("InstallLsp: MultiByteToWideChar failed to convert '") == std::string::npos) std::abort();
  if (printed.size() > 2 * (HELPER_NS::kMessageBufferSize - 1)) std::abort();
  return 0;
}
