// Stand-in for an outside program that the cleanup starts: a setup uninstaller of an old
// version, or the mirror-driver vendor's installer.
//
// It appends its command line (as the program received it) to
// C:\zel-e2e\records\<own file name without .exe>.txt, so a test can see exactly which
// switches reached it. When a file "<own path>.uninstall-key" exists beside it, that file
// holds a key path under HKEY_LOCAL_MACHINE; the program deletes that key, as a
// setup uninstaller removes its own Uninstall entry. It changes nothing else.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring OwnPath() {
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
  return std::wstring(buffer, n);
}

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

void AppendRecord(const std::wstring& name, const std::wstring& line) {
  CreateDirectoryW(L"C:\\zel-e2e", nullptr);
  CreateDirectoryW(L"C:\\zel-e2e\\records", nullptr);
  std::wstring file = L"C:\\zel-e2e\\records\\" + name + L".txt";
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), (int)line.size(), nullptr, 0, nullptr, nullptr);
  std::string text(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.c_str(), (int)line.size(), &text[0], bytes, nullptr, nullptr);
  text += "\r\n";
  DWORD written = 0;
  WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr);
  CloseHandle(h);
}

// Reads the key path from "<own path>.uninstall-key" (UTF-8 or ANSI, one line).
bool ReadUninstallKey(const std::wstring& own, std::wstring& key) {
  std::wstring side = own + L".uninstall-key";
  HANDLE h = CreateFileW(side.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[1024] = {};
  DWORD got = 0;
  ReadFile(h, buffer, sizeof buffer - 1, &got, nullptr);
  CloseHandle(h);
  std::string text(buffer, got);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return false;
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
  key.assign(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &key[0], n);
  return true;
}

}  // namespace

int main() {
  std::wstring own = OwnPath();
  std::wstring name = BaseName(own);
  AppendRecord(name, GetCommandLineW());

  std::wstring key;
  if (ReadUninstallKey(own, key)) {
    // The key path names its view itself (Software\Wow6432Node\... for the 32-bit one); the
    // tree delete removes the key with everything below it.
    LSTATUS rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    AppendRecord(name, L"removed entry: " + key + L" -> " + std::to_wstring(rc));
  }
  return 0;
}
