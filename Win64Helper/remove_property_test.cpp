// Removal checked over many generated catalogs: LSPs stacked in random shapes, orphans, both
// catalogs, both write-back paths. After removing any one LSP (or the orphans) no entry of it
// remains, every remaining chain names only existing IDs and ends at a base provider, and every
// other entry is still there in the same relative order.
#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "Win64Helper/heap.h"
#include "Win64Helper/helper_test_support.h"
#include "Win64Helper/remove.h"

namespace {

using helpertest::HelperTest;
using helpertest::kBits;
using helpertest::NameOf;

struct Generated {
  std::vector<helpertest::LspIds> lsps;
  std::vector<DWORD> orphans;
};

class RemovePropertyTest : public HelperTest {
 protected:
  std::mt19937 rng{20131214};

  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  void Reset() {
    for (int bits : {32, 64}) {
      cats.Entries(bits).clear();
      cats.Paths(bits).clear();
      cats.SetNextId(bits, 1001);
      cats.ResetExports(bits);
    }
    HELPER_NS::ResetHelperState();
    ClearOutput();
    files.WriteAll(u"c:\\programdata\\zelmarsh\\zel tovrin control\\ZELCLSP.log", "");
  }

  int MaxChain(int bits, const helpertest::LspIds& lsp) const {
    int most = 0;
    for (DWORD id : lsp.chains) most = std::max(most, Find(bits, id)->ProtocolChain.ChainLen);
    return most;
  }

  // LSPs each layered over some of the base providers or over some chain entries of one
  // earlier LSP; a few orphans; then the catalog order is shuffled.
  Generated Generate(int bits, bool uniqueGuids) {
    Generated g;
    std::vector<DWORD> bases = AddBases(bits);
    int lspCount = 1 + Pick(5);
    for (int k = 0; k < lspCount; ++k) {
      int parent = Pick(k + 1) - 1;
      if (parent >= 0 && MaxChain(bits, g.lsps[parent]) > 5) parent = -1;
      const std::vector<DWORD>& under = parent < 0 ? bases : g.lsps[parent].chains;
      std::vector<DWORD> over;
      for (DWORD id : under) {
        if (Pick(3) != 0) over.push_back(id);
      }
      if (over.empty() && !under.empty() && Pick(6) != 0) over.push_back(under[Pick(static_cast<int>(under.size()))]);
      bool shared = !uniqueGuids && Pick(2) == 0;
      bool viaHidden = parent >= 0 && Pick(3) == 0;
      std::u16string name = u"L";
      name += static_cast<char16_t>(u'0' + k);
      g.lsps.push_back(AddLsp(bits, name, over, shared, viaHidden));
    }
    int orphans = Pick(3);
    for (int j = 0; j < orphans; ++j) {
      WSAPROTOCOL_INFOW e = *Find(bits, bases[Pick(static_cast<int>(bases.size()))]);
      DWORD base = e.dwCatalogEntryId;
      std::u16string name = u"Orphan ";
      name += static_cast<char16_t>(u'0' + j);
      helpertest::SetName(e, name);
      e.ProviderId = helpertest::TestGuid(nextGuid++);
      e.ProtocolChain = WSAPROTOCOLCHAIN{};
      e.ProtocolChain.ChainLen = 2;
      e.ProtocolChain.ChainEntries[0] = 90000 + j;
      e.ProtocolChain.ChainEntries[1] = base;
      g.orphans.push_back(cats.AddEntry(bits, e, u"C:\\orphan.dll"));
    }
    auto& v = cats.Entries(bits);
    std::shuffle(v.begin(), v.end(), rng);
    return g;
  }

  void Rename(int bits, DWORD id, const std::u16string& name) {
    for (auto& e : cats.Entries(bits)) {
      if (e.dwCatalogEntryId == id) helpertest::SetName(e, name);
    }
  }
};

TEST_F(RemovePropertyTest, RemovingAnyOneLspLeavesAConsistentCatalog) {
  core.SetRecording(false);
  const int kCases = 300;
  int inPlace = 0, reinstalled = 0, orphanTargets = 0, withDependants = 0;
  for (int n = 0; n < kCases; ++n) {
    Reset();
    // The catalog worked on: the 64-bit build works on either; the 32-bit build on its own.
    int bits = kBits == 64 && Pick(2) == 0 ? 32 : kBits;
    int selector = bits == 32 ? 1 : 2;
    bool update = Pick(2) == 0;
    // The 64-bit build cannot reinstall into the 32-bit catalog: there the removal takes the
    // dependants away (see the removal tests); the property holds on every other path.
    if (kBits == 64 && bits == 32) update = true;
    Generated g = Generate(bits, /*uniqueGuids=*/!update);
    if (kBits == 64) {
      // The LSPs are installed in both catalogs, as an install into both leaves them.
      int other = bits == 32 ? 64 : 32;
      cats.Entries(other) = cats.Entries(bits);
      cats.Paths(other) = cats.Paths(bits);
      cats.SetNextId(other, cats.NextId(bits));
    }
    if (!update) cats.SetExports(kBits, {"WSCEnumProtocols32"});

    // The target: one LSP, or now and then the orphans.
    std::set<DWORD> targetIds;
    std::set<std::string> targetGuids;
    if (!g.orphans.empty() && Pick(5) == 0) {
      ++orphanTargets;
      Rename(bits, g.orphans[0], u"Zel Tovrin LSP");
      for (DWORD id : g.orphans) {
        targetIds.insert(id);
        targetGuids.insert(sim::GuidText(Find(bits, id)->ProviderId));
      }
    } else {
      const helpertest::LspIds& t = g.lsps[Pick(static_cast<int>(g.lsps.size()))];
      Rename(bits, t.hidden, u"Zel Tovrin Control LSP");
      targetIds.insert(t.hidden);
      targetGuids.insert(sim::GuidText(t.hiddenGuid));
      for (std::size_t k = 0; k < t.chains.size(); ++k) {
        targetIds.insert(t.chains[k]);
        targetGuids.insert(sim::GuidText(t.chainGuids[k]));
      }
    }
    std::vector<std::u16string> others;
    std::set<std::u16string> orphanNames;
    for (const auto& e : cats.Entries(bits)) {
      if (!targetIds.count(e.dwCatalogEntryId)) others.push_back(NameOf(e));
    }
    for (DWORD id : g.orphans) orphanNames.insert(NameOf(*Find(bits, id)));
    const int otherBits = bits == 32 ? 64 : 32;
    const std::vector<WSAPROTOCOL_INFOW> otherBefore = cats.Entries(otherBits);

    int error = 0;
    HELPER_NS::OpenLspHeap(&error);
    HMODULE module = HELPER_NS::LoadUpdateProviderFunctions();
    int result = HELPER_NS::RemoveProvider(selector, "Zel Tovrin Control LSP");
    if (module != nullptr) cats.PlatformFor(kBits).system->FreeLibrary(module);
    HELPER_NS::CloseLspHeap();
    const std::string log = Output();
    if (log.find("Other LSPs are dependent") != std::string::npos) {
      ++(update ? inPlace : reinstalled);
      ++withDependants;
    }

    SCOPED_TRACE("case " + std::to_string(n) + " bits " + std::to_string(bits) +
                 (update ? " in place" : " reinstall") + "\n" + log);
    ASSERT_EQ(result, 0);
    std::set<DWORD> ids;
    for (const auto& e : cats.Entries(bits)) ids.insert(e.dwCatalogEntryId);
    std::vector<std::u16string> names;
    for (const auto& e : cats.Entries(bits)) {
      names.push_back(NameOf(e));
      EXPECT_EQ(targetIds.count(e.dwCatalogEntryId), 0u) << "left: " << e.dwCatalogEntryId;
      EXPECT_EQ(targetGuids.count(sim::GuidText(e.ProviderId)), 0u)
          << "left: " << helpertest::Narrow(NameOf(e));
      int len = e.ProtocolChain.ChainLen;
      if (len <= 1 || orphanNames.count(NameOf(e))) continue;
      ASSERT_LE(len, MAX_PROTOCOL_CHAIN);
      for (int k = 0; k < len; ++k) {
        EXPECT_EQ(ids.count(e.ProtocolChain.ChainEntries[k]), 1u)
            << helpertest::Narrow(NameOf(e)) << " names " << e.ProtocolChain.ChainEntries[k];
      }
      const WSAPROTOCOL_INFOW* last = Find(bits, e.ProtocolChain.ChainEntries[len - 1]);
      ASSERT_NE(last, nullptr);
      EXPECT_EQ(last->ProtocolChain.ChainLen, 1) << helpertest::Narrow(NameOf(e));
    }
    EXPECT_EQ(names, others);
    ASSERT_EQ(cats.Entries(otherBits).size(), otherBefore.size());
    if (!otherBefore.empty()) {
      EXPECT_EQ(std::memcmp(cats.Entries(otherBits).data(), otherBefore.data(),
                            otherBefore.size() * sizeof(WSAPROTOCOL_INFOW)),
                0);
    }
    EXPECT_EQ(cats.LiveHeaps(), 0u);
    if (HasFailure()) break;
  }
  // The generator reaches every path it is meant to.
  if (HasFailure()) return;
  EXPECT_GT(inPlace, 10);
  EXPECT_GT(reinstalled, 10);
  EXPECT_GT(orphanTargets, 10);
  EXPECT_GT(withDependants, 30);
}

}  // namespace
