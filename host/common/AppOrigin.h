#pragma once

#include <array>
#include <string>

#include "host/common/HostConfig.h"

namespace orvalia::host {

// The application origins, in the order they are tried.
inline constexpr std::array<const char*, 3> APP_ORIGINS = {
    HostConfig::APP_ORIGIN, HostConfig::APP_ORIGIN_SECURE, HostConfig::DEV_SERVER_ORIGIN};

// Whether the address is an application origin itself or a page under one ("origin/..."); exact,
// case-sensitive text comparison, so "origin.evil" or another port never match.
bool is_app_origin(const std::string& address);

// Whether the window may navigate to the address: the served app origin, and the development
// server only when the page comes from it.
bool is_allowed_navigation(const std::string& address, bool developmentServer);

}  // namespace orvalia::host
