// The Windows entry of ZelC64Hlpr.exe / ZelC32Hlpr.exe: puts the real platform in force and
// runs the helper.
#include "Win64Helper/helper_main.h"
#include "Win64Helper/os/win32_platform.h"

int main(int argc, char** argv) {
  hos::Win32Platform win32;
  hos::Install(&win32.platform);
  return HELPER_NS::HelperMain(argc, argv);
}
