#pragma once

#include <string_view>

#include "host/common/AssetServer.h"

namespace orvalia::host {

// The built-in configuration and the embedded page, checked once before the shell starts: the
// service origin must be an https origin without path, and the page must have /index.html.
// Throws std::runtime_error naming what is wrong.
AssetServer buildAppContext(std::string_view serviceOrigin);

}  // namespace orvalia::host
