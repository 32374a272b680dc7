// Assembles the Win32 implementations of the cleanup program's platform interfaces.
#include "ZelCleanUp/os/win32_platform.h"

namespace os {

Win32Platform::Win32Platform()
    : registry(MakeWin32Registry()),
      services(MakeWin32Services()),
      processes(MakeWin32Processes()),
      files(MakeWin32Files()),
      internet(MakeWin32Internet()),
      system(MakeWin32System()) {
  platform.registry = registry.get();
  platform.services = services.get();
  platform.processes = processes.get();
  platform.files = files.get();
  platform.internet = internet.get();
  platform.system = system.get();
}

}  // namespace os
