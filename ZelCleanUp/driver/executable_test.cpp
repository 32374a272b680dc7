// Tests of the embedded programs: which resource is written where, the command lines, the
// log, every failure of the run, and that no planted file is ever run.
#include "ZelCleanUp/driver/executable.h"

#include <gtest/gtest.h>

#include "ZelCleanUp/system/test_rig.h"

namespace {

using testrig::Rig;
using testrig::StandardOutputOf;

const std::u16string kHelperPath = u"C:\\ProgramData\\zelchelper.exe";
const std::u16string kMirrorPath = u"C:\\ProgramData\\zelcmirror.exe";

struct ExeRig : Rig {
  // What was on disk at each program's path when the command interpreter ran it.
  std::vector<std::string> seen;
  std::vector<bool> otherPresent;
  ExeRig() {
    for (int id = 101; id <= 104; ++id) system.SetResource(id, "MZ resource " + std::to_string(id));
    system.AddCommandHandler([this](const std::string& line) -> std::optional<int> {
      bool helper = line.find("zelchelper.exe") != std::string::npos;
      seen.push_back(files.Content(helper ? kHelperPath : kMirrorPath));
      otherPresent.push_back(files.Exists(helper ? kMirrorPath : kHelperPath));
      return 0;
    });
  }
  void Machine(bool is64, DWORD major, DWORD minor) {
    core.info.is64Bit = is64;
    core.info.major = major;
    core.info.minor = minor;
  }
};

TEST(Executable, ResourceAndCommandLineFollowTheMachine) {
  struct Case {
    const char* name;
    bool is64;
    DWORD major, minor;
    const char* helperResource;
    const char* mirrorResource;
    const char* helperLine;
  };
  const Case cases[] = {
      {"32-bit Windows 10", false, 10, 0, "MZ resource 101", "MZ resource 103",
       "\"C:\\ProgramData\\zelchelper.exe\" -x "},
      {"32-bit Windows XP", false, 5, 1, "MZ resource 101", "MZ resource 103",
       "\"C:\\ProgramData\\zelchelper.exe\" -x "},
      {"64-bit Windows 7", true, 6, 1, "MZ resource 102", "MZ resource 104",
       "\"C:\\ProgramData\\zelchelper.exe\" -x "},
      {"64-bit Windows Server 2003", true, 5, 2, "MZ resource 102", "MZ resource 104",
       "\"C:\\ProgramData\\zelchelper.exe\" -x  -c "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExeRig rig;
    rig.Machine(c.is64, c.major, c.minor);
    MirrorRemover mirror;
    LSP lsp;
    std::string out = StandardOutputOf([&] {
      mirror.Run();
      lsp.Run();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(rig.system.Commands(),
              (std::vector<std::string>{
                  "\"C:\\ProgramData\\zelcmirror.exe\" /SUPPRESSMSGBOXES -u dfmirage",
                  c.helperLine}));
    EXPECT_EQ(rig.seen, (std::vector<std::string>{c.mirrorResource, c.helperResource}));
    EXPECT_EQ(rig.otherPresent, (std::vector<bool>{false, false}));  // never both on disk
    EXPECT_FALSE(rig.files.Exists(kHelperPath));
    EXPECT_FALSE(rig.files.Exists(kMirrorPath));
    EXPECT_EQ(rig.core.OpenHandleCount(), 0u);
    // The LSP command line is not logged; the mirror's is, without a line end.
    EXPECT_EQ(rig.log.texts,
              (std::vector<std::string>{
                  "Executing MirrorRemover....\n",
                  "\"C:\\ProgramData\\zelcmirror.exe\" /SUPPRESSMSGBOXES -u dfmirage",
                  "Executing LSPRemover....\n"}));
  }
}

TEST(Executable, TheFileIsCreatedNewWithNoSharingAndTheCommonFolderIsMadeWhenMissing) {
  ExeRig rig;
  rig.files.SetSpecialFolder(CSIDL_COMMON_APPDATA, u"C:\\Data\\Common");
  MirrorRemover mirror;
  mirror.Run();
  EXPECT_EQ(rig.system.Commands(),
            (std::vector<std::string>{
                "\"C:\\Data\\Common\\zelcmirror.exe\" /SUPPRESSMSGBOXES -u dfmirage"}));
  EXPECT_TRUE(rig.files.Exists(u"C:\\Data\\Common"));
  EXPECT_FALSE(rig.files.Exists(u"C:\\Data\\Common\\zelcmirror.exe"));
  auto creates = rig.CallsTo("CreateFileW");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0], "\"C:\\Data\\Common\\zelcmirror.exe\", 0xc0000000, 0x0, 1, 0x80");
  EXPECT_EQ(rig.CallsTo("SHGetSpecialFolderPathW")[0], "0x0, 0x23, 1");
}

// Whatever already carries the program's name in the shared folder is removed first and never
// run; when it cannot be removed, nothing runs at all.
TEST(Executable, APlantedFileIsNeverRun) {
  struct Case {
    const char* name;
    void (*plant)(sim::SimFiles&);
    bool runs;
  };
  const Case cases[] = {
      {"leftover file", [](sim::SimFiles& f) { f.AddFile(kMirrorPath, "planted"); }, true},
      {"read-only file",
       [](sim::SimFiles& f) { f.AddFile(kMirrorPath, "planted", FILE_ATTRIBUTE_READONLY); }, false},
      {"symbolic link to a file",
       [](sim::SimFiles& f) {
         f.AddFile(u"C:\\Users\\mallory\\evil.exe", "planted");
         f.AddLink(kMirrorPath, sim::SimFiles::Link::SymbolicLink, u"C:\\Users\\mallory\\evil.exe",
                   false);
       },
       true},
      {"file in use",
       [](sim::SimFiles& f) {
         f.AddFile(kMirrorPath, "planted");
         f.SetInUse(kMirrorPath, true);
       },
       false},
      {"file whose deletion is denied",
       [](sim::SimFiles& f) {
         f.AddFile(kMirrorPath, "planted");
         f.SetDenyDelete(kMirrorPath, true);
       },
       false},
      {"folder of that name",
       [](sim::SimFiles& f) { f.AddFile(kMirrorPath + u"\\inner.exe", "planted"); }, false},
      {"junction of that name",
       [](sim::SimFiles& f) {
         f.AddFile(u"C:\\Users\\mallory\\dir\\x.exe", "planted");
         f.AddLink(kMirrorPath, sim::SimFiles::Link::Junction, u"C:\\Users\\mallory\\dir");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExeRig rig;
    c.plant(rig.files);
    MirrorRemover mirror;
    std::string out = StandardOutputOf([&] { mirror.Run(); });
    if (c.runs) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(rig.seen, (std::vector<std::string>{"MZ resource 104"}));
      EXPECT_FALSE(rig.files.Exists(kMirrorPath));
    } else {
      EXPECT_EQ(out, "Unable to create the executable.\n");
      EXPECT_TRUE(rig.system.Commands().empty());
      EXPECT_TRUE(rig.files.Exists(kMirrorPath));
    }
    for (const auto& create : rig.CallsTo("CreateFileW")) {
      EXPECT_NE(create.find(", 1, 0x80"), std::string::npos) << "always CREATE_NEW";
    }
    // Nothing that a link pointed at was written or deleted.
    if (rig.files.Exists(u"C:\\Users\\mallory\\evil.exe")) {
      EXPECT_EQ(rig.files.Content(u"C:\\Users\\mallory\\evil.exe"), "planted");
    }
    EXPECT_EQ(rig.core.OpenHandleCount(), 0u);
  }
}

TEST(Executable, EachFailurePrintsItsMessageAndRunsNothingAfterIt) {
  struct Case {
    const char* name;
    std::function<void(ExeRig&)> fault;
    const char* printed;
    bool ran;
    bool fileLeft;
  };
  const Case cases[] = {
      {"no common application data folder",
       [](ExeRig& r) { r.core.ArmFault("SHGetSpecialFolderPathW", 1, ERROR_ACCESS_DENIED); },
       "Unable to create special folder.\n", false, false},
      {"unresolvable common application data folder",
       [](ExeRig& r) { r.files.SetSpecialFolder(CSIDL_COMMON_APPDATA, u""); },
       "Unable to create special folder.\n", false, false},
      {"resource missing", [](ExeRig& r) { r.system.RemoveResource(104); },
       "Unable to find the resource.\n", false, false},
      {"resource cannot be loaded",
       [](ExeRig& r) { r.core.ArmFault("LoadResource", 1, ERROR_RESOURCE_DATA_NOT_FOUND); },
       "Unable to\tload the resource.\n", false, false},
      {"resource cannot be locked",
       [](ExeRig& r) { r.core.ArmFault("LockResource", 1, ERROR_RESOURCE_DATA_NOT_FOUND); },
       "Unable to\tlock the resource.\n", false, false},
      {"file cannot be created",
       [](ExeRig& r) { r.core.ArmFault("CreateFileW", 1, ERROR_ACCESS_DENIED); },
       "Unable to create the executable.\n", false, false},
      {"write fails", [](ExeRig& r) { r.core.ArmFault("WriteFile", 1, ERROR_WRITE_FAULT); },
       "Unable to write the file.\n", false, true},
      {"file cannot be deleted after the run",
       [](ExeRig& r) { r.core.ArmFault("DeleteFileW", 1, ERROR_SHARING_VIOLATION); },
       "Unable to delete the file : C:\\ProgramData\\zelcmirror.exe\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExeRig rig;
    c.fault(rig);
    MirrorRemover mirror;
    std::string out = StandardOutputOf([&] { EXPECT_NO_THROW(mirror.Run()); });
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(rig.system.Commands().size(), c.ran ? 1u : 0u);
    EXPECT_EQ(rig.files.Exists(kMirrorPath), c.fileLeft);
    EXPECT_EQ(rig.core.OpenHandleCount(), 0u);
    // The other program is not affected by this one's failure.
    LSP lsp;
    std::string lspOut = StandardOutputOf([&] { lsp.Run(); });
    if (std::string(c.name).find("common application") == std::string::npos) {
      EXPECT_EQ(lspOut, "");
      EXPECT_EQ(rig.seen.back(), "MZ resource 102");
    }
  }
}

TEST(NeedsLspRemoval, LooksForTheVersionSixEntryUnderBothUninstallKeys) {
  struct Case {
    const char* name;
    const char16_t* key;
    const char16_t* displayName;
    bool expected;
  };
  const Case cases[] = {
      {"none", nullptr, nullptr, false},
      {"first key", u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}",
       u"Zel Tovrin Control v6", true},
      {"second key only", u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}",
       u"Zel Tovrin Control v6", true},
      {"another version", u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}",
       u"Zel Tovrin v8", false},
      {"look-alike name", u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}",
       u"zel tovrin control v6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.core.info.is64Bit = false;
    if (c.key != nullptr) {
      rig.registry.SetString(HKEY_LOCAL_MACHINE, c.key, u"DisplayName", c.displayName);
    }
    EXPECT_EQ(NeedsLspRemoval(), c.expected);
    EXPECT_TRUE(rig.log.texts.empty());
  }
}

}  // namespace
