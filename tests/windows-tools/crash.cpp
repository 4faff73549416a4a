// Test tool: writes through a null pointer, for the check that a crashing test program ends at
// once with its backtrace instead of waiting on Wine's crash dialog. Usage: orvalia-crash.
#include <cstdio>

int wmain() {
  std::puts("crashing on purpose");
  std::fflush(stdout);
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
