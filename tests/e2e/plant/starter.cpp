// Starts each program named on the command line as a detached process and returns at once,
// leaving them running in the Wine prefix. Prints "<pid> <path>" per program; exit code 1
// when any could not be started.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring commandLine = L"\"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(argv[i], &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
      std::fwprintf(stderr, L"cannot start %ls: %lu\n", argv[i], GetLastError());
      failed = 1;
      continue;
    }
    std::wprintf(L"%lu %ls\n", pi.dwProcessId, argv[i]);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return failed;
}
