// Process snapshots and termination of kernel32, forwarded as they are.
#include "ZelCleanUp/os/win32_platform.h"

namespace os {
namespace {

class Win32Processes final : public ProcessApi {
 public:
  HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) override {
    return ::CreateToolhelp32Snapshot(flags, processId);
  }
  BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) override {
    return ::Process32FirstW(snapshot, entry);
  }
  BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) override {
    return ::Process32NextW(snapshot, entry);
  }
  HANDLE OpenProcess(DWORD desired, BOOL inherit, DWORD processId) override {
    return ::OpenProcess(desired, inherit, processId);
  }
  BOOL TerminateProcess(HANDLE process, UINT exitCode) override {
    return ::TerminateProcess(process, exitCode);
  }
};

}  // namespace

std::unique_ptr<ProcessApi> MakeWin32Processes() { return std::make_unique<Win32Processes>(); }

}  // namespace os
