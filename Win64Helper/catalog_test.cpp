// Catalog copies, the listing and the already-installed test.
#include "Win64Helper/catalog.h"

#include "Win64Helper/heap.h"
#include "Win64Helper/helper_test_support.h"

namespace {

using helpertest::HelperTest;
using helpertest::kBits;

class CatalogTest : public HelperTest {
 protected:
  void SetUp() override {
    HelperTest::SetUp();
    int error = 0;
    HELPER_NS::OpenLspHeap(&error);
  }
  void TearDown() override {
    HELPER_NS::CloseLspHeap();
    EXPECT_EQ(cats.LiveHeaps(), 0u);
    HelperTest::TearDown();
  }
};

TEST_F(CatalogTest, CopyHoldsTheCatalogInItsOrder) {
  AddBasesToBoth();
  auto lsp = AddLsp(kBits, u"Layer", {1001});
  int count = -1;
  WSAPROTOCOL_INFOW* copy = HELPER_NS::EnumerateProviders(kBits == 64 ? 2 : 1, &count);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(count, 7);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(copy[i].dwCatalogEntryId, cats.Entries(kBits)[i].dwCatalogEntryId);
  }
  EXPECT_EQ(copy[6].ProtocolChain.ChainEntries[0], lsp.hidden);
  HELPER_NS::ReleaseCatalog(copy);
  EXPECT_EQ(cats.LiveHeapBlocks(), 0u);
  EXPECT_EQ(HELPER_NS::EnumerateProviders(1, nullptr), nullptr);
}

TEST_F(CatalogTest, ACatalogThatGrowsBetweenTheTwoCallsIsNotCopied) {
  AddBasesToBoth();
  int calls = 0;
  cats.OnEnumerate([&](int bits) {
    if (++calls == 2) cats.AddEntry(bits, helpertest::BaseEntry(u"Late", AF_INET, 1, 6), u"x.dll");
  });
  int count = -1;
  EXPECT_EQ(HELPER_NS::EnumerateProviders(1, &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cats.LiveHeapBlocks(), 0u);
  calls = 0;
  HELPER_NS::PrintProviders(1);
  EXPECT_EQ(Output(), "PrintProviders: Unable to enumerate catalog!\r\n");
}

TEST_F(CatalogTest, ANameWithoutTerminatorIsListedWholeAndNeverReadPast) {
  WSAPROTOCOL_INFOW e = helpertest::BaseEntry(u"", AF_INET, 1, 6);
  for (auto& c : e.szProtocol) c = u'Q';
  cats.AddEntry(kBits == 64 ? 64 : 32, e, u"x.dll");
  HELPER_NS::PrintProviders(kBits == 64 ? 2 : 1);
  EXPECT_EQ(Output(), "1001 - " + std::string(WSAPROTOCOL_LEN + 1, 'Q') + "\r\n");
  EXPECT_TRUE(HELPER_NS::isAlreadyInstalled(kBits == 64 ? 2 : 1, std::string(256, 'q').c_str()) ==
              false);  // 256 characters do not fit the name buffer: conversion fails
  EXPECT_TRUE(HELPER_NS::CatalogHasProviderName(kBits == 64 ? 2 : 1, u"qqqq"));
}

TEST_F(CatalogTest, AlreadyInstalledIsACaseInsensitiveSubstringTestOnNames) {
  AddBasesToBoth();
  AddLsp(32, u"Zel Tovrin Control LSP", {1001, 1002});
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"Zel Tovrin Control LSP", true},
      {"ZEL TOVRIN CONTROL LSP", true},
      {"Tovrin", true},
      {"control lsp over [msafd", true},  // chain entry names count
      {"", true},                         // contained in every name
      {"Zel Tovrin Control LSP 2", false},
      {"mswsock.dll", false},  // paths play no part
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HELPER_NS::isAlreadyInstalled(1, c.name), c.expected) << c.name;
  }
#if ZEL_HELPER_64
  // The 64-bit catalog alone does not hold it; both catalogs together do.
  EXPECT_FALSE(HELPER_NS::isAlreadyInstalled(2, "Tovrin"));
  EXPECT_TRUE(HELPER_NS::isAlreadyInstalled(0, "Tovrin"));
#endif
  EXPECT_EQ(Output(), "");
}

TEST_F(CatalogTest, InstallOfAnInstalledNameStopsWithItsMessage) {
  AddBasesToBoth();
  AddLsp(32, u"Zel Tovrin Control LSP", {1001});
  AddLsp(64, u"Zel Tovrin Control LSP", {1001});
  HELPER_NS::CloseLspHeap();
  auto before = Ids(kBits);
  for (const char* name : {"tovrin", ""}) {
    HELPER_NS::ResetHelperState();
    ClearOutput();
    EXPECT_EQ(Run({"-i", "-n", name, "-p", "C:\\lsp.dll"}), 0);
    EXPECT_EQ(Output(), "'" + std::string(name) + "' is already installed.\r\n");
  }
  EXPECT_EQ(Ids(kBits), before);
  int error = 0;
  HELPER_NS::OpenLspHeap(&error);
}

#if ZEL_HELPER_64
TEST_F(CatalogTest, ThirtyTwoBitCatalogNeedsItsBoundFunction) {
  AddBasesToBoth();
  cats.SetExports(64, {"WSCUpdateProvider"});
  HELPER_NS::PrintProviders(1);
  EXPECT_EQ(Output(), "PrintProviders: Unable to enumerate catalog!\r\n");
  EXPECT_EQ(core.OpenHandles().count("module"), 0u);
}
#else
TEST_F(CatalogTest, ThirtyTwoBitBuildCannotReadTheSixtyFourBitCatalog) {
  AddBasesToBoth();
  int count = 0;
  EXPECT_EQ(HELPER_NS::EnumerateProviders(2, &count), nullptr);
  DWORD length = 0;
  EXPECT_EQ(HELPER_NS::EnumerateProvidersExisting(2, nullptr, &length), 0);
  EXPECT_EQ(Output(),
            "Unable to enumerate 64-bit Winsock catalog from 32-bit process!"
            "Unable to enumerate 64-bit Winsock catalog from 32-bit process!");
}
#endif

TEST_F(CatalogTest, RereadIntoAnExistingBufferReportsItsFailureWithoutLineEnd) {
  AddBasesToBoth();
  std::vector<WSAPROTOCOL_INFOW> buffer(2);
  DWORD length = static_cast<DWORD>(buffer.size() * sizeof(WSAPROTOCOL_INFOW));
  core.SetLastError(10055);
  EXPECT_EQ(HELPER_NS::EnumerateProvidersExisting(kBits == 64 ? 2 : 1, buffer.data(), &length), -1);
  EXPECT_EQ(Output(), "EnumerateProvidersExisting: WSCEnumProviders failed: 10055");
  EXPECT_EQ(length, 5 * sizeof(WSAPROTOCOL_INFOW));
  EXPECT_EQ(HELPER_NS::EnumerateProvidersExisting(0, buffer.data(), &length), 0);
}

}  // namespace
