// The simulated process table: snapshots, opening for termination (protected processes
// refuse it, and a process can be scripted to exit between the snapshot and the open), and
// termination with the exit code recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZelCleanUp/os/platform.h"
#include "simulator/core.h"

namespace sim {

class SimProcesses : public os::ProcessApi {
 public:
  struct Proc {
    DWORD pid = 0;
    std::u16string image;
    bool isProtected = false;    // OpenProcess fails with ERROR_ACCESS_DENIED
    bool exitsBeforeOpen = false;  // listed in snapshots, gone by the time it is opened
  };
  struct Ended {
    DWORD pid;
    std::u16string image;
    UINT exitCode;
  };

  explicit SimProcesses(SimCore& core);
  ~SimProcesses() override;

  // The reference is valid until the table next changes.
  Proc& Add(DWORD pid, const std::u16string& image);
  bool Running(DWORD pid) const;
  const std::vector<Proc>& Table() const { return table_; }
  // Processes ended through TerminateProcess, in order.
  const std::vector<Ended>& Terminated() const { return terminated_; }

  // Called by the machine when a handle of kind "snapshot" or "process" is closed.
  void HandleClosed(std::uint64_t object);
  static constexpr const char* kSnapshotHandleKind = "snapshot";
  static constexpr const char* kProcessHandleKind = "process";

  void LoadImage(const nlohmann::json& section, const std::string& where);
  nlohmann::json SaveImage() const;

  // ----- os::ProcessApi -----
  HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) override;
  BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) override;
  BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) override;
  HANDLE OpenProcess(DWORD desired, BOOL inherit, DWORD processId) override;
  BOOL TerminateProcess(HANDLE process, UINT exitCode) override;

 private:
  struct Snapshot {
    std::vector<Proc> entries;
    std::size_t next = 0;
  };
  struct Opened {
    DWORD pid;
    DWORD access;
  };
  BOOL Step(HANDLE snapshot, PROCESSENTRY32W* entry, bool first);

  SimCore& core_;
  std::vector<Proc> table_;
  std::vector<Ended> terminated_;
  std::map<std::uint64_t, Snapshot> snapshots_;
  std::map<std::uint64_t, Opened> opened_;
  std::uint64_t nextObject_ = 1;
};

}  // namespace sim
