// Looks at a Wine prefix from inside, for the end-to-end runs:
//
//   inspect.exe services            every Win32 service: "<name> <state>", sorted
//   inspect.exe processes           the image name of every running process, sorted
//   inspect.exe attrs <path>        the file attributes of a path in hex, or "none"
//   inspect.exe hive <file> <key>   mounts a hive file and says whether <key> exists in it
//   inspect.exe keys <key>...       "present <key>" or "absent <key>" for each key, written
//                                   HKLM\... or HKCU\... (64-bit view)
//
// Exit code 0, or 1 when the query itself failed.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "privilege.h"

namespace {

const wchar_t* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return L"stopped";
    case SERVICE_START_PENDING: return L"start-pending";
    case SERVICE_STOP_PENDING: return L"stop-pending";
    case SERVICE_RUNNING: return L"running";
    case SERVICE_CONTINUE_PENDING: return L"continue-pending";
    case SERVICE_PAUSE_PENDING: return L"pause-pending";
    case SERVICE_PAUSED: return L"paused";
    default: return L"unknown";
  }
}

int Services() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) return 1;
  std::vector<BYTE> buffer(256 * 1024);
  DWORD needed = 0, count = 0, resume = 0;
  std::vector<std::wstring> lines;
  for (;;) {
    BOOL ok = EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                    buffer.data(), (DWORD)buffer.size(), &needed, &count, &resume,
                                    nullptr);
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && error != ERROR_MORE_DATA) {
      CloseServiceHandle(manager);
      return 1;
    }
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
      lines.push_back(std::wstring(entries[i].lpServiceName) + L" " +
                      StateName(entries[i].ServiceStatusProcess.dwCurrentState));
    if (ok) break;
    if (needed > buffer.size()) buffer.resize(needed);
  }
  CloseServiceHandle(manager);
  std::sort(lines.begin(), lines.end());
  for (auto& line : lines) std::wprintf(L"%ls\n", line.c_str());
  return 0;
}

int Processes() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  std::vector<std::wstring> names;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
    names.push_back(entry.szExeFile);
  CloseHandle(snapshot);
  std::sort(names.begin(), names.end());
  for (auto& name : names) std::wprintf(L"%ls\n", name.c_str());
  return 0;
}

int Attributes(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    std::wprintf(L"none\n");
  else
    std::wprintf(L"%08lx\n", attributes);
  return 0;
}

int Hive(const wchar_t* file, const wchar_t* key) {
  EnablePrivilege(L"SeBackupPrivilege");
  EnablePrivilege(L"SeRestorePrivilege");
  const wchar_t* mount = L"ZelInspectHive";
  LSTATUS rc = RegLoadKeyW(HKEY_LOCAL_MACHINE, mount, file);
  if (rc != ERROR_SUCCESS) {
    std::wprintf(L"mount failed %ld\n", (long)rc);
    return 1;
  }
  std::wstring path = std::wstring(mount) + L"\\" + key;
  HKEY h = nullptr;
  rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h);
  if (rc == ERROR_SUCCESS) RegCloseKey(h);
  std::wprintf(L"%ls\n", rc == ERROR_SUCCESS ? L"present" : L"absent");
  RegUnLoadKeyW(HKEY_LOCAL_MACHINE, mount);
  return 0;
}

int Keys(int count, wchar_t** keys) {
  for (int i = 0; i < count; ++i) {
    std::wstring key = keys[i];
    HKEY root = nullptr;
    if (key.rfind(L"HKLM\\", 0) == 0) root = HKEY_LOCAL_MACHINE;
    if (key.rfind(L"HKCU\\", 0) == 0) root = HKEY_CURRENT_USER;
    bool present = false;
    if (root) {
      HKEY h = nullptr;
      if (RegOpenKeyExW(root, key.substr(5).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) == ERROR_SUCCESS) {
        present = true;
        RegCloseKey(h);
      }
    }
    std::wprintf(L"%ls %ls\n", present ? L"present" : L"absent", key.c_str());
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"services") return Services();
  if (command == L"processes") return Processes();
  if (command == L"attrs" && argc > 2) return Attributes(argv[2]);
  if (command == L"hive" && argc > 3) return Hive(argv[2], argv[3]);
  if (command == L"keys") return Keys(argc - 2, argv + 2);
  std::fwprintf(stderr, L"usage: inspect services | processes | attrs <path> | hive <file> <key> | keys <key>...\n");
  return 2;
}
