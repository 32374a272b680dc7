// The LSP map: records, orphans, layer levels, map order and dependants.
#include "Win64Helper/lsp_map.h"

#include <algorithm>

#include "Win64Helper/catalog.h"
#include "Win64Helper/heap.h"
#include "Win64Helper/helper_test_support.h"

namespace {

using helpertest::HelperTest;
using helpertest::kBits;
using helpertest::NameOf;

constexpr int kNative = kBits == 64 ? 2 : 1;

class LspMapTest : public HelperTest {
 protected:
  WSAPROTOCOL_INFOW* copy = nullptr;
  int count = 0;
  HELPER_NS::LspRecord* map = nullptr;
  int mapCount = 0;

  void SetUp() override {
    HelperTest::SetUp();
    int error = 0;
    HELPER_NS::OpenLspHeap(&error);
  }
  void TearDown() override {
    HELPER_NS::ReleaseLspMap(map, mapCount);
    HELPER_NS::ReleaseCatalog(copy);
    EXPECT_EQ(cats.LiveHeapBlocks(), 0u) << "the map and the copy release everything";
    HELPER_NS::CloseLspHeap();
    HelperTest::TearDown();
  }
  void Build() {
    copy = HELPER_NS::EnumerateProviders(kNative, &count);
    ASSERT_NE(copy, nullptr);
    map = HELPER_NS::BuildLspMap(copy, count, &mapCount);
  }
  // Moves the entry with `id` to the end of the native catalog.
  void MoveToEnd(DWORD id) {
    auto& v = cats.Entries(kBits);
    auto it = std::find_if(v.begin(), v.end(), [&](const WSAPROTOCOL_INFOW& e) {
      return e.dwCatalogEntryId == id;
    });
    std::rotate(it, it + 1, v.end());
  }
  std::vector<std::string> MapNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < mapCount; ++i) names.push_back(helpertest::Narrow(NameOf(map[i].hiddenEntry)));
    return names;
  }
  // A chain entry with the chain given, as some other installer would leave it.
  DWORD AddChain(DWORD hidden, const std::vector<DWORD>& chain, std::uint32_t guid,
                 const std::u16string& name = u"chain") {
    WSAPROTOCOL_INFOW e = helpertest::BaseEntry(name, AF_INET, 1, 6);
    e.ProviderId = helpertest::TestGuid(guid);
    e.ProtocolChain.ChainLen = static_cast<int>(chain.size()) + 1;
    e.ProtocolChain.ChainEntries[0] = hidden;
    for (std::size_t i = 0; i < chain.size(); ++i) e.ProtocolChain.ChainEntries[i + 1] = chain[i];
    return cats.AddEntry(kBits, e, u"C:\\chain.dll");
  }
  DWORD AddHidden(const std::u16string& name, std::uint32_t guid) {
    WSAPROTOCOL_INFOW e{};
    e.ProviderId = helpertest::TestGuid(guid);
    helpertest::SetName(e, name);
    return cats.AddEntry(kBits, e, u"C:\\" + name + u".dll");
  }
};

TEST_F(LspMapTest, OnlyBaseProvidersGiveNoMap) {
  AddBases(kBits);
  Build();
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(mapCount, 0);
  EXPECT_EQ(Output(), "BuildLspMap: No LSP installed on the system!\r\n");
}

TEST_F(LspMapTest, OrphansOnlyGiveOneOrphanSet) {
  AddBases(kBits);
  AddChain(4711, {1001}, 1);
  AddChain(4712, {1002}, 1);
  AddChain(4711, {1004}, 2);
  Build();
  ASSERT_EQ(mapCount, 1);
  EXPECT_EQ(map[0].isOrphanSet, 1);
  EXPECT_EQ(map[0].layeredCount, 3);
  EXPECT_EQ(map[0].guidCount, 2);
  EXPECT_EQ(map[0].hiddenEntry.dwCatalogEntryId, 0u);
  EXPECT_EQ(map[0].dllPath[0], 0);
  EXPECT_EQ(map[0].layeredEntries[2].ProtocolChain.ChainEntries[1], 1004u);
}

TEST_F(LspMapTest, StackedLspsAreOrderedByLevelWithTheirDependants) {
  AddBases(kBits);
  auto a = AddLsp(kBits, u"A", {1001, 1002});
  auto b = AddLsp(kBits, u"B", a.chains);
  MoveToEnd(a.hidden);  // B's hidden entry now comes first in the catalog
  Build();
  ASSERT_EQ(mapCount, 2);
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(map[0].layerLevel, 1);
  EXPECT_EQ(map[1].layerLevel, 2);
  ASSERT_EQ(map[0].dependentCount, 1);
  EXPECT_EQ(map[0].dependents[0], 1);
  EXPECT_EQ(map[1].dependentCount, 0);
  EXPECT_EQ(map[0].layeredCount, 2);
  EXPECT_EQ(map[1].maxChainLength, 3);
  EXPECT_EQ(std::u16string(map[0].dllPath), u"C:\\LSP\\A.dll");
  EXPECT_EQ(Output(), "");
}

TEST_F(LspMapTest, OneLevelIsSortedByChainLengthLastRecordIncluded) {
  AddBases(kBits);
  DWORD p = AddHidden(u"P", 10);
  AddChain(p, {1001, 1002, 1004}, 11);
  DWORD q = AddHidden(u"Q", 20);
  AddChain(q, {1001, 1002}, 21);
  DWORD r = AddHidden(u"R", 30);
  AddChain(r, {1001}, 31);
  Build();
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"R", "Q", "P"}));
  EXPECT_EQ(map[0].maxChainLength, 2);
  EXPECT_EQ(map[2].maxChainLength, 4);
}

TEST_F(LspMapTest, ExchangeSortDecidesTiesAndDependantOrder) {
  AddBases(kBits);
  auto c = AddLsp(kBits, u"C", {1001, 1002});
  AddLsp(kBits, u"A", {c.chains[0]});
  AddLsp(kBits, u"B", {c.chains[1]});
  MoveToEnd(c.hidden);  // catalog order of the hidden entries: A, B, C (levels 2, 2, 1)
  // A hidden entry without chain entries goes after every LSP that has a level.
  DWORD lone = AddHidden(u"Lone", 40);
  MoveToEnd(lone);
  std::rotate(cats.Entries(kBits).begin(), cats.Entries(kBits).end() - 1, cats.Entries(kBits).end());
  Build();
  EXPECT_EQ(MapNames(), (std::vector<std::string>{"C", "B", "A", "Lone"}));
  EXPECT_EQ(map[3].layerLevel, 7);
  EXPECT_EQ(map[3].layeredCount, 0);
  EXPECT_EQ(map[3].guidCount, 0);
  // Dependants of C, found as j runs upward and entered at the front: descending map index.
  ASSERT_EQ(map[0].dependentCount, 2);
  EXPECT_EQ(map[0].dependents[0], 2);
  EXPECT_EQ(map[0].dependents[1], 1);
}

TEST_F(LspMapTest, GuidsAreGatheredOnceInOrderOfAppearance) {
  AddBases(kBits);
  DWORD h = AddHidden(u"G", 50);
  AddChain(h, {1001}, 52);
  AddChain(h, {1002}, 51);
  AddChain(h, {1004}, 52);
  Build();
  ASSERT_EQ(mapCount, 1);
  ASSERT_EQ(map[0].guidCount, 2);
  EXPECT_TRUE(helpertest::SameGuid(map[0].providerGuids[0], helpertest::TestGuid(52)));
  EXPECT_TRUE(helpertest::SameGuid(map[0].providerGuids[1], helpertest::TestGuid(51)));
}

TEST_F(LspMapTest, ADependantIsListedOnceWhateverNumberOfItsChainsNameTheLsp) {
  AddBases(kBits);
  auto a = AddLsp(kBits, u"A", {1001, 1002});
  AddLsp(kBits, u"B", a.chains, false, /*viaHidden=*/true);
  Build();
  ASSERT_EQ(mapCount, 2);
  ASSERT_EQ(map[0].dependentCount, 1);
  EXPECT_EQ(map[0].dependents[0], 1);
}

TEST_F(LspMapTest, DamagedChainLengthsNeverLeadOutsideTheChain) {
  WSAPROTOCOL_INFOW e{};
  e.ProtocolChain.ChainLen = 100;
  e.iVersion = 4242;  // the field right after the chain array
  EXPECT_FALSE(HELPER_NS::ChainContainsId(&e, 4242));
  e.ProtocolChain.ChainLen = -3;
  e.ProtocolChain.ChainEntries[0] = 7;
  EXPECT_FALSE(HELPER_NS::ChainContainsId(&e, 7));

  AddBases(kBits);
  DWORD h = AddHidden(u"Damaged", 60);
  DWORD big = AddChain(h, {1001}, 61);
  DWORD negative = AddChain(h, {1002}, 62);
  for (auto& entry : cats.Entries(kBits)) {
    if (entry.dwCatalogEntryId == big) {
      entry.ProtocolChain.ChainLen = 1000;
      entry.iVersion = 1001;  // would look like a base ID if read as a chain position
    }
    if (entry.dwCatalogEntryId == negative) entry.ProtocolChain.ChainLen = -1000;
  }
  Build();
  ASSERT_EQ(mapCount, 1);
  EXPECT_EQ(map[0].layeredCount, 1);
  EXPECT_EQ(map[0].layerLevel, 1);
  EXPECT_EQ(map[0].maxChainLength, 1000);
}

TEST_F(LspMapTest, CountsOfKindsAndOrphans) {
  AddBases(kBits);
  auto a = AddLsp(kBits, u"A", {1001, 1002});
  AddChain(9999, {1001}, 70);
  AddChain(a.chains[0], {1001}, 71);  // points at a chain entry: owned, though by no LSP
  int n = 0;
  WSAPROTOCOL_INFOW* c = HELPER_NS::EnumerateProviders(kNative, &n);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(HELPER_NS::GetProviderCount(c, n, 0), 1);
  EXPECT_EQ(HELPER_NS::GetProviderCount(c, n, 1), 5);
  EXPECT_EQ(HELPER_NS::GetProviderCount(c, n, 2), 4);
  EXPECT_EQ(HELPER_NS::CountOrphanedEntries(c, n), 1);
  HELPER_NS::ReleaseCatalog(c);
}

}  // namespace
