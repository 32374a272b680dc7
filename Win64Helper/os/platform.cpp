// The accessor through which the helper logic reaches the platform in force.
#include "Win64Helper/os/platform.h"

#include <cstdio>
#include <cstdlib>

namespace hos {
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

}  // namespace hos
