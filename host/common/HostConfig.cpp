#include "host/common/HostConfig.h"

namespace orvalia::host {

// The bridge travels over the web view's script message channel, which no policy directive governs,
// so connect-src names only what a fetch could reach.
std::string HostConfig::productionCsp(const std::string& serviceOrigin) {
  return "default-src 'self'; connect-src 'self' " + serviceOrigin +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
}

std::string HostConfig::developmentCsp(const std::string& serviceOrigin) {
  return std::string("default-src 'self' ") + DEV_SERVER_ORIGIN + "; connect-src 'self' " +
         DEV_SERVER_ORIGIN + " " + DEV_SERVER_WS_ORIGIN + " " + serviceOrigin +
         "; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
}

std::string HostConfig::httpAllowPattern(const std::string& serviceOrigin) {
  return serviceOrigin + "/*";
}

std::string HostConfig::startUrl() {
  return std::string(APP_ORIGIN) + "/" + WINDOW_CONTENT;
}

}  // namespace orvalia::host
