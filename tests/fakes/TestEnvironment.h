#pragma once

namespace orvalia::test {

// Sets an environment variable of this process (and re-reads the time zone when it is TZ).
void setEnvironment(const char* name, const char* value);
// Removes an environment variable of this process (and re-reads the time zone when it is TZ).
void unsetEnvironment(const char* name);

}  // namespace orvalia::test
