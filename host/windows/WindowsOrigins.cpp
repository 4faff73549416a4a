#include "host/windows/WindowsOrigins.h"

namespace orvalia::host {

namespace {
bool underOrigin(const std::string& address, const std::string& origin) {
  return address == origin || (address.size() > origin.size() && address.starts_with(origin) &&
                               address[origin.size()] == '/');
}
}  // namespace

std::string WindowsOrigins::startUrl() {
  return std::string(APP_ORIGIN) + "/" + HostConfig::WINDOW_CONTENT;
}

bool WindowsOrigins::is_app_origin(const std::string& address) {
  for (const std::string origin : ORIGINS) {
    if (underOrigin(address, origin)) return true;
  }
  return false;
}

bool WindowsOrigins::is_allowed_navigation(const std::string& address, bool developmentServer) {
  return isServedAddress(address) ||
         (developmentServer && underOrigin(address, HostConfig::DEV_SERVER_ORIGIN));
}

bool WindowsOrigins::isServedAddress(const std::string& address) {
  return underOrigin(address, APP_ORIGIN);
}

}  // namespace orvalia::host
