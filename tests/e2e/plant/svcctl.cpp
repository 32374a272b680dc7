// Registers services for the planting tool, and lists a service's active dependants:
//
//   svcctl.exe create <name> <binary path> [<service it depends on>]
//   svcctl.exe dependants <name>     the active services that depend on <name>, one a line
//
// `sc create ... depend=` under Wine 8 stores a dependency list that is not terminated as a
// multi-string, so the dependency is not seen; this program passes a well-formed list.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Create(const wchar_t* name, const wchar_t* binaryPath, const wchar_t* dependsOn) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return 1;
  std::wstring dependencies;
  if (dependsOn && *dependsOn) {
    dependencies = dependsOn;
    dependencies.push_back(L'\0');
    dependencies.push_back(L'\0');
  }
  SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binaryPath, nullptr,
                                     nullptr, dependencies.empty() ? nullptr : dependencies.c_str(),
                                     nullptr, nullptr);
  if (!service) {
    std::fwprintf(stderr, L"CreateServiceW %ls: %lu\n", name, GetLastError());
    CloseServiceHandle(manager);
    return 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

int Dependants(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return 1;
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ENUMERATE_DEPENDENTS);
  if (!service) {
    CloseServiceHandle(manager);
    return 1;
  }
  DWORD needed = 0, count = 0;
  std::vector<BYTE> buffer(64 * 1024);
  int rc = 0;
  if (EnumDependentServicesW(service, SERVICE_ACTIVE, reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed, &count)) {
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) std::wprintf(L"%ls\n", entries[i].lpServiceName);
  } else {
    std::fwprintf(stderr, L"EnumDependentServicesW: %lu\n", GetLastError());
    rc = 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"create" && argc > 3) return Create(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  if (command == L"dependants" && argc > 2) return Dependants(argv[2]);
  std::fwprintf(stderr, L"usage: svcctl create <name> <binary path> [<depends on>] | dependants <name>\n");
  return 2;
}
