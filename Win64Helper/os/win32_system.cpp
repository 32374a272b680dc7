// The kernel services of the helper (kernel32), forwarded as they are.
#include "Win64Helper/os/win32_platform.h"

namespace hos {
namespace {

class Win32HelperSystem final : public HelperSystemApi {
 public:
  DWORD GetLastError() override { return ::GetLastError(); }
  HMODULE LoadLibraryA(const char* file) override { return ::LoadLibraryA(file); }
  FARPROC GetProcAddress(HMODULE module, const char* name) override {
    return ::GetProcAddress(module, name);
  }
  BOOL FreeLibrary(HMODULE module) override { return ::FreeLibrary(module); }
  UINT GetSystemDirectoryA(char* buffer, UINT size) override {
    return ::GetSystemDirectoryA(buffer, size);
  }
  DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size) override {
    return ::ExpandEnvironmentStringsA(source, destination, size);
  }
  HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) override {
    return ::HeapCreate(options, initialSize, maximumSize);
  }
  void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) override {
    return ::HeapAlloc(heap, flags, bytes);
  }
  BOOL HeapFree(HANDLE heap, DWORD flags, void* block) override {
    return ::HeapFree(heap, flags, block);
  }
  BOOL HeapDestroy(HANDLE heap) override { return ::HeapDestroy(heap); }
  DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) override {
    return ::GetModuleFileNameA(module, buffer, size);
  }
  UINT GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                             const char* file) override {
    return ::GetPrivateProfileIntA(section, key, defaultValue, file);
  }
  BOOL GetVersionExA(OSVERSIONINFOA* info) override { return ::GetVersionExA(info); }
  DWORD GetFileAttributesA(const char* path) override { return ::GetFileAttributesA(path); }
  BOOL CreateDirectoryA(const char* path) override { return ::CreateDirectoryA(path, nullptr); }
  HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD disposition,
                     DWORD flags) override {
    return ::CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
  }
  DWORD SetFilePointer(HANDLE file, LONG distance, DWORD method) override {
    return ::SetFilePointer(file, distance, nullptr, method);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    return ::WriteFile(file, data, size, written, nullptr);
  }
  BOOL FlushFileBuffers(HANDLE file) override { return ::FlushFileBuffers(file); }
  BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
  void InitializeCriticalSection(CRITICAL_SECTION* lock) override {
    ::InitializeCriticalSection(lock);
  }
  void EnterCriticalSection(CRITICAL_SECTION* lock) override { ::EnterCriticalSection(lock); }
  void LeaveCriticalSection(CRITICAL_SECTION* lock) override { ::LeaveCriticalSection(lock); }
  DWORD GetCurrentThreadId() override { return ::GetCurrentThreadId(); }
  void GetLocalTime(SYSTEMTIME* time) override { ::GetLocalTime(time); }
  int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int textLength,
                          char16_t* wide, int wideLength) override {
    return ::MultiByteToWideChar(codePage, flags, text, textLength, AsWide(wide), wideLength);
  }
};

}  // namespace

std::unique_ptr<HelperSystemApi> MakeWin32HelperSystem() {
  return std::make_unique<Win32HelperSystem>();
}

}  // namespace hos
