// The simulated service control manager: services with states, wait hints and dependencies,
// stop behaviour scripted on the virtual clock, access rights, and deletion that completes
// once the service is stopped and its last handle closed.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZelCleanUp/os/platform.h"
#include "simulator/core.h"

namespace sim {

class SimServices : public os::ServiceApi {
 public:
  // What a running service does when it is sent SERVICE_CONTROL_STOP.
  enum class OnStop {
    Stop,    // stop pending for `afterMs`, then stopped (at once when 0)
    Hang,    // stop pending for ever
    Revert,  // stop pending for `afterMs`, then running again
    Refuse,  // the control fails with `refuseCode`
  };

  struct Service {
    std::u16string name;
    std::u16string displayName;
    DWORD state = SERVICE_RUNNING;
    DWORD waitHint = 0;
    std::vector<std::u16string> dependencies;  // services this one depends on
    OnStop onStop = OnStop::Stop;
    DWORD afterMs = 0;
    DWORD refuseCode = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    DWORD deniedAccess = 0;  // OpenServiceW asking for any of these bits is refused
    bool markedForDelete = false;
    // A scheduled change of state on the virtual clock.
    std::optional<std::uint64_t> changeAtMs;
    DWORD changeTo = SERVICE_STOPPED;
    // Stop controls received.
    int stopControls = 0;
  };

  explicit SimServices(SimCore& core);
  ~SimServices() override;

  // ----- configuration and inspection -----
  Service& Add(const std::u16string& name, DWORD state = SERVICE_RUNNING);
  Service* Get(const std::u16string& name);  // nullptr once deleted
  bool Exists(const std::u16string& name);
  // Names of the services that were sent a stop control, in order.
  const std::vector<std::u16string>& StopOrder() const { return stopOrder_; }
  // OpenSCManagerW asking for any of these bits is refused with ERROR_ACCESS_DENIED.
  DWORD managerDeniedAccess = 0;

  void LoadImage(const nlohmann::json& section, const std::string& where);
  nlohmann::json SaveImage() const;

  // ----- os::ServiceApi -----
  SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database,
                           DWORD desired) override;
  SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD desired) override;
  BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) override;
  BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) override;
  BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer,
                              DWORD bufSize, DWORD* bytesNeeded, DWORD* count) override;
  BOOL DeleteService(SC_HANDLE service) override;
  BOOL CloseServiceHandle(SC_HANDLE handle) override;

 private:
  struct Open {
    std::u16string service;  // empty for a manager handle
    DWORD access = 0;
  };
  void Update();  // applies scheduled changes that are due, completes deletions
  Service* FromHandle(SC_HANDLE handle, DWORD need, DWORD* error);
  void Dependants(const std::u16string& name, std::vector<Service*>* out);
  void FillStatus(const Service& s, SERVICE_STATUS* status) const;
  BOOL Fail(DWORD code);

  SimCore& core_;
  std::list<Service> services_;  // stable: Add() hands out references
  std::map<std::uint64_t, Open> opens_;
  std::uint64_t nextObject_ = 1;
  std::vector<std::u16string> stopOrder_;
};

}  // namespace sim
