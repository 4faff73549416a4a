#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/async/EventLoop.h"
#include "core/async/Task.h"
#include "core/http/Http.h"
#include "core/platform/Console.h"
#include "core/platform/LocationService.h"
#include "core/platform/Settings.h"

namespace orvalia {

enum class LocationPermissionState { Granted, Prompt, Denied, Unknown };

// "granted", "prompt", "denied" or "unknown": the state as the page reads it.
const char* permissionText(LocationPermissionState state);

// Everything the core needs from the host and the operating system. Members returning a Task
// complete later; a failure is an exception (HostError for host failures).
class Platform {
 public:
  virtual ~Platform() = default;

  // OS kind for the user texts: "windows", "macos" or "linux".
  virtual std::string os() const = 0;
  // One HTTP exchange through the host's client (allow-listed); fails when no response came.
  virtual Task<HttpResponse> fetch(std::string url, HttpRequest request) = 0;
  // The stored device token, or none when none is stored.
  virtual Task<std::optional<std::string>> tokenGet() = 0;
  // Stores the device token, replacing any previous one.
  virtual Task<void> tokenSet(std::string token) = 0;
  // Removes the device token; succeeds when there is none.
  virtual Task<void> tokenClear() = 0;
  // Shows a desktop notification (asking for permission when not granted); never waits for the
  // user.
  virtual Task<void> notify(std::string title, std::string body) = 0;
  // Registers a global shortcut (re-registering one this program holds); onPress per "Pressed".
  virtual Task<void> registerShortcut(std::string accelerator, std::function<void()> onPress) = 0;
  // Unregisters a shortcut this program holds; nothing when it holds none.
  virtual Task<void> unregisterShortcut(std::string accelerator) = 0;
  // Whether this program holds the shortcut.
  virtual Task<bool> isShortcutRegistered(std::string accelerator) = 0;
  // The location permission; Unknown when it cannot be read (never fails).
  virtual Task<LocationPermissionState> locationPermission() = 0;
  // Whether desktop notifications can be shown.
  virtual Task<bool> notificationsGranted() = 0;
  // Whether the program starts at log-on.
  virtual Task<bool> autostartEnabled() = 0;
  // Shows the main window, restores it and focuses it; stops at the first failing step.
  virtual Task<void> showWindow() = 0;
  // Whether this run was started with "--hidden".
  virtual Task<bool> launchedHidden() = 0;
  // Makes the program start at log-on with "--hidden"; enabling again is harmless.
  virtual Task<void> enableAutostart() = 0;
  // Subscribes to the tray's "tray-cancel" event; completes when the subscription is in place.
  virtual Task<void> onTrayCancel(std::function<void()> handler) = 0;
  // Subscribes to the tray's "open-settings" event; completes when the subscription is in place.
  virtual Task<void> onOpenSettings(std::function<void()> handler) = 0;
  // The stored settings record, at once; the empty record when none or unreadable.
  virtual Settings loadSettings() = 0;
  // Replaces the stored settings record, at once.
  virtual void saveSettings(const Settings& settings) = 0;

  // The proxy that requests to url go through ("" when they go direct), or none when the host
  // cannot tell.
  virtual Task<std::optional<std::string>> connectionRoute(std::string url) {
    (void)url;
    return ready(std::optional<std::string>());
  }

  // The OS location service, or nullptr when there is none.
  virtual LocationService* locationService() = 0;
  // Where the core's diagnostic lines go.
  virtual Console& console() = 0;
  // The loop the core runs on.
  virtual EventLoop& loop() = 0;
};

}  // namespace orvalia
