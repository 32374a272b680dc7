// Tests of the registry access layer: Registry, ListSubkeys and ReadStringValue.
#include "ZelCleanUp/registry/registry.h"

#include <stdexcept>

#include "ZelCleanUp/registry/registry_test_fixture.h"

namespace {

using regtest::CaptureStdout;

class RegistryTest : public regtest::RegistryFixture {
 protected:
  const std::u16string kKey = u"Software\\Values";

  // GetValue's text, or the error's message in angle brackets.
  std::u16string GetValueText(const std::u16string& path, const std::u16string& name) {
    Registry r;
    r.Open(HKLM, path);
    try {
      return r.GetValue(name);
    } catch (const std::runtime_error& e) {
      return u"<" + sim::AnsiToWide(e.what()) + u">";
    }
  }
};

TEST_F(RegistryTest, ValueReadersKeepTo256BytesAndNeverReadPastTheData) {
  reg.SetString(HKLM, kKey, u"s127", std::u16string(127, u'a'));
  reg.SetString(HKLM, kKey, u"s128", std::u16string(128, u'b'));
  reg.SetValue(HKLM, kKey, u"raw128", REG_BINARY, std::string(256, 'c'));  // 128 units, no zero
  reg.SetDword(HKLM, kKey, u"one", 1);
  reg.SetDword(HKLM, kKey, u"zero", 0);
  reg.SetValue(HKLM, kKey, u"odd", REG_SZ, std::string("A\0B", 3));
  reg.SetValue(HKLM, kKey, u"empty", REG_SZ, std::string());
  reg.SetString(HKLM, kKey, u"", u"default");
  reg.SetValue(HKLM, kKey, u"multi", REG_MULTI_SZ, std::string("x\0\0\0y\0\0\0\0\0", 10));
  struct Case {
    const char16_t* name;
    std::u16string read;      // ReadStringValue
    std::u16string getValue;  // Registry::GetValue
  } cases[] = {
      {u"s127", std::u16string(127, u'a'), std::u16string(127, u'a')},
      {u"s128", u"", u"<Buffer Not big enough.>"},
      {u"raw128", std::u16string(128, u'\u6363'), std::u16string(128, u'\u6363')},
      {u"one", u"\x01", u"\x01"},
      {u"zero", u"", u""},
      {u"odd", u"A", u"A"},
      {u"empty", u"", u""},
      {u"", u"default", u"default"},
      {u"multi", u"x", u"x"},
      {u"missing", u"", u"<No entry found.>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadStringValue(HKLM, kKey, c.name), c.read) << sim::WideToAnsi(c.name);
    EXPECT_EQ(GetValueText(kKey, c.name), c.getValue) << sim::WideToAnsi(c.name);
  }
  // Every query offers exactly 256 bytes.
  for (const std::string& args : Args("RegQueryValueExW")) {
    EXPECT_NE(args.find(", buffer, 256"), std::string::npos) << args;
  }
  EXPECT_TRUE(core.OpenHandles().empty());
}

TEST_F(RegistryTest, ReadStringValueOpensWithTheLegacyCallAndGivesEmptyForAMissingKey) {
  reg.SetString(HKLM, kKey, u"v", u"text");
  reg.DenyRead(HKLM, u"Software\\Denied");
  reg.SetString(HKLM, u"Software\\Denied", u"v", u"secret");
  EXPECT_EQ(ReadStringValue(HKLM, kKey, u"v"), u"text");
  EXPECT_EQ(ReadStringValue(HKLM, u"Software\\Nothing", u"v"), u"");
  EXPECT_EQ(ReadStringValue(HKLM, u"Software\\Denied", u"v"), u"");
  EXPECT_EQ(Args("RegOpenKeyW").size(), 3u);
  EXPECT_TRUE(Args("RegOpenKeyExW").empty());
}

TEST_F(RegistryTest, ListingsSkipUnreadableSubkeysAndKeepEnumerationOrder) {
  const std::u16string parent = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (const char16_t* name : {u"{B-CODE}", u"Denied", u"a-first", u"Zel"}) {
    reg.CreateKey(HKLM, parent + u"\\" + name + u"\\Child");
  }
  reg.DenyRead(HKLM, parent + u"\\Denied");
  const std::vector<std::u16string> expected = {parent + u"\\{B-CODE}", parent + u"\\a-first",
                                                parent + u"\\Zel"};
  EXPECT_EQ(ListSubkeys(HKLM, parent), expected);
  Registry r;
  r.Open(HKLM, parent);
  EXPECT_EQ(r.SubkeyPaths(), expected);
  // Opened for reading only, never with a view flag; names offered 512 units every time.
  for (const std::string& args : Args("RegOpenKeyExW")) {
    EXPECT_EQ(args.substr(args.size() - 12), ", 0, 0x20019") << args;
  }
  for (const std::string& args : Args("RegEnumKeyExW")) {
    EXPECT_EQ(args.substr(args.size() - 5), ", 512") << args;
  }
}

TEST_F(RegistryTest, EmptyAndMissingKeys) {
  reg.CreateKey(HKLM, u"Software\\Empty");
  reg.SetString(HKLM, u"Software\\Empty", u"Value1", u"x");
  EXPECT_TRUE(ListSubkeys(HKLM, u"Software\\Empty").empty());
  EXPECT_TRUE(ListSubkeys(HKLM, u"Software\\Missing").empty());
  {
    CaptureStdout out;
    Registry r;
    r.Open(HKLM, u"Software\\Empty");
    EXPECT_TRUE(r.SubkeyPaths().empty());
    EXPECT_EQ(r.ValueNames(), std::vector<std::u16string>{u"Value1"});
    EXPECT_EQ(out.Text(), "");
  }
  CaptureStdout out;
  Registry r;
  r.Open(HKLM, u"Software\\Missing");
  EXPECT_EQ(out.Text(), "Cannot open the registry key!\n");
  EXPECT_TRUE(r.SubkeyPaths().empty());
  EXPECT_THROW(
      {
        try {
          r.GetValue(u"x");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "No entry found.");
          throw;
        }
      },
      std::runtime_error);
  // The message goes to standard output only, never to the log.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(RegistryTest, OpenOnAnOpenObjectChangesNothing) {
  reg.CreateKey(HKLM, u"Software\\First\\A");
  reg.CreateKey(HKLM, u"Software\\Second\\B");
  Registry r;
  r.Open(HKLM, u"Software\\First");
  r.Open(HKLM, u"Software\\Second");
  EXPECT_EQ(r.SubkeyPaths(), std::vector<std::u16string>{u"Software\\First\\A"});
  EXPECT_EQ(Args("RegOpenKeyExW").size(), 2u);  // the key and its one subkey
}

TEST_F(RegistryTest, EnumerationFailuresSkipOneIndexOrEndTheWalkForAGoneKey) {
  for (const char16_t* name : {u"One", u"Two", u"Three"}) reg.CreateKey(HKLM, std::u16string(u"Software\\K\\") + name);
  struct Case {
    long code;
    std::vector<std::u16string> listed;
  } cases[] = {
      {ERROR_MORE_DATA, {u"Software\\K\\One", u"Software\\K\\Three"}},
      {ERROR_ACCESS_DENIED, {u"Software\\K\\One", u"Software\\K\\Three"}},
      {ERROR_KEY_DELETED, {u"Software\\K\\One"}},
  };
  for (const Case& c : cases) {
    core.ClearCalls();
    core.ClearFaults();
    core.ArmFault("RegEnumKeyExW", 2, c.code);
    EXPECT_EQ(ListSubkeys(HKLM, u"Software\\K"), c.listed) << c.code;
    core.ClearCalls();
    core.ArmFault("RegEnumKeyExW", 2, c.code);
    Registry r;
    r.Open(HKLM, u"Software\\K");
    EXPECT_EQ(r.SubkeyPaths(), c.listed) << c.code;
  }
}

TEST_F(RegistryTest, FailedClosesDoNotEscape) {
  reg.CreateKey(HKLM, u"Software\\K\\Sub");
  // A subkey whose close fails during the snapshot stays listed.
  core.ArmFault("RegCloseKey", 1, ERROR_INVALID_HANDLE);
  {
    Registry r;
    r.Open(HKLM, u"Software\\K");
    EXPECT_EQ(r.SubkeyPaths(), std::vector<std::u16string>{u"Software\\K\\Sub"});
    // The destructor's own close fails too and is ignored.
    core.ArmFault("RegCloseKey", 2, ERROR_INVALID_HANDLE);
  }
  SUCCEED();
}

TEST_F(RegistryTest, ListedPathsAreBuiltThroughTheAnsiCodePage) {
  reg.CreateKey(HKLM, u"Software\\P\\Caf\u00e9");
  reg.CreateKey(HKLM, u"Software\\P\\\u0416");
  EXPECT_EQ(ListSubkeys(HKLM, u"Software\\P"),
            (std::vector<std::u16string>{u"Software\\P\\Caf\u00e9", u"Software\\P\\?"}));
}

}  // namespace
