#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/EventLoop.h"
#include "core/http/Http.h"
#include "core/platform/Platform.h"
#include "core/platform/SettingsStore.h"

namespace orvalia {

// A scriptable Platform: every member call is recorded in order, any member can be made to fail
// (HostError, as a host command would), and the outside world (tray, shortcut presses, the vault,
// the permission) is driven by the test.
class FakePlatform : public Platform {
 public:
  FakePlatform(EventLoop& loop, Console& console) : loop_(loop), console_(console) {}

  // ---- script ----
  std::string osKind = "windows";
  std::optional<std::string> token;          // the vault
  std::set<std::string> failing;             // member names that fail, e.g. "tokenGet"
  bool tokenSetWritesBeforeFailing = false;  // a failing tokenSet leaves the token behind
  std::set<std::string> heldByOthers;        // accelerators another program holds
  std::optional<std::string> noShortcuts;    // every registration fails: the desktop's reason
  LocationPermissionState permission = LocationPermissionState::Granted;
  bool notificationsAllowed = true;
  bool autostart = false;
  bool hidden = false;  // launchedHidden's answer
  HttpFunction http;    // fetch; none: fails as "no answer"
  // connectionRoute's answer: the proxy ("" direct), or none (the route is not told); the address
  // asked for goes to routeAsked. Fails when "connectionRoute" is in failing.
  std::optional<std::string> route;
  std::vector<std::string> routeAsked;
  LocationService* location = nullptr;
  SettingsStore* store = nullptr;  // none: the in-memory record below
  Settings memorySettings;

  // ---- what happened ----
  std::vector<std::string> calls;  // member names, with the accelerator for shortcut members
  std::vector<std::pair<std::string, std::string>> notifications;  // shown (title, body)
  std::map<std::string, std::function<void()>> shortcuts;          // registered, by accelerator
  std::vector<std::function<void()>> trayCancelHandlers;
  std::vector<std::function<void()>> openSettingsHandlers;
  std::vector<Settings> saved;  // every saveSettings record, in order

  // How often a member was called (for shortcut members, any accelerator).
  std::size_t count(const std::string& member) const;
  // Whether a member was called at all.
  bool called(const std::string& member) const { return count(member) > 0; }

  // The user presses / releases a registered shortcut; a release never reaches the handler,
  // like the shipped port.
  bool press(const std::string& accelerator);
  void release(const std::string& accelerator);
  // The tray menu's two requests.
  void fireTrayCancel();
  void fireOpenSettings();

  // ---- Platform ----
  std::string os() const override { return osKind; }
  Task<HttpResponse> fetch(std::string url, HttpRequest request) override;
  Task<std::optional<std::string>> connectionRoute(std::string url) override;
  Task<std::optional<std::string>> tokenGet() override;
  Task<void> tokenSet(std::string value) override;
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
  LocationService* locationService() override { return location; }
  Console& console() override { return console_; }
  EventLoop& loop() override { return loop_; }

 private:
  // Records the call; true when the script makes it fail.
  bool enter(const std::string& member, const std::string& argument = "");

  EventLoop& loop_;
  Console& console_;
};

}  // namespace orvalia
