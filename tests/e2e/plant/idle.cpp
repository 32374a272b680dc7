// Stand-in for one of the product's programs (or any other program): it runs until it is
// ended from outside. Copied under each program name that a scenario needs.
#include <windows.h>

int main() {
  for (;;) Sleep(INFINITE);
}
