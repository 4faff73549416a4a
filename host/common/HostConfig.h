#pragma once

#include <orvalia/BuildConfig.h>

#include <string>

namespace orvalia::host {

// The built-in configuration: nothing here is read from a file or changed at run time; the version
// is the project's, from the generated build configuration.
struct HostConfig {
  static constexpr const char* PRODUCT_NAME = "RED Orvalia";
  static constexpr const char* VERSION = ORVALIA_VERSION_TEXT;
  static constexpr const char* APP_ID = "app.redorvalia.desktop";
  static constexpr const char* PACKAGE_NAME = "red-orvalia";
  static constexpr const char* CREDENTIAL_SERVICE = "com.redorvalia.desktop";

  static constexpr const char* WINDOW_TITLE = "RED Orvalia";
  static constexpr const char* WINDOW_CONTENT = "index.html";
  static constexpr int WINDOW_WIDTH_PX = 460;
  static constexpr int WINDOW_HEIGHT_PX = 640;
  static constexpr bool WINDOW_RESIZABLE = false;
  static constexpr bool WINDOW_DECORATED = true;

  // The origin the embedded page is served from, and its secure-scheme twin.
  static constexpr const char* APP_ORIGIN = "orvalia://app";
  static constexpr const char* APP_ORIGIN_SECURE = "orvalias://app";
  static constexpr const char* APP_SCHEME = "orvalia";
  static constexpr const char* DEV_SERVER_ORIGIN = "http://localhost:1420";
  static constexpr const char* DEV_SERVER_URL = "http://localhost:1420/";
  static constexpr const char* DEV_SERVER_WS_ORIGIN = "ws://localhost:1420";

  static constexpr const char* HIDDEN_ARGUMENT = "--hidden";

  // Policy of every page served from the embedded assets.
  static std::string productionCsp(const std::string& serviceOrigin);
  // Policy of the page loaded from the development server (development builds only).
  static std::string developmentCsp(const std::string& serviceOrigin);
  // The one HTTP allow-list pattern: the service's HTTPS origin and every path on it.
  static std::string httpAllowPattern(const std::string& serviceOrigin);
  // The page the window loads.
  static std::string startUrl();
};

}  // namespace orvalia::host
