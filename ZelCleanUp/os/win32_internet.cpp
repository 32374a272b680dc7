// WinINet global options, forwarded as they are.
#include "ZelCleanUp/os/win32_platform.h"

namespace os {
namespace {

class Win32Internet final : public InternetApi {
 public:
  BOOL InternetSetOptionW(HINTERNET internet, DWORD option, void* buffer,
                          DWORD length) override {
    return ::InternetSetOptionW(internet, option, buffer, length);
  }
};

}  // namespace

std::unique_ptr<InternetApi> MakeWin32Internet() { return std::make_unique<Win32Internet>(); }

}  // namespace os
