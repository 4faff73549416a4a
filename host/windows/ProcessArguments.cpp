#include "host/common/ProcessArguments.h"

#include <windows.h>

#include <shellapi.h>

#include "host/windows/Utf16.h"

namespace orvalia::host {

std::vector<std::string> currentProcessArguments() {
  int count = 0;
  LPWSTR* parts = CommandLineToArgvW(GetCommandLineW(), &count);
  if (parts == nullptr) return {};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(parts[i]));
  LocalFree(parts);
  return arguments;
}

}  // namespace orvalia::host
