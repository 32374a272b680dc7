// The accessor through which the cleanup logic reaches the platform in force.
#include "ZelCleanUp/os/platform.h"

#include <cstdio>
#include <cstdlib>

namespace os {
namespace {
Platform* current = nullptr;
}

Platform& Api() {
  if (current == nullptr) {
    std::fputs("internal error: no platform installed\n", stderr);
    std::abort();
  }
  return *current;
}

Platform* Install(Platform* platform) {
  Platform* previous = current;
  current = platform;
  return previous;
}

}  // namespace os
