// Ending the product's running programs (see process.h).
#include "ZelCleanUp/system/process.h"

#include <iostream>
#include <memory>
#include <stdexcept>

#include "ZelCleanUp/driver/logger.h"
#include "ZelCleanUp/os/platform.h"

const std::vector<std::u16string> productImageNames = {
    u"ZelControl.exe", u"ZelTovrin.exe", u"ZelClient.exe",  u"Console.exe",
    u"Daemon.exe",     u"Agent.exe",     u"Maintainer.exe",
};

namespace {
// Closes a kernel handle when it goes out of scope.
class KernelHandle {
 public:
  explicit KernelHandle(HANDLE h) : h_(h) {}
  ~KernelHandle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) os::Sys().CloseHandle(h_);
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

 private:
  HANDLE h_;
};
}  // namespace

Process::Process() = default;
Process::~Process() = default;

void Process::CollectByName(const std::u16string& name) {
  HANDLE snapshot = os::Proc().CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    throw std::runtime_error(FormatText("Unable to open %ls process.", name));
  }
  KernelHandle guard(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(PROCESSENTRY32W);
  for (BOOL more = os::Proc().Process32FirstW(snapshot, &entry); more;
       more = os::Proc().Process32NextW(snapshot, &entry)) {
    entry.szExeFile[MAX_PATH - 1] = 0;
    if (std::u16string(AsU16(entry.szExeFile)) == name) processIds.push_back(entry.th32ProcessID);
  }
}

void StopProductProcesses(CleanupContext& context) {
  Logger::Instance().Log("Trying to stop all instances of ZelTovrin Control and Client\n");
  if (!context.process) context.process = std::make_unique<Process>();
  Process& process = *context.process;
  try {
    for (const std::u16string& name : productImageNames) process.CollectByName(name);
  } catch (const std::exception& e) {
    // Without a process list nothing can be ended safely; the run goes on with its next step.
    Logger::Instance().Log(std::string(e.what()) + "\n");
    return;
  }
  for (DWORD id : process.processIds) {
    if (id == 0) continue;
    HANDLE handle = os::Proc().OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (handle == nullptr) {
      std::cout << "Unable to open the process." << "\n";
      continue;
    }
    KernelHandle guard(handle);
    os::Proc().TerminateProcess(handle, 0);
  }
}
