#include "tests/fakes/TestEnvironment.h"

#include <cstdlib>
#include <ctime>

namespace orvalia::test {

void setEnvironment(const char* name, const char* value) {
  _putenv_s(name, value);
  _tzset();
}

void unsetEnvironment(const char* name) {
  _putenv_s(name, "");  // an empty value removes the variable
  _tzset();
}

}  // namespace orvalia::test
