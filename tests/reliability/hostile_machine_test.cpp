// The cleanup and the helper on hostile machines: registry values of every type and of sizes
// around the 256-byte value buffer, names around the 512-unit name buffer, names outside ASCII
// and outside the Basic Multilingual Plane, profile folders at the value buffer's limit, and a
// product key tree 200 levels deep. Each run must end normally, leave nothing open, remove
// the product and keep everything else (under AddressSanitizer this also proves no buffer is
// read or written past its end).
#include <gtest/gtest.h>

#include "tests/reliability/cleanup_run.h"
#include "tests/reliability/helper_run.h"
#include "tests/reliability/machine_generator.h"

namespace {

// Product traces the generators add besides those of the full machine: the VirtualStore copies
// and per-user folders of the added profiles, and the deep product key.
bool AddedProductTrace(const std::string& line) {
  return (reltest::StartsWith(line, "FILE C:\\Users\\") &&
          (line.find("\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin") != std::string::npos ||
           line.find("\\AppData\\Local\\ZelTovrin") != std::string::npos)) ||
         reltest::StartsWith(line, "HKLM\\Software\\Wow6432Node\\ZelTovrin\\");
}

std::string RunAndCheck(sim::SimMachine& m, const std::vector<std::string>& args = {"/c"}) {
  std::set<std::string> before = reltest::Flatten(m.Save());
  reltest::CleanupOutcome run = reltest::RunCleanupProgram(m, args);
  return reltest::CheckCleanupRun(m, run, before, m.Save(), true, std::string(), AddedProductTrace);
}

TEST(HostileMachine, ValuesOfEveryTypeAndSizeInTheUninstallEntries) {
  auto m = reltest::FullMachine();
  reltest::AddHostileUninstallEntries(m->registry());
  std::vector<std::u16string> hostile = m->registry().Subkeys(HKEY_LOCAL_MACHINE, reltest::kUninstall);
  EXPECT_EQ(RunAndCheck(*m), "");
  // Every entry that is not the product's is still there.
  for (const auto& key : hostile) {
    if (key.find(u"ZelTovrin") != std::u16string::npos || key.find(u"{8A1B2C3D-0008") != std::u16string::npos) continue;
    EXPECT_TRUE(m->registry().KeyExists(HKEY_LOCAL_MACHINE, reltest::kUninstall + u"\\" + key))
        << sim::WideToAnsi(key);
  }
  // The product's own entries went as usual.
  EXPECT_FALSE(m->registry().KeyExists(HKEY_LOCAL_MACHINE, reltest::kUninstall + u"\\ZelTovrin6"));
}

TEST(HostileMachine, ProfilesWithHostileFoldersAndValues) {
  auto m = reltest::FullMachine();
  reltest::AddHostileProfiles(*m);
  EXPECT_EQ(RunAndCheck(*m), "");
  // Profiles were cleaned, names outside the code page and the 127-character folder included.
  for (const std::u16string& folder : std::vector<std::u16string>{u"C:\\Users\\J\u00fcrgen", u"C:\\Users\\\u7528\u6237",
                                      u"C:\\Users\\emoji\U0001F600",
                                      u"C:\\Users\\" + std::u16string(127 - 9, u'p')}) {
    EXPECT_FALSE(m->files().Exists(folder + u"\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin"))
        << sim::WideToAnsi(folder);
    EXPECT_TRUE(m->files().Exists(folder + u"\\ntuser.dat"));
  }
}

TEST(HostileMachine, AProductKeyTree200LevelsDeepGoesInOneRun) {
  auto m = reltest::FullMachine();
  reltest::MachineSize size;
  size.keyDepth = 200;
  reltest::AddBulk(*m, size);
  EXPECT_EQ(RunAndCheck(*m), "");
  EXPECT_FALSE(m->registry().KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\ZelTovrin"));
  // The look-alike's deep tree is whole.
  std::u16string deep = u"Software\\ZelTovrinTools\\Deep";
  for (int i = 0; i < 200; ++i) deep += u"\\L" + reltest::Num(static_cast<std::size_t>(i), 3);
  EXPECT_TRUE(m->registry().KeyExists(HKEY_CURRENT_USER, deep));
}

TEST(HostileMachine, HostileLspNamesInTheCatalogs) {
  // LSP entries named with non-ASCII, non-BMP, lone-surrogate and full-length (255) names, and
  // a name that is the product's in another letter case: the helper removes the product's LSP
  // (matched without regard to case) and nothing else.
  for (int bits : {64, 32}) {
    auto m = reltest::FullMachine();
    auto& cats = m->catalogs();
    std::vector<std::u16string> names = reltest::HostileNames();
    names.push_back(std::u16string(WSAPROTOCOL_LEN, u'n'));
    std::size_t n = 0;
    for (const auto& name : names) {
      WSAPROTOCOL_INFOW hidden{};
      hidden.dwProviderFlags = PFL_HIDDEN;
      hidden.ProviderId.Data1 = static_cast<std::uint32_t>(0x66000000u + n++);
      for (std::size_t k = 0; k < name.size() && k < WSAPROTOCOL_LEN; ++k) hidden.szProtocol[k] = name[k];
      cats.AddEntry(bits, hidden, u"C:\\x.dll");
    }
    std::multiset<std::string> before = reltest::CatalogIdentities(m->Save());
    reltest::HelperOutcome run = reltest::RunHelperProgram(*m, bits, {"-x"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(reltest::HelperLeftovers(*m), "");
    std::multiset<std::string> after = reltest::CatalogIdentities(m->Save());
    for (const auto& e : before) {
      // The 64-bit build removes from both catalogs, the 32-bit build from its own.
      bool productHere = e.find("Zel Tovrin Control LSP") != std::string::npos && e.find("catalog32") == 0;
      bool product = bits == 64 ? (e.find("Zel Tovrin Control LSP") != std::string::npos) : productHere;
      if (!product) {
        EXPECT_EQ(after.count(e), before.count(e)) << e;
      }
    }
    EXPECT_EQ(reltest::CatalogStructure(m->Save()), "");
  }
}

}  // namespace
