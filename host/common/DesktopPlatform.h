#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/http/Http.h"
#include "core/platform/Platform.h"
#include "core/platform/SettingsStore.h"
#include "host/common/AutostartService.h"
#include "host/common/HostEvents.h"
#include "host/common/HotkeyService.h"
#include "host/common/LocationAccess.h"
#include "host/common/Notifier.h"
#include "host/common/TokenVault.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// The host services the desktop platform is made of; all outlive it.
struct DesktopServices {
  EventLoop& loop;
  Console& console;
  TokenVault& vault;
  std::function<std::vector<std::string>()> arguments;  // the process's, as they are at call time
  HostEvents& events;
  WindowControl& window;
  HotkeyService& hotkeys;
  Notifier& notifier;
  AutostartService& autostart;
  SettingsStore& settings;
  HttpFunction http;
  LocationAccess* location;  // nullptr when the OS has no location service
  std::string osKind;        // what os() answers
  // The proxy requests to an address go through ("" direct); none: the route is not told.
  std::function<Task<std::string>(std::string url)> proxyFor = {};
};

// The Platform port realised on the host's services.
class DesktopPlatform final : public Platform {
 public:
  explicit DesktopPlatform(DesktopServices services);

  std::string os() const override { return os_; }
  Task<HttpResponse> fetch(std::string url, HttpRequest request) override;
  Task<std::optional<std::string>> connectionRoute(std::string url) override;
  Task<std::optional<std::string>> tokenGet() override;
  Task<void> tokenSet(std::string token) override;
  Task<void> tokenClear() override;
  Task<void> notify(std::string title, std::string body) override;
  Task<void> registerShortcut(std::string accelerator, std::function<void()> onPress) override;
  Task<void> unregisterShortcut(std::string accelerator) override;
  Task<bool> isShortcutRegistered(std::string accelerator) override;
  Task<LocationPermissionState> locationPermission() override;
  Task<bool> notificationsGranted() override;
  Task<bool> autostartEnabled() override;
  Task<void> showWindow() override;
  Task<bool> launchedHidden() override;
  Task<void> enableAutostart() override;
  Task<void> onTrayCancel(std::function<void()> handler) override;
  Task<void> onOpenSettings(std::function<void()> handler) override;
  Settings loadSettings() override;
  void saveSettings(const Settings& settings) override;
  LocationService* locationService() override { return s_.location; }
  Console& console() override { return s_.console; }
  EventLoop& loop() override { return s_.loop; }

 private:
  DesktopServices s_;
  std::string os_;
};

}  // namespace orvalia::host
