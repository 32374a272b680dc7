// Writes a user's registry hive file, as Windows keeps one in each profile folder
// (ntuser.dat), holding the keys named on the command line:
//
//   hivewriter.exe <hive file> <key path> [<key path>...]
//
// Each key path is relative to the hive's root; each key gets a string value "Owner" holding
// its own path, so the key is not empty. The keys are built under a scratch key of
// HKEY_LOCAL_MACHINE, saved with RegSaveKeyW (which needs SeBackupPrivilege) and the scratch
// key is deleted again. An existing hive file is replaced.
#include <windows.h>

#include <cstdio>
#include <string>

#include "privilege.h"

namespace {

const wchar_t kScratch[] = L"ZelPlantHiveScratch";

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: hivewriter <hive file> <key path>...\n");
    return 2;
  }
  if (!EnablePrivilege(L"SeBackupPrivilege") || !EnablePrivilege(L"SeRestorePrivilege")) {
    std::fwprintf(stderr, L"cannot enable the backup and restore privileges: %lu\n", GetLastError());
    return 1;
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
  int rc = 0;
  for (int i = 2; i < argc && rc == 0; ++i) {
    std::wstring path = std::wstring(kScratch) + L"\\" + argv[i];
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS) {
      std::fwprintf(stderr, L"cannot create %ls: %ld\n", path.c_str(), (long)s);
      rc = 1;
      break;
    }
    std::wstring owner = argv[i];
    RegSetValueExW(key, L"Owner", 0, REG_SZ, reinterpret_cast<const BYTE*>(owner.c_str()),
                   (DWORD)((owner.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (rc == 0) {
    DeleteFileW(argv[1]);
    HKEY root = nullptr;
    LSTATUS s = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kScratch, 0, KEY_READ, &root);
    if (s == ERROR_SUCCESS) {
      s = RegSaveKeyW(root, argv[1], nullptr);
      RegCloseKey(root);
    }
    if (s != ERROR_SUCCESS) {
      std::fwprintf(stderr, L"cannot save %ls: %ld\n", argv[1], (long)s);
      rc = 1;
    }
  }
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScratch);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kScratch);
  return rc;
}
