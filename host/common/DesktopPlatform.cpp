#include "host/common/DesktopPlatform.h"

#include <memory>

#include "host/common/HostCommands.h"

namespace orvalia::host {

DesktopPlatform::DesktopPlatform(DesktopServices services)
    : s_(std::move(services)), os_(s_.osKind) {}

Task<HttpResponse> DesktopPlatform::fetch(std::string url, HttpRequest request) {
  return s_.http(std::move(url), std::move(request));
}

Task<std::optional<std::string>> DesktopPlatform::connectionRoute(std::string url) {
  if (!s_.proxyFor) co_return std::nullopt;
  co_return co_await s_.proxyFor(std::move(url));
}

Task<std::optional<std::string>> DesktopPlatform::tokenGet() {
  const std::optional<SecretString> token = co_await s_.vault.get();
  if (!token) co_return std::nullopt;
  co_return token->view();
}

Task<void> DesktopPlatform::tokenSet(std::string token) {
  co_await s_.vault.set(SecretString(std::move(token)));
}

Task<void> DesktopPlatform::tokenClear() {
  co_await s_.vault.clear();
}

Task<void> DesktopPlatform::notify(std::string title, std::string body) {
  bool permitted = co_await s_.notifier.permitted();
  if (!permitted) permitted = co_await s_.notifier.requestPermission();
  if (permitted) co_await s_.notifier.show(std::move(title), std::move(body));
}

// Not a coroutine: built by GCC 12, the coroutine form released `press` once too often when the
// registration failed after a suspension (a use-after-free under ASan once the handler went).
Task<void> DesktopPlatform::registerShortcut(std::string accelerator,
                                             std::function<void()> onPress) {
  try {
    if (s_.hotkeys.isRegistered(accelerator)) s_.hotkeys.unregisterHotkey(accelerator);
    // The press reaches the core from the loop, never from inside the OS service's dispatch.
    auto press = std::make_shared<std::function<void()>>(std::move(onPress));
    EventLoop* loop = &s_.loop;
    return s_.hotkeys.registerHotkey(accelerator, [press, loop](HotkeyState state) {
      if (state == HotkeyState::Pressed) loop->post([press] { (*press)(); });
    });
  } catch (...) {
    return failed<void>(std::current_exception());
  }
}

Task<void> DesktopPlatform::unregisterShortcut(std::string accelerator) {
  if (s_.hotkeys.isRegistered(accelerator)) s_.hotkeys.unregisterHotkey(accelerator);
  co_return;
}

Task<bool> DesktopPlatform::isShortcutRegistered(std::string accelerator) {
  co_return s_.hotkeys.isRegistered(accelerator);
}

Task<LocationPermissionState> DesktopPlatform::locationPermission() {
  if (s_.location == nullptr) co_return LocationPermissionState::Unknown;
  try {
    co_return s_.location->permission();
  } catch (...) {
    co_return LocationPermissionState::Unknown;
  }
}

Task<bool> DesktopPlatform::notificationsGranted() {
  const bool granted = co_await s_.notifier.permitted();
  co_return granted;
}

Task<bool> DesktopPlatform::autostartEnabled() {
  co_return s_.autostart.isEnabled();
}

Task<void> DesktopPlatform::showWindow() {
  s_.window.show();
  s_.window.unminimize();
  s_.window.setFocus();
  co_return;
}

Task<bool> DesktopPlatform::launchedHidden() {
  co_return launched_hidden(s_.arguments());
}

Task<void> DesktopPlatform::enableAutostart() {
  s_.autostart.enable();
  co_return;
}

Task<void> DesktopPlatform::onTrayCancel(std::function<void()> handler) {
  s_.events.listen(HostEvents::TRAY_CANCEL, std::move(handler));
  co_return;
}

Task<void> DesktopPlatform::onOpenSettings(std::function<void()> handler) {
  s_.events.listen(HostEvents::OPEN_SETTINGS, std::move(handler));
  co_return;
}

Settings DesktopPlatform::loadSettings() {
  return s_.settings.load();
}

void DesktopPlatform::saveSettings(const Settings& settings) {
  s_.settings.save(settings);
}

}  // namespace orvalia::host
