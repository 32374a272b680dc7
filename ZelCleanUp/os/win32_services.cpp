// Service control manager functions of advapi32, forwarded as they are.
#include "ZelCleanUp/os/win32_platform.h"

namespace os {
namespace {

class Win32Services final : public ServiceApi {
 public:
  SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database,
                           DWORD desired) override {
    return ::OpenSCManagerW(AsWide(machine), AsWide(database), desired);
  }
  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD desired) override {
    return ::OpenServiceW(manager, AsWide(name), desired);
  }
  BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) override {
    return ::QueryServiceStatus(service, status);
  }
  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override {
    return ::ControlService(service, control, status);
  }
  BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer,
                              DWORD bufSize, DWORD* bytesNeeded, DWORD* count) override {
    return ::EnumDependentServicesW(service, state, buffer, bufSize, bytesNeeded, count);
  }
  BOOL DeleteService(SC_HANDLE service) override { return ::DeleteService(service); }
  BOOL CloseServiceHandle(SC_HANDLE handle) override { return ::CloseServiceHandle(handle); }
};

}  // namespace

std::unique_ptr<ServiceApi> MakeWin32Services() { return std::make_unique<Win32Services>(); }

}  // namespace os
