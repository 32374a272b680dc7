// Fuzz target: the helper's LSP map, removal and install on arbitrary catalogs. The input
// describes a catalog (entries with any chain of up to seven IDs, shared and distinct GUIDs,
// the product's names and others, DLL paths present or not); the helper builds its LSP map,
// removes an LSP by a name taken from the input and installs one. After the removal no entry
// of the removed LSP remains; entries that were sound (chain from a hidden entry over existing
// entries to a base provider) stay sound and keep their relative order. The installed LSP's
// entries are sound. Nothing stays allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Win64Helper/catalog.h"
#include "Win64Helper/heap.h"
#include "Win64Helper/helper_main.h"
#include "Win64Helper/install.h"
#include "Win64Helper/lsp_map.h"
#include "Win64Helper/remove.h"
#include "simulator/catalog_sim.h"
#include "simulator/files_sim.h"
#include "simulator/machine.h"
#include "tests/fuzz/catalog_invariants.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kBits = ZEL_HELPER_64 ? 64 : 32;
constexpr int kNative = ZEL_HELPER_64 ? 2 : 1;

const char16_t* const kNames[] = {u"Zel Tovrin Control LSP", u"zel tovrin lsp", u"RODADAD_URORAVUZ",
                                  u"Other LSP", u"MSAFD Tcpip [TCP/IP]", u""};
const char* const kAsked[] = {"Zel Tovrin Control LSP", "Other LSP", "", "RODADAD_URORAVUZ"};

void SetName(WSAPROTOCOL_INFOW& e, const std::u16string& name) {
  std::memset(e.szProtocol, 0, sizeof e.szProtocol);
  for (std::size_t i = 0; i < name.size() && i < WSAPROTOCOL_LEN; ++i) e.szProtocol[i] = name[i];
}

GUID PoolGuid(unsigned n) {
  GUID g{};
  g.Data1 = 0xF0220000u + n;
  g.Data2 = 0x1234;
  g.Data3 = 0x4000;
  g.Data4[0] = 0x80;
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bool older = in.ConsumeBool();  // Windows XP: no in-place update, entry-by-entry install
  auto machine = std::make_unique<sim::SimMachine>();
  machine->core().info.major = older ? 5 : 10;
  machine->core().info.minor = older ? 2 : 0;
  machine->files().AddFolder(u"C:\\ProgramData");
  auto& cats = machine->catalogs();

  int count = in.ConsumeIntegralInRange<int>(0, 24);
  std::vector<WSAPROTOCOL_INFOW> entries(count);
  std::vector<std::u16string> paths(count);
  for (int i = 0; i < count; ++i) entries[i].dwCatalogEntryId = 1001 + i;
  for (int i = 0; i < count; ++i) {
    WSAPROTOCOL_INFOW& e = entries[i];
    int len = in.ConsumeIntegralInRange<int>(0, MAX_PROTOCOL_CHAIN);
    e.ProtocolChain.ChainLen = len;
    for (int k = 0; k < len && len >= 2; ++k) {
      // Mostly existing IDs; sometimes one that names nothing.
      int pick = in.ConsumeIntegralInRange<int>(0, count + 1);
      e.ProtocolChain.ChainEntries[k] = pick < count ? 1001 + pick : 4000 + pick;
    }
    e.dwProviderFlags = len == 0 ? PFL_HIDDEN : 0;
    e.iVersion = 2;
    e.iAddressFamily = in.ConsumeBool() ? AF_INET : AF_INET6;
    e.iSocketType = len == 0 ? 0 : in.ConsumeIntegralInRange<int>(1, 3);
    e.iProtocol = e.iSocketType == 1 ? 6 : e.iSocketType == 2 ? 17 : 0;
    e.dwServiceFlags1 = 0x20066;
    std::u16string name = kNames[in.ConsumeIntegralInRange<int>(0, 5)];
    if (in.ConsumeBool()) name += u" over [" + std::u16string(kNames[4]) + u"]";
    SetName(e, name);
    paths[i] = in.ConsumeBool() ? u"C:\\LSP\\x.dll" : u"";
  }
  // GUIDs as installers and the catalog service give them: one GUID per install call, so a
  // GUID never spans two LSPs. Base providers share the two MSAFD GUIDs; a hidden entry has
  // its own; a chain entry shares its LSP's hidden GUID, or one GUID for all the LSP's chain
  // entries, or one of its own; an orphaned chain entry has its own.
  for (int i = 0; i < count; ++i) {
    WSAPROTOCOL_INFOW& e = entries[i];
    int len = e.ProtocolChain.ChainLen;
    if (len == 1) {
      e.ProviderId = PoolGuid(in.ConsumeBool() ? 0 : 1);
    } else if (len == 0) {
      e.ProviderId = PoolGuid(0x100 + i);
    } else {
      DWORD owner = e.ProtocolChain.ChainEntries[0];
      bool hiddenOwner = owner >= 1001 && owner < 1001u + count && entries[owner - 1001].ProtocolChain.ChainLen == 0;
      int how = in.ConsumeIntegralInRange<int>(0, 2);
      if (hiddenOwner && how == 0) {
        e.ProviderId = PoolGuid(0x100 + (owner - 1001));
      } else if (hiddenOwner && how == 1) {
        e.ProviderId = PoolGuid(0x200 + (owner - 1001));
      } else {
        e.ProviderId = PoolGuid(0x300 + i);
      }
    }
  }
  for (int i = 0; i < count; ++i) cats.AddEntry(kBits, entries[i], paths[i]);
  // AddEntry numbers entries itself, in the same order: 1001, 1002, ...
  const std::vector<WSAPROTOCOL_INFOW> before = cats.Entries(kBits);
  const char* asked = kAsked[in.ConsumeIntegralInRange<int>(0, 3)];
  bool ifs = in.ConsumeBool();

  fuzzsupport::QuietConsole quiet;
  sim::ScopedHelperPlatform scoped(machine->HelperPlatform(kBits));
  HELPER_NS::ResetHelperState();
  int error = 0;
  HELPER_NS::OpenLspHeap(&error);
  HMODULE module = HELPER_NS::LoadUpdateProviderFunctions();

  // The map on its own.
  int copyCount = 0;
  WSAPROTOCOL_INFOW* copy = HELPER_NS::EnumerateProviders(kNative, &copyCount);
  if (copy != nullptr) {
    int mapCount = 0;
    HELPER_NS::LspRecord* map = HELPER_NS::BuildLspMap(copy, copyCount, &mapCount);
    if (map != nullptr) {
      for (int i = 0; i < mapCount; ++i) {
        for (int d = 0; d < map[i].dependentCount; ++d) {
          if (map[i].dependents[d] < 0 || map[i].dependents[d] >= mapCount) std::abort();
        }
      }
      HELPER_NS::ReleaseLspMap(map, mapCount);
    }
    HELPER_NS::ReleaseCatalog(copy);
  }

  // A removal, then the invariants.
  HELPER_NS::RemoveProvider(kNative, asked);
  const std::vector<WSAPROTOCOL_INFOW> after = cats.Entries(kBits);
  std::string broken = fuzzsupport::CheckRemoval(before, after, !older);
  if (!broken.empty()) {
    fprintf(stderr, "%s\nasked to remove '%s'\nbefore:\n%safter:\n%s", broken.c_str(), asked,
            fuzzsupport::DescribeCatalog(before).c_str(), fuzzsupport::DescribeCatalog(after).c_str());
    std::abort();
  }

  // An install over what is left.
  DWORD* ids = nullptr;
  int idCount = 0;
  if (HELPER_NS::SelectBaseProviders(kNative, &ids, &idCount, &error) == 0) {
    int installCatalog = older ? kNative : (ZEL_HELPER_64 ? 0 : 1);
    HELPER_NS::InstallLsp(installCatalog, "Fuzz LSP", "C:\\LSP\\fuzz.dll", nullptr, idCount, ids, ifs ? 1 : 0);
    HELPER_NS::LspRelease(ids);
    auto lengths = fuzzsupport::ChainLengths(cats.Entries(kBits));
    auto owners = fuzzsupport::Owners(cats.Entries(kBits));
    for (const auto& e : cats.Entries(kBits)) {
      std::u16string name(reinterpret_cast<const char16_t*>(e.szProtocol));
      // The new LSP's entries lie over base providers only.
      if (name.rfind(u"Fuzz LSP", 0) == 0 && !fuzzsupport::IsSound(e, lengths, owners)) std::abort();
    }
  }

  if (module != nullptr) machine->HelperPlatform(kBits).system->FreeLibrary(module);
  HELPER_NS::CloseLspHeap();
  if (cats.LiveHeaps() != 0) std::abort();
  return 0;
}
