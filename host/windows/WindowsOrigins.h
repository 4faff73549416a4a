#pragma once

#include <array>
#include <string>

#include "host/common/HostConfig.h"

namespace orvalia::host {

// The application origins of the Windows web view. It serves the page under a plain-scheme
// ".localhost" host, which the engine treats as a secure context (geolocation, module scripts);
// HostConfig's origins name the custom scheme the Linux web view registers instead.
struct WindowsOrigins {
  static constexpr const char* APP_ORIGIN = "http://app.redorvalia.localhost";
  static constexpr const char* APP_ORIGIN_SECURE = "https://app.redorvalia.localhost";
  // In the order they are tried.
  static constexpr std::array<const char*, 3> ORIGINS = {APP_ORIGIN, APP_ORIGIN_SECURE,
                                                         HostConfig::DEV_SERVER_ORIGIN};

  // The page the window loads.
  static std::string startUrl();
  // Whether the address is an application origin or a page under one ("origin/..."); exact,
  // case-sensitive, so "origin.evil" or another port never match.
  static bool is_app_origin(const std::string& address);
  // Whether the window may navigate to the address: the served origin, and the development server
  // only when the page comes from it.
  static bool is_allowed_navigation(const std::string& address, bool developmentServer);
  // Whether the address lies under the served origin (what the web view answers from the assets).
  static bool isServedAddress(const std::string& address);
};

}  // namespace orvalia::host
