#include "host/common/AppOrigin.h"

namespace orvalia::host {

namespace {
bool underOrigin(const std::string& address, const std::string& origin) {
  return address == origin || (address.size() > origin.size() && address.starts_with(origin) &&
                               address[origin.size()] == '/');
}
}  // namespace

bool is_app_origin(const std::string& address) {
  for (const std::string origin : APP_ORIGINS) {
    if (underOrigin(address, origin)) return true;
  }
  return false;
}

bool is_allowed_navigation(const std::string& address, bool developmentServer) {
  return underOrigin(address, HostConfig::APP_ORIGIN) ||
         (developmentServer && underOrigin(address, HostConfig::DEV_SERVER_ORIGIN));
}

}  // namespace orvalia::host
