// Tests of the collection of Windows Installer records.
#include "ZelCleanUp/registry/installer_products.h"

#include "ZelCleanUp/registry/registry_test_fixture.h"

namespace {

class InstallerProductsTest : public regtest::RegistryFixture {
 protected:
  void Record(const std::u16string& code, const std::u16string& name) {
    reg.SetString(HKCR, u"Installer\\Products\\" + code, u"ProductName", name);
  }
  CleanupContext context;
};

TEST_F(InstallerProductsTest, RecordsAreCollectedInNameOrderThenEnumerationOrder) {
  core.info.is64Bit = true;
  Record(u"A1", u"Zel Tovrin");
  Record(u"B2", u"Zel Tovrin v8");
  Record(u"C3", u"Zel Tovrin v8 ");
  Record(u"D4", u"zel tovrin v8");
  Record(u"E5", u"Zel Tovrin Control v6");
  Record(u"F6", u"Zel Tovrin v8");
  Record(u"G7", u"Zel Tovrin v8" + std::u16string(115, u' '));
  Record(u"H8", u"Unrelated");
  reg.SetString(HKCR, u"Installer\\Products\\I9", u"ProductName", u"Zel Tovrin v7");
  reg.DenyRead(HKCR, u"Installer\\Products\\I9");
  CollectInstallerProducts(context);
  EXPECT_EQ(context.installerProducts,
            (std::vector<std::u16string>{u"Installer\\Products\\E5", u"Installer\\Products\\B2",
                                         u"Installer\\Products\\F6", u"Installer\\Products\\A1"}));
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(InstallerProductsTest, NoRecordsLeaveTheListEmpty) {
  CollectInstallerProducts(context);
  EXPECT_TRUE(context.installerProducts.empty());
  reg.CreateKey(HKCR, u"Installer\\Products");
  CollectInstallerProducts(context);
  EXPECT_TRUE(context.installerProducts.empty());
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
