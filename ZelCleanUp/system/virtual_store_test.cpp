// Tests of the VirtualStore step: every profile, every suffix, what is printed and what is
// logged.
#include "ZelCleanUp/system/virtual_store.h"

#include <gtest/gtest.h>

#include "ZelCleanUp/system/test_rig.h"

namespace {

using testrig::Rig;
using testrig::StandardOutputOf;

const std::u16string kProfileList = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

void AddProfile(Rig& rig, const char16_t* sid, const std::u16string& folder) {
  rig.registry.SetString(HKEY_LOCAL_MACHINE, kProfileList + u"\\" + sid, u"ProfileImagePath", folder);
}

TEST(DeleteVirtualStoreFolders, OnlyTheFolderThatExistsIsPrintedDeletedAndLogged) {
  Rig rig;
  AddProfile(rig, u"S-1-5-18", u"%systemroot%\\system32\\config\\systemprofile");
  AddProfile(rig, u"S-1-5-21-1", u"C:\\Users\\alice");
  AddProfile(rig, u"S-1-5-21-2", u"C:\\Users\\bob");
  rig.files.AddFolder(u"C:\\Users\\alice\\AppData\\Local\\VirtualStore");
  rig.files.AddFile(u"C:\\Users\\bob\\AppData\\Local\\ZelTovrin\\cache.bin", "x");
  std::string out = StandardOutputOf([] { DeleteVirtualStoreFolders(); });
  EXPECT_EQ(out, "DIRS  : C:\\Users\\bob\\AppData\\Local\\ZelTovrin\n");
  EXPECT_EQ(rig.log.texts,
            (std::vector<std::string>{"Deleting VirtualStore folders.\n",
                                      "Deleted : C:\\Users\\bob\\AppData\\Local\\ZelTovrin"}));
  EXPECT_FALSE(rig.files.Exists(u"C:\\Users\\bob\\AppData\\Local\\ZelTovrin"));
  EXPECT_TRUE(rig.files.Exists(u"C:\\Users\\alice\\AppData\\Local\\VirtualStore"));
}

TEST(DeleteVirtualStoreFolders, EverySuffixIsTriedOnItsOwnProfileByProfile) {
  Rig rig;
  AddProfile(rig, u"S-1-5-21-1", u"C:\\Users\\alice");
  AddProfile(rig, u"S-1-5-21-2", u"C:\\Users\\bob\\");  // ends with a backslash
  for (const std::u16string& suffix : virtualStoreSuffixes) {
    rig.files.AddFile(u"C:\\Users\\alice" + suffix + u"\\f", "x", FILE_ATTRIBUTE_READONLY);
  }
  rig.files.AddFolder(u"C:\\Users\\bob\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin7");
  std::string out = StandardOutputOf([] { DeleteVirtualStoreFolders(); });
  std::string expectedOut;
  std::vector<std::string> expectedLog{"Deleting VirtualStore folders.\n"};
  for (const std::u16string& suffix : virtualStoreSuffixes) {
    std::string path = sim::WideToAnsi(u"C:\\Users\\alice" + suffix);
    expectedOut += "DIRS  : " + path + "\n";
    expectedLog.push_back("Deleted : " + path);
  }
  const std::string bob =
      "C:\\Users\\bob\\\\AppData\\Local\\VirtualStore\\Program Files (x86)\\ZelTovrin7";
  expectedOut += "DIRS  : " + bob + "\n";
  expectedLog.push_back("Deleted : " + bob);
  EXPECT_EQ(out, expectedOut);
  EXPECT_EQ(rig.log.texts, expectedLog);
  EXPECT_EQ(rig.files.List(u"C:\\Users\\alice\\AppData\\Local").size(), 4u);  // the parents stay
  // The profile text and the suffix are joined as they are.
  std::string firstBob;
  for (const auto& a : rig.CallsTo("GetFileAttributesW")) {
    if (firstBob.empty() && a.find("bob") != std::string::npos) firstBob = a;
  }
  EXPECT_EQ(firstBob,
            "\"C:\\Users\\bob\\\\AppData\\Local\\VirtualStore\\Program Files\\ZelTovrin\"");
}

TEST(DeleteVirtualStoreFolders, AFolderThatCannotBeDeletedIsOnlyPrinted) {
  Rig rig;
  AddProfile(rig, u"S-1-5-21-1", u"C:\\Users\\alice");
  const std::u16string path = u"C:\\Users\\alice\\AppData\\Local\\ZelTovrin";
  rig.files.AddFile(path + u"\\open.db", "x");
  rig.files.SetInUse(path + u"\\open.db", true);
  std::string out = StandardOutputOf([] { DeleteVirtualStoreFolders(); });
  EXPECT_EQ(out, "DIRS  : C:\\Users\\alice\\AppData\\Local\\ZelTovrin\n");
  EXPECT_EQ(rig.log.texts, (std::vector<std::string>{"Deleting VirtualStore folders.\n"}));
}

TEST(DeleteVirtualStoreFolders, ALinkInAProfileFolderIsRemovedWithoutTouchingItsTarget) {
  Rig rig;
  AddProfile(rig, u"S-1-5-21-2", u"C:\\Users\\bob");
  rig.files.AddFile(u"C:\\Users\\alice\\Documents\\secret.txt", "alice's");
  rig.files.AddLink(u"C:\\Users\\bob\\AppData\\Local\\ZelTovrin", sim::SimFiles::Link::Junction,
                    u"C:\\Users\\alice\\Documents");
  rig.files.AddLink(
      u"C:\\Users\\bob\\AppData\\Local\\VirtualStore\\ProgramData\\ZelTovrin\\escape",
      sim::SimFiles::Link::SymbolicLink, u"C:\\Users\\alice");
  StandardOutputOf([] { DeleteVirtualStoreFolders(); });
  EXPECT_FALSE(rig.files.Exists(u"C:\\Users\\bob\\AppData\\Local\\ZelTovrin"));
  EXPECT_FALSE(rig.files.Exists(u"C:\\Users\\bob\\AppData\\Local\\VirtualStore\\ProgramData\\ZelTovrin"));
  EXPECT_EQ(rig.files.Content(u"C:\\Users\\alice\\Documents\\secret.txt"), "alice's");
}

}  // namespace
