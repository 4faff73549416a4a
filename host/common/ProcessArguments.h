#pragma once

#include <string>
#include <vector>

namespace orvalia::host {

// The process's command-line arguments as they are now, the program path included.
std::vector<std::string> currentProcessArguments();

}  // namespace orvalia::host
