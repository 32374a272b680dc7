// Registry functions of advapi32 and SHDeleteKeyW of shlwapi, forwarded as they are.
#include "ZelCleanUp/os/win32_platform.h"

// After the platform header, which brings winsock2.h before windows.h.
#include <shlwapi.h>

namespace os {
namespace {

class Win32Registry final : public RegistryApi {
 public:
  LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM desired,
                        HKEY* result) override {
    return ::RegOpenKeyExW(key, AsWide(subKey), options, desired, result);
  }
  LSTATUS RegOpenKeyW(HKEY key, const char16_t* subKey, HKEY* result) override {
    return ::RegOpenKeyW(key, AsWide(subKey), result);
  }
  LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength) override {
    return ::RegEnumKeyExW(key, index, AsWide(name), nameLength, nullptr, nullptr, nullptr,
                           nullptr);
  }
  LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength) override {
    return ::RegEnumValueW(key, index, AsWide(name), nameLength, nullptr, nullptr, nullptr,
                           nullptr);
  }
  LSTATUS RegQueryValueExW(HKEY key, const char16_t* valueName, DWORD* type, BYTE* data,
                           DWORD* dataSize) override {
    return ::RegQueryValueExW(key, AsWide(valueName), nullptr, type, data, dataSize);
  }
  LSTATUS RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
  LSTATUS SHDeleteKeyW(HKEY key, const char16_t* subKey) override {
    return static_cast<LSTATUS>(::SHDeleteKeyW(key, AsWide(subKey)));
  }
  LSTATUS RegLoadKeyW(HKEY key, const char16_t* subKey, const char16_t* file) override {
    return ::RegLoadKeyW(key, AsWide(subKey), AsWide(file));
  }
  LSTATUS RegUnLoadKeyW(HKEY key, const char16_t* subKey) override {
    return ::RegUnLoadKeyW(key, AsWide(subKey));
  }
};

}  // namespace

std::unique_ptr<RegistryApi> MakeWin32Registry() { return std::make_unique<Win32Registry>(); }

}  // namespace os
