// Stand-in for one of the product's Windows services (or any other service): registered with
// "svc.exe <service name>" as its binary path, it reports running and answers
// SERVICE_CONTROL_STOP by stopping. Each stop control it receives is appended as
// "<service name> stop" to C:\zel-e2e\records\services.txt, so a test sees which services
// were sent a stop, and in which order.
#include <windows.h>

#include <string>

namespace {

std::wstring serviceName = L"ZelStandIn";
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status = {};
HANDLE stopEvent = nullptr;

void Report(DWORD state, DWORD waitHint) {
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwWaitHint = waitHint;
  SetServiceStatus(statusHandle, &status);
}

void RecordStop() {
  CreateDirectoryW(L"C:\\zel-e2e", nullptr);
  CreateDirectoryW(L"C:\\zel-e2e\\records", nullptr);
  HANDLE h = CreateFileW(L"C:\\zel-e2e\\records\\services.txt", FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string line;
  for (wchar_t c : serviceName) line.push_back(c < 128 ? static_cast<char>(c) : '?');
  line += " stop\r\n";
  DWORD written = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      RecordStop();
      Report(SERVICE_STOP_PENDING, 200);
      SetEvent(stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, 200);
      SetEvent(stopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), Handler, nullptr);
  if (!statusHandle) return;
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING, 0);
  WaitForSingleObject(stopEvent, INFINITE);
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) serviceName = argv[1];
  SERVICE_TABLE_ENTRYW table[] = {{&serviceName[0], ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
