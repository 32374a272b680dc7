// The catalog is outside input: record counts, chain lengths, IDs that point nowhere, duplicate
// IDs, shared GUIDs and names without a terminator. Over many damaged catalogs the helper lists,
// tests names and removes without crashing, and a removal deletes nothing that is not the LSP's
// own (reinstalled dependants come back).
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "Win64Helper/catalog.h"
#include "Win64Helper/heap.h"
#include "Win64Helper/helper_test_support.h"
#include "Win64Helper/remove.h"

namespace {

using helpertest::HelperTest;
using helpertest::kBits;
using helpertest::NameOf;

constexpr int kNative = kBits == 64 ? 2 : 1;

using Key = std::tuple<DWORD, std::string, std::u16string>;  // ID, GUID, name

Key KeyOf(const WSAPROTOCOL_INFOW& e) {
  return Key{e.dwCatalogEntryId, sim::GuidText(e.ProviderId), NameOf(e)};
}

class DamagedCatalogTest : public HelperTest {
 protected:
  std::mt19937 rng{5150};
  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  DWORD RandomId(const std::vector<DWORD>& ids) {
    switch (Pick(4)) {
      case 0: return static_cast<DWORD>(rng());
      case 1: return 0;
      default: return ids.empty() ? 1001 : ids[Pick(static_cast<int>(ids.size()))];
    }
  }

  // A catalog of random records around one hidden entry named as the product's LSP.
  DWORD Generate(std::set<Key>* own) {
    auto& v = cats.Entries(kBits);
    v.clear();
    cats.Paths(kBits).clear();
    std::vector<DWORD> ids;
    const int records = Pick(40);
    const int lengths[] = {INT_MIN, -5, -1, 0, 1, 1, 2, 2, 3, 6, 7, 8, 100, INT_MAX};
    for (int i = 0; i < records; ++i) {
      WSAPROTOCOL_INFOW e = helpertest::BaseEntry(u"", Pick(2) ? AF_INET : AF_INET6, 1 + Pick(3),
                                                  Pick(2) ? 6 : 17);
      e.dwCatalogEntryId = Pick(5) == 0 && !ids.empty() ? ids[Pick(static_cast<int>(ids.size()))]
                                                          : 1001 + static_cast<DWORD>(i);
      ids.push_back(e.dwCatalogEntryId);
      e.ProtocolChain.ChainLen = lengths[Pick(static_cast<int>(std::size(lengths)))];
      for (auto& c : e.ProtocolChain.ChainEntries) c = RandomId(ids);
      e.ProviderId = helpertest::TestGuid(1 + Pick(6));  // a small pool: GUIDs are shared
      std::u16string name = u"R" + std::u16string(1, static_cast<char16_t>(u'a' + Pick(26)));
      helpertest::SetName(e, name);
      if (Pick(8) == 0) {
        for (auto& c : e.szProtocol) c = static_cast<char16_t>(u'A' + Pick(26));  // no terminator
      }
      v.push_back(e);
      if (Pick(2)) cats.Paths(kBits)[sim::GuidText(e.ProviderId)] = u"C:\\r.dll";
    }
    // The product's LSP: a unique ID and GUID, and some chain entries of its own.
    WSAPROTOCOL_INFOW hidden{};
    hidden.dwCatalogEntryId = 50000;
    hidden.ProviderId = helpertest::TestGuid(0xABC);
    helpertest::SetName(hidden, u"Zel Tovrin Control LSP");
    v.insert(v.begin() + Pick(static_cast<int>(v.size()) + 1), hidden);
    cats.Paths(kBits)[sim::GuidText(hidden.ProviderId)] = u"C:\\zel.dll";
    own->insert(KeyOf(hidden));
    int chains = Pick(4);
    for (int k = 0; k < chains; ++k) {
      WSAPROTOCOL_INFOW e = helpertest::BaseEntry(u"Zel chain", AF_INET, 1, 6);
      e.dwCatalogEntryId = 50001 + k;
      e.ProtocolChain.ChainLen = 2 + Pick(7);
      e.ProtocolChain.ChainEntries[0] = 50000;
      for (int p = 1; p < MAX_PROTOCOL_CHAIN; ++p) e.ProtocolChain.ChainEntries[p] = RandomId(ids);
      e.ProviderId = helpertest::TestGuid(Pick(3) ? 0xABD + k : 1 + Pick(6));
      v.insert(v.begin() + Pick(static_cast<int>(v.size()) + 1), e);
      own->insert(KeyOf(e));
    }
    // Anything else layered on the hidden entry's ID belongs to it as well.
    for (const auto& e : v) {
      if (e.ProtocolChain.ChainLen > 1 && e.ProtocolChain.ChainEntries[0] == 50000) own->insert(KeyOf(e));
    }
    cats.SetNextId(kBits, 60000);
    return 50000;
  }
};

TEST_F(DamagedCatalogTest, RemovalTakesOnlyTheLspsOwnEntries) {
  core.SetRecording(false);
  for (int n = 0; n < 400; ++n) {
    HELPER_NS::ResetHelperState();
    ClearOutput();
    files.WriteAll(u"c:\\programdata\\zelmarsh\\zel tovrin control\\ZELCLSP.log", "");
    std::set<Key> own;
    Generate(&own);
    const bool inPlace = Pick(2) == 0;
    if (inPlace) {
      cats.ResetExports(kBits);
    } else {
      cats.SetExports(kBits, {"WSCEnumProtocols32"});
    }
    std::vector<WSAPROTOCOL_INFOW> before = cats.Entries(kBits);

    int error = 0;
    HELPER_NS::OpenLspHeap(&error);
    HMODULE module = HELPER_NS::LoadUpdateProviderFunctions();
    HELPER_NS::PrintProviders(kNative);
    HELPER_NS::isAlreadyInstalled(kNative, "zel");
    HELPER_NS::RemoveProvider(kNative, "Zel Tovrin Control LSP");
    if (module != nullptr) cats.PlatformFor(kBits).system->FreeLibrary(module);
    HELPER_NS::CloseLspHeap();

    SCOPED_TRACE("case " + std::to_string(n) + (inPlace ? " in place\n" : " reinstall\n") +
                 Output());
    std::multiset<Key> after;
    std::set<std::pair<std::string, std::u16string>> afterByGuidAndName;
    for (const auto& e : cats.Entries(kBits)) {
      after.insert(KeyOf(e));
      afterByGuidAndName.insert({sim::GuidText(e.ProviderId), NameOf(e)});
    }
    for (const auto& e : before) {
      Key key = KeyOf(e);
      if (own.count(key) || after.count(key)) continue;
      // Gone without being the LSP's own: only a reinstalled dependant, back under a new ID.
      EXPECT_FALSE(inPlace) << "lost " << e.dwCatalogEntryId;
      EXPECT_EQ(afterByGuidAndName.count({std::get<1>(key), std::get<2>(key)}), 1u)
          << "lost " << e.dwCatalogEntryId;
    }
    EXPECT_EQ(cats.LiveHeaps(), 0u);
    if (HasFailure()) break;
  }
}

}  // namespace
