// The Windows entry of ZelCleanUp.exe: puts the real platform in force and runs the program.
#include "ZelCleanUp/driver/cleanup_main.h"
#include "ZelCleanUp/os/win32_platform.h"

int main(int argc, char** argv) {
  os::Win32Platform win32;
  os::Install(&win32.platform);
  return CleanupMain(argc, argv);
}
