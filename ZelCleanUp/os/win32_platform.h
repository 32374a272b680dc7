// The cleanup program's Win32 platform: one object per interface of os/platform.h, each a
// plain forwarding to the real API. Windows builds only.
#pragma once

#include <memory>

#include "ZelCleanUp/os/platform.h"

namespace os {

std::unique_ptr<RegistryApi> MakeWin32Registry();
std::unique_ptr<ServiceApi> MakeWin32Services();
std::unique_ptr<ProcessApi> MakeWin32Processes();
std::unique_ptr<FileApi> MakeWin32Files();
std::unique_ptr<InternetApi> MakeWin32Internet();
std::unique_ptr<SystemApi> MakeWin32System();

// Owns the six objects and the Platform record that points at them.
struct Win32Platform {
  Win32Platform();
  std::unique_ptr<RegistryApi> registry;
  std::unique_ptr<ServiceApi> services;
  std::unique_ptr<ProcessApi> processes;
  std::unique_ptr<FileApi> files;
  std::unique_ptr<InternetApi> internet;
  std::unique_ptr<SystemApi> system;
  Platform platform;
};

}  // namespace os
