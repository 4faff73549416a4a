#include "tests/fakes/TestEnvironment.h"

#include <cstdlib>
#include <ctime>

namespace orvalia::test {

void setEnvironment(const char* name, const char* value) {
  setenv(name, value, 1);
  tzset();
}

void unsetEnvironment(const char* name) {
  unsetenv(name);
  tzset();
}

}  // namespace orvalia::test
