// The helper's Win32 platform: the Winsock catalog and the kernel services, each a plain
// forwarding to the real API. Windows builds only.
#pragma once

#include <memory>

#include "Win64Helper/os/platform.h"

namespace hos {

std::unique_ptr<CatalogApi> MakeWin32Catalog();
std::unique_ptr<HelperSystemApi> MakeWin32HelperSystem();

// Owns both objects and the Platform record that points at them.
struct Win32Platform {
  Win32Platform() : catalog(MakeWin32Catalog()), system(MakeWin32HelperSystem()) {
    platform.catalog = catalog.get();
    platform.system = system.get();
  }
  std::unique_ptr<CatalogApi> catalog;
  std::unique_ptr<HelperSystemApi> system;
  Platform platform;
};

}  // namespace hos
