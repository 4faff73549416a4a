#pragma once

#include <optional>
#include <string_view>

#include "host/common/AssetServer.h"

namespace orvalia::host {

// The built-in configuration and the embedded page, checked once before the shell starts: the
// service origin must be an https origin without path, and the page must have /index.html.
// Throws std::runtime_error naming what is wrong.
AssetServer buildAppContext(std::string_view serviceOrigin);

// Exit statuses of a start whose context could not be built.
inline constexpr int NO_CONTEXT_THREAD_EXIT_STATUS = 1;
inline constexpr int CONTEXT_FAILED_EXIT_STATUS = 101;

// buildAppContext on a large stack (runOnLargeStack). When it cannot, prints why on standard error,
// sets exitStatus and answers nothing.
std::optional<AssetServer> buildAppContextOnLargeStack(std::string_view serviceOrigin,
                                                       int& exitStatus);

}  // namespace orvalia::host
