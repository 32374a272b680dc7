// Tests of the proxy switches and of the option lists handed to WinINet.
#include "ZelCleanUp/proxy/proxy_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ZelCleanUp/system/test_rig.h"

namespace {

using testrig::Rig;
using testrig::StandardOutputOf;
using Option = sim::SimInternet::Option;

Option Text(DWORD code, const std::u16string& text) { return Option{code, true, 0, text}; }
Option Flags(DWORD value) { return Option{INTERNET_PER_CONN_FLAGS, false, value, u""}; }
Option Server(const std::u16string& s) { return Text(INTERNET_PER_CONN_PROXY_SERVER, s); }
Option Bypass(const std::u16string& s) { return Text(INTERNET_PER_CONN_PROXY_BYPASS, s); }
Option Script(const std::u16string& s) { return Text(INTERNET_PER_CONN_AUTOCONFIG_URL, s); }

const std::vector<Option> kDirect = {Bypass(u""), Server(u""), Flags(PROXY_TYPE_DIRECT)};

// Parses the arguments (after the program name) into a fresh object and applies it.
void ParseAndApply(std::vector<std::string> args) {
  args.insert(args.begin(), "ZelCleanUp.exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProxySettings settings;
  ParseProxyOptions(static_cast<int>(args.size()), argv.data(), settings);
  settings.Apply();
}

std::string Show(const std::vector<Option>& options) {
  std::string s;
  for (const auto& o : options) {
    s += "[" + std::to_string(o.code) + " " +
         (o.isText ? "\"" + sim::WideToAnsi(o.text) + "\"" : std::to_string(o.number)) + "]";
  }
  return s;
}

TEST(ProxySettings, OptionListsForEachShapeOfSwitches) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Option> sent;
  };
  const Case cases[] = {
      {{}, kDirect},
      {{"/auto"}, {Flags(PROXY_TYPE_AUTO_DETECT)}},
      {{"/s", "http://cfg/proxy.pac"},
       {Script(u"http://cfg/proxy.pac"), Flags(PROXY_TYPE_AUTO_PROXY_URL)}},
      {{"/g", "proxy:8080"}, {Server(u"proxy:8080"), Flags(PROXY_TYPE_PROXY)}},
      {{"/g", "proxy:8080", "/bypass", "local"},
       {Server(u"proxy:8080"), Bypass(u"<local>;"), Flags(PROXY_TYPE_PROXY)}},
      {{"/http", "A:1", "/s", "u", "/auto"}, {Script(u"u"), Server(u"http=A:1;"), Flags(0xE)}},
      {{"/bypass", "local"}, kDirect},
      {{"/exceptionlist", "*.corp"}, kDirect},
      // "/g" wins over every per-protocol switch.
      {{"/http", "A", "/g", "G:1"}, {Server(u"G:1"), Flags(PROXY_TYPE_PROXY)}},
      // The fixed switch order, not the command line's, decides the text.
      {{"/socket", "S", "/ftp", "F", "/https", "H", "/http", "A"},
       {Server(u"http=A;https=H;ftp=F;socket=S;"), Flags(PROXY_TYPE_PROXY)}},
      // Case-sensitive value and switches; the first occurrence counts.
      {{"/g", "P", "/bypass", "Local"}, {Server(u"P"), Flags(PROXY_TYPE_PROXY)}},
      {{"/G", "P", "/HTTP", "A"}, kDirect},
      {{"/g", "first", "/g", "second"}, {Server(u"first"), Flags(PROXY_TYPE_PROXY)}},
      // A switch at the end has no value; a value is taken whatever it looks like.
      {{"/http"}, kDirect},
      {{"/g", "/auto"}, {Server(u"/auto"), Flags(PROXY_TYPE_PROXY | PROXY_TYPE_AUTO_DETECT)}},
      // Bypass entries end with ";", given or not.
      {{"/g", "P", "/bypass", "local", "/exceptionlist", "*.corp;10.*"},
       {Server(u"P"), Bypass(u"<local>;*.corp;10.*;"), Flags(PROXY_TYPE_PROXY)}},
      {{"/g", "P", "/exceptionlist", "*.corp;"},
       {Server(u"P"), Bypass(u"*.corp;"), Flags(PROXY_TYPE_PROXY)}},
      // Values are ANSI text.
      {{"/g", "caf\xe9:80"}, {Server(u"caf\u00e9:80"), Flags(PROXY_TYPE_PROXY)}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Rig rig;
    std::string out = StandardOutputOf([&] { ParseAndApply(c.args); });
    EXPECT_EQ(out, "");
    const auto& calls = rig.internet.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].option, static_cast<DWORD>(INTERNET_OPTION_PER_CONNECTION_OPTION));
    EXPECT_TRUE(calls[0].handleNull);
    EXPECT_TRUE(calls[0].connectionNull);
    EXPECT_EQ(calls[0].listSize, sizeof(INTERNET_PER_CONN_OPTION_LISTW));
    EXPECT_EQ(calls[0].length, sizeof(INTERNET_PER_CONN_OPTION_LISTW));
    EXPECT_EQ(Show(calls[0].options), Show(c.sent));
    const DWORD notifications[] = {INTERNET_OPTION_PROXY_SETTINGS_CHANGED,
                                   INTERNET_OPTION_SETTINGS_CHANGED, INTERNET_OPTION_REFRESH};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(calls[i + 1].option, notifications[i]);
      EXPECT_TRUE(calls[i + 1].handleNull && calls[i + 1].bufferNull);
      EXPECT_EQ(calls[i + 1].length, 0u);
    }
  }
}

TEST(ProxySettings, TheDirectResetLeavesTheConnectionWithoutAnyProxy) {
  Rig rig;
  rig.internet.Settings().flags = PROXY_TYPE_PROXY;
  rig.internet.Settings().proxyServer = u"old:3128";
  rig.internet.Settings().bypass = u"<local>";
  ProxySettings first;
  first.Apply();
  EXPECT_EQ(rig.internet.Settings().flags, static_cast<DWORD>(PROXY_TYPE_DIRECT));
  EXPECT_EQ(rig.internet.Settings().proxyServer, u"");
  EXPECT_EQ(rig.internet.Settings().bypass, u"");
}

TEST(ProxySettings, ARefusedOptionListIsPrintedAndNoNotificationFollows) {
  Rig rig;
  rig.internet.refuse = true;
  std::string out = StandardOutputOf([] { ParseAndApply({"/g", "P"}); });
  EXPECT_EQ(out, "InternetSetOption failed\n");
  EXPECT_EQ(rig.internet.Calls().size(), 1u);
  EXPECT_TRUE(rig.log.texts.empty());
}

TEST(ProxySettings, CommitRaisesWhenTheListIsRefused) {
  Rig rig;
  rig.core.ArmFault("InternetSetOptionW", 1, ERROR_INTERNET_INVALID_OPTION);
  ProxySettings settings;
  try {
    settings.Commit();
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "InternetSetOption failed");
  }
}

TEST(ProxySettings, AnEmptyExceptionListValueStopsTheParse) {
  Rig rig;
  std::vector<std::string> args = {"ZelCleanUp.exe", "/g", "P", "/exceptionlist", "", "/http", "A"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ProxySettings settings;
  EXPECT_THROW(ParseProxyOptions(static_cast<int>(argv.size()), argv.data(), settings),
               std::runtime_error);
  EXPECT_TRUE(settings.bypassListSet);
  EXPECT_EQ(settings.bypassList, u"");
  EXPECT_EQ(settings.proxyServer, u"P");  // read before the bad value
  EXPECT_FALSE(settings.protocolProxy);   // never read
  EXPECT_TRUE(rig.internet.Calls().empty());
}

TEST(ProxySettings, BypassEntriesAreJoinedWithSemicolons) {
  Rig rig;
  ProxySettings settings;
  settings.bypassList = u"a";  // a list that does not end with ";" yet
  settings.AddBypassEntry(u"b");
  settings.AddBypassEntry(u"c;");
  EXPECT_EQ(settings.bypassList, u"a;b;c;");
  EXPECT_THROW(settings.AddBypassEntry(u""), std::runtime_error);
}

}  // namespace
