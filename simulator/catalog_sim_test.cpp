// The simulated Winsock catalog service, the helper process's kernel services and the
// "catalogs" image section.
#include "simulator/catalog_sim.h"

#include <gtest/gtest.h>

#include <cstring>

#include "simulator/files_sim.h"
#include "simulator/machine.h"

namespace sim {
namespace {

WSAPROTOCOL_INFOW Entry(const std::u16string& name, int chainLen, int family, int type,
                        int protocol) {
  WSAPROTOCOL_INFOW e{};
  e.ProtocolChain.ChainLen = chainLen;
  e.iAddressFamily = family;
  e.iSocketType = type;
  e.iProtocol = protocol;
  ParseGuid("{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}", &e.ProviderId);
  for (std::size_t i = 0; i < name.size(); ++i) e.szProtocol[i] = name[i];
  return e;
}

GUID Guid(const char* text) {
  GUID g{};
  EXPECT_TRUE(ParseGuid(text, &g)) << text;
  return g;
}

std::u16string Name(const WSAPROTOCOL_INFOW& e) { return AsU16(e.szProtocol); }

class CatalogSimTest : public ::testing::Test {
 protected:
  SimCore core;
  SimFiles files{core};
  SimCatalogs cats{core, files};
  hos::CatalogApi& cat64 = *cats.PlatformFor(64).catalog;
  hos::HelperSystemApi& sys64 = *cats.PlatformFor(64).system;
  hos::CatalogApi& cat32 = *cats.PlatformFor(32).catalog;

  void SetUp() override {
    for (int bits : {32, 64}) {
      cats.AddEntry(bits, Entry(u"TCP/IP", 1, AF_INET, 1, 6), u"mswsock.dll");
      cats.AddEntry(bits, Entry(u"UDP/IP", 1, AF_INET, 2, 17), u"mswsock.dll");
      cats.AddEntry(bits, Entry(u"TCP/IPv6", 1, AF_INET6, 1, 6), u"mswsock.dll");
    }
  }
  std::vector<DWORD> Ids(int bits) const {
    std::vector<DWORD> ids;
    for (const auto& e : cats.Entries(bits)) ids.push_back(e.dwCatalogEntryId);
    return ids;
  }
  FARPROC Bind(hos::HelperSystemApi& sys, const char* name) {
    HMODULE m = sys.LoadLibraryA("ws2_32.dll");
    EXPECT_NE(m, nullptr);
    FARPROC f = sys.GetProcAddress(m, name);
    sys.FreeLibrary(m);
    return f;
  }
};

TEST_F(CatalogSimTest, SizingCallAnswersWithTheLengthNeeded) {
  DWORD length = 0;
  int error = 0;
  EXPECT_EQ(cat64.WSCEnumProtocols(nullptr, &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAENOBUFS);
  EXPECT_EQ(length, 3 * sizeof(WSAPROTOCOL_INFOW));
  std::vector<WSAPROTOCOL_INFOW> buffer(3);
  EXPECT_EQ(cat64.WSCEnumProtocols(buffer.data(), &length, &error), 3);
  EXPECT_EQ(Name(buffer[2]), u"TCP/IPv6");
  length -= 1;
  EXPECT_EQ(cat64.WSCEnumProtocols(buffer.data(), &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAENOBUFS);
}

TEST_F(CatalogSimTest, InstallAppendsWithNewIdsThatAreNeverReused) {
  GUID g = Guid("{11111111-2222-3333-4444-555555555555}");
  WSAPROTOCOL_INFOW two[2] = {Entry(u"A", 0, AF_INET, 0, 0), Entry(u"B", 2, AF_INET, 1, 6)};
  int error = 0;
  ASSERT_EQ(cat64.WSCInstallProvider(&g, u"C:\\a.dll", two, 2, &error), 0);
  EXPECT_EQ(Ids(64), (std::vector<DWORD>{1001, 1002, 1003, 1004, 1005}));
  EXPECT_TRUE(SameGuid(cats.Entries(64)[3].ProviderId, g));
  EXPECT_EQ(Ids(32), (std::vector<DWORD>{1001, 1002, 1003}));
  // Installed twice under one GUID: refused.
  EXPECT_EQ(cat64.WSCInstallProvider(&g, u"C:\\a.dll", two, 1, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
  ASSERT_EQ(cat64.WSCDeinstallProvider(&g, &error), 0);
  EXPECT_EQ(Ids(64), (std::vector<DWORD>{1001, 1002, 1003}));
  EXPECT_EQ(cat64.WSCDeinstallProvider(&g, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
  ASSERT_EQ(cat64.WSCInstallProvider64_32(&g, u"C:\\a.dll", two, 1, &error), 0);
  EXPECT_EQ(Ids(64).back(), 1006u);
  EXPECT_EQ(Ids(32).back(), 1004u);
  EXPECT_EQ(cat64.WSCDeinstallProvider32(&g, &error), 0);
  EXPECT_EQ(Ids(32).size(), 3u);
  EXPECT_EQ(Ids(64).size(), 4u);
}

TEST_F(CatalogSimTest, OrderRewriteMustBeAPermutation) {
  const std::vector<std::vector<DWORD>> refused = {
      {1001, 1002}, {1001, 1002, 1002}, {1001, 1002, 1003, 1004}, {1001, 1002, 9999}};
  for (auto ids : refused) {
    EXPECT_EQ(cat64.WSCWriteProviderOrder(ids.data(), static_cast<DWORD>(ids.size())), WSAEINVAL);
    EXPECT_EQ(Ids(64), (std::vector<DWORD>{1001, 1002, 1003}));
  }
  std::vector<DWORD> order{1003, 1001, 1002};
  EXPECT_EQ(cat64.WSCWriteProviderOrder32(order.data(), 3), 0);
  EXPECT_EQ(Ids(32), order);
  EXPECT_EQ(Ids(64), (std::vector<DWORD>{1001, 1002, 1003}));
}

TEST_F(CatalogSimTest, UpdateRewritesTheEntriesOfTheGuidInPlace) {
  GUID g = Guid("{11111111-2222-3333-4444-555555555555}");
  WSAPROTOCOL_INFOW chain = Entry(u"L over TCP", 3, AF_INET, 1, 6);
  int error = 0;
  ASSERT_EQ(cat32.WSCInstallProvider(&g, u"C:\\l.dll", &chain, 1, &error), 0);
  FARPROC update32 = Bind(sys64, "WSCUpdateProvider32");
  ASSERT_NE(update32, nullptr);
  WSAPROTOCOL_INFOW changed = cats.Entries(32).back();
  changed.ProtocolChain.ChainLen = 2;
  changed.ProviderId = GUID{};  // the service keeps the entry's GUID
  EXPECT_EQ(cat64.InvokeWSCUpdateProvider(update32, &g, u"C:\\new.dll", &changed, 1, &error), 0);
  EXPECT_EQ(cats.Entries(32).back().ProtocolChain.ChainLen, 2);
  EXPECT_EQ(cats.Entries(32).back().dwCatalogEntryId, 1004u);
  EXPECT_TRUE(SameGuid(cats.Entries(32).back().ProviderId, g));
  EXPECT_EQ(cats.Paths(32).at(GuidText(g)), u"C:\\new.dll");
  // An entry that names no entry of the GUID refuses the whole call.
  changed.dwCatalogEntryId = 1001;
  changed.ProtocolChain.ChainLen = 5;
  EXPECT_EQ(cat64.InvokeWSCUpdateProvider(update32, &g, u"C:\\x.dll", &changed, 1, &error),
            SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
  EXPECT_EQ(cats.Entries(32).back().ProtocolChain.ChainLen, 2);
  EXPECT_EQ(cats.Entries(32)[0].ProtocolChain.ChainLen, 1);
}

TEST_F(CatalogSimTest, ProviderPathPerGuidOfTheNativeCatalog) {
  GUID msafd = Guid("{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}");
  char16_t path[MAX_PATH];
  int length = MAX_PATH - 1;
  int error = 0;
  EXPECT_EQ(cat64.WSCGetProviderPath(&msafd, path, &length, &error), 0);
  EXPECT_EQ(std::u16string(path), u"mswsock.dll");
  length = 5;
  EXPECT_EQ(cat64.WSCGetProviderPath(&msafd, path, &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEFAULT);
  EXPECT_EQ(length, 12);
  GUID unknown = Guid("{00000000-0000-0000-0000-000000000001}");
  length = MAX_PATH - 1;
  EXPECT_EQ(cat64.WSCGetProviderPath(&unknown, path, &length, &error), SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
}

TEST_F(CatalogSimTest, OneCallInstallBuildsHiddenEntryAndChainsInBothCatalogs) {
  FARPROC install = Bind(sys64, "WSCInstallProviderAndChains64_32");
  ASSERT_NE(install, nullptr);
  GUID g = Guid("{5A21F160-DF30-11BF-8927-00AA00539F1C}");
  std::vector<WSAPROTOCOL_INFOW> bases(cats.Entries(64).begin(), cats.Entries(64).begin() + 2);
  int error = 0;
  ASSERT_EQ(cat64.InvokeWSCInstallProviderAndChains64_32(install, &g, u"C:\\l64.dll", nullptr,
                                                         u"My LSP", XP1_IFS_HANDLES, bases.data(),
                                                         2, &error),
            0);
  for (int bits : {32, 64}) {
    const auto& v = cats.Entries(bits);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(Name(v[0]), u"My LSP over [TCP/IP]");
    EXPECT_EQ(Name(v[1]), u"My LSP over [UDP/IP]");
    const WSAPROTOCOL_INFOW& hidden = v.back();
    EXPECT_EQ(Name(hidden), u"My LSP");
    EXPECT_EQ(hidden.ProtocolChain.ChainLen, 0);
    EXPECT_NE(hidden.dwProviderFlags & PFL_HIDDEN, 0u);
    EXPECT_TRUE(SameGuid(hidden.ProviderId, g));
    EXPECT_EQ(v[0].ProtocolChain.ChainLen, 2);
    EXPECT_EQ(v[0].ProtocolChain.ChainEntries[0], hidden.dwCatalogEntryId);
    EXPECT_EQ(v[0].ProtocolChain.ChainEntries[1], 1001u);
    EXPECT_NE(v[0].dwServiceFlags1 & XP1_IFS_HANDLES, 0u);
    EXPECT_EQ(cats.Paths(bits).at(GuidText(g)), u"C:\\l64.dll");
  }
  // Refused as a whole when a base entry is not a base provider of the catalog.
  WSAPROTOCOL_INFOW chain = cats.Entries(64)[0];
  GUID other = Guid("{5A21F160-DF30-11BF-8927-00AA00539F1D}");
  EXPECT_EQ(cat64.InvokeWSCInstallProviderAndChains64_32(install, &other, u"C:\\x.dll", nullptr,
                                                         u"X", 0, &chain, 1, &error),
            SOCKET_ERROR);
  EXPECT_EQ(error, WSAEINVAL);
  EXPECT_EQ(cats.Entries(64).size(), 6u);
}

TEST_F(CatalogSimTest, ExportsFollowTheVersionUnlessGiven) {
  struct Case {
    int bits;
    DWORD major;
    const char* name;
    bool present;
  };
  const Case cases[] = {
      {64, 10, "WSCInstallProviderAndChains64_32", true},
      {64, 5, "WSCInstallProviderAndChains64_32", false},
      {64, 5, "WSCUpdateProvider32", true},
      {32, 10, "WSCInstallProviderAndChains", true},
      {32, 10, "WSCUpdateProvider32", false},
      {32, 10, "WSCEnumProtocols32", false},
      {32, 5, "WSCUpdateProvider", true},
      {64, 10, "NoSuchFunction", false},
  };
  for (const Case& c : cases) {
    core.info.major = c.major;
    FARPROC f = Bind(*cats.PlatformFor(c.bits).system, c.name);
    EXPECT_EQ(f != nullptr, c.present) << c.bits << " " << c.major << " " << c.name;
    if (!c.present) {
      EXPECT_EQ(core.LastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
  }
  cats.SetExports(64, {"WSCEnumProtocols32"});
  EXPECT_EQ(Bind(sys64, "WSCUpdateProvider"), nullptr);
  EXPECT_NE(Bind(sys64, "WSCEnumProtocols32"), nullptr);
  EXPECT_TRUE(core.OpenHandles().empty());
}

TEST_F(CatalogSimTest, HeapAndProfileOfTheHelperProcess) {
  HANDLE heap = sys64.HeapCreate(0, 128000, 0);
  ASSERT_NE(heap, nullptr);
  auto* block = static_cast<unsigned char*>(sys64.HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[63], 0);
  sys64.HeapAlloc(heap, HEAP_ZERO_MEMORY, 10);
  EXPECT_EQ(cats.LiveHeapBlocks(), 2u);
  int local = 0;
  EXPECT_FALSE(sys64.HeapFree(heap, 0, &local));
  EXPECT_TRUE(sys64.HeapFree(heap, 0, block));
  EXPECT_TRUE(sys64.HeapDestroy(heap));
  EXPECT_EQ(cats.LiveHeapBlocks(), 0u);
  EXPECT_EQ(cats.LiveHeaps(), 0u);

  files.AddFile(u"C:\\d\\debug.ini", "; comment\r\n[other]\r\nlevel=9\r\n[ DEBUG ]\r\nLEVEL = 0x10 \r\n");
  EXPECT_EQ(sys64.GetPrivateProfileIntA("debug", "level", 2, "C:\\d\\debug.ini"), 16u);
  EXPECT_EQ(sys64.GetPrivateProfileIntA("debug", "other", 2, "C:\\d\\debug.ini"), 2u);
  EXPECT_EQ(sys64.GetPrivateProfileIntA("debug", "level", 2, "C:\\missing.ini"), 2u);
  files.AddFile(u"C:\\d\\debug.ini", "[debug]\nlevel=-3\n");
  EXPECT_EQ(static_cast<int>(sys64.GetPrivateProfileIntA("debug", "level", 2, "C:\\d\\debug.ini")), -3);
}

const char* kImage = R"({
  "catalog32": {
    "entries": [
      {"dwCatalogEntryId": 1001, "szProtocol": "MSAFD Tcpip [TCP/IP]",
       "ProviderId": "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}", "ChainLen": 1,
       "ChainEntries": [1001], "dwServiceFlags1": 131174, "dwProviderFlags": 8, "iVersion": 2,
       "iAddressFamily": 2, "iMaxSockAddr": 16, "iMinSockAddr": 16, "iSocketType": 1,
       "iProtocol": 6},
      {"dwCatalogEntryId": 1010, "szProtocol": "Zel Tovrin Control LSP",
       "ProviderId": "{5A21F160-DF30-11BF-8927-00AA00539F1C}", "ChainLen": 0,
       "dwProviderFlags": 4},
      {"dwCatalogEntryId": 1011, "szProtocol": "Zel Tovrin Control LSP over [MSAFD Tcpip [TCP/IP]]",
       "ProviderId": "{A0000001-5A1E-4000-8000-5A454C53494D}", "ChainLen": 2,
       "ChainEntries": [1010, 1001], "iSocketType": 1, "iProtocol": 6, "iNetworkByteOrder": -1}
    ],
    "paths": {"{5A21F160-DF30-11BF-8927-00AA00539F1C}": "C:\\zel\\lsp.dll",
              "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}": "%SystemRoot%\\system32\\mswsock.dll"},
    "nextId": 1020
  },
  "catalog64": {"entries": [{"dwCatalogEntryId": 7, "szProtocol": "Ünïcode ✓", "ProviderId": "{00000000-0000-0000-0000-000000000000}", "ChainLen": -4}]},
  "exports32": ["WSCEnumProtocols", "WSCUpdateProvider"],
  "modulePath": "C:\\Tools\\ZelC64Hlpr.exe",
  "threadId": 99,
  "uuidCounter": 5
})";

TEST_F(CatalogSimTest, ImageLoadsAndSavesTheSameDocument) {
  nlohmann::json image = nlohmann::json::parse(kImage);
  cats.LoadImage(image, "m.json");
  EXPECT_EQ(cats.SaveImage(), image);
  EXPECT_EQ(cats.NextId(32), 1020u);
  EXPECT_EQ(cats.NextId(64), 1001u);
  EXPECT_EQ(cats.Entries(64)[0].ProtocolChain.ChainLen, -4);
  EXPECT_EQ(Name(cats.Entries(64)[0]), u"\u00DCn\u00EFcode \u2713");
  EXPECT_FALSE(cats.IsExported(32, "WSCInstallProviderAndChains"));
  // An empty section is an empty machine, saved as an empty section.
  cats.LoadImage(nlohmann::json::object(), "m.json");
  EXPECT_EQ(cats.SaveImage(), nlohmann::json::object());
}

TEST_F(CatalogSimTest, BadImagesAreRefusedWithThePlace) {
  struct Case {
    const char* section;
    const char* message;
  };
  const Case cases[] = {
      {R"([])", "m.json: catalogs: must be an object"},
      {R"({"catalog16": {}})", "m.json: catalogs/catalog16: unknown field"},
      {R"({"catalog32": {"entries": {}}})", "catalogs/catalog32/entries: must be an array"},
      {R"({"catalog32": {"entries": [{"szProtocol": "x", "ChainLen": 1}]}})",
       "catalogs/catalog32/entries/0: dwCatalogEntryId is missing"},
      {R"({"catalog32": {"entries": [{"dwCatalogEntryId": 1}]}})", "entries/0: ChainLen is missing"},
      {R"({"catalog32": {"entries": [{"dwCatalogEntryId": -1, "ChainLen": 1}]}})",
       "entries/0/dwCatalogEntryId: must be between 0 and 4294967295"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1, "ChainLen": 1, "ProviderId": "{1234}"}]}})",
       "catalogs/catalog64/entries/0/ProviderId: must be a GUID"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1, "ChainLen": 1, "ChainEntries": [1,2,3,4,5,6,7,8]}]}})",
       "entries/0/ChainEntries: must be an array of at most 7 catalog IDs"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1, "ChainLen": 1, "iProtocol": "6"}]}})",
       "entries/0/iProtocol: must be an integer"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1, "ChainLen": 3000000000}]}})",
       "entries/0/ChainLen: must be between -2147483648 and 2147483647"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1, "ChainLen": 1, "colour": 1}]}})",
       "entries/0/colour: unknown field"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 5, "ChainLen": 1}, {"dwCatalogEntryId": 5, "ChainLen": 1}]}})",
       "entries/1/dwCatalogEntryId: the catalog already has an entry with ID 5"},
      {R"({"catalog64": {"entries": [{"dwCatalogEntryId": 1030, "ChainLen": 1}], "nextId": 1030}})",
       "catalogs/catalog64/nextId: must be above every catalog ID of the catalog (1030)"},
      {R"({"catalog64": {"paths": {"x": "y"}}})", "catalogs/catalog64/paths/x: not a GUID"},
      {R"({"exports64": "WSCUpdateProvider"})", "catalogs/exports64: must be an array"},
      {R"({"exports64": [1]})", "catalogs/exports64/0: must be a function name"},
      {R"({"threadId": "main"})", "catalogs/threadId: must be an integer"},
  };
  for (const Case& c : cases) {
    try {
      cats.LoadImage(nlohmann::json::parse(c.section), "m.json");
      ADD_FAILURE() << "accepted: " << c.section;
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.section << "\n  gave: " << e.what();
    }
  }
  std::string longName(256, 'x');
  nlohmann::json tooLong = {{"catalog32", {{"entries", {{{"dwCatalogEntryId", 1}, {"ChainLen", 1},
                                                         {"szProtocol", longName}}}}}}};
  EXPECT_THROW(cats.LoadImage(tooLong, "m.json"), ImageError);
}

}  // namespace
}  // namespace sim
