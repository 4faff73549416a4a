#include "tests/fakes/FakePlatform.h"

#include "core/errors/Errors.h"

namespace orvalia {

bool FakePlatform::enter(const std::string& member, const std::string& argument) {
  calls.push_back(argument.empty() ? member : member + " " + argument);
  return failing.count(member) > 0;
}

std::size_t FakePlatform::count(const std::string& member) const {
  std::size_t n = 0;
  for (const auto& call : calls) {
    if (call == member || call.rfind(member + " ", 0) == 0) ++n;
  }
  return n;
}

bool FakePlatform::press(const std::string& accelerator) {
  auto it = shortcuts.find(accelerator);
  if (it == shortcuts.end()) return false;
  auto handler = it->second;  // the handler may re-register and replace the entry
  handler();
  return true;
}

void FakePlatform::release(const std::string&) {}

void FakePlatform::fireTrayCancel() {
  auto handlers = trayCancelHandlers;
  for (auto& handler : handlers) handler();
}

void FakePlatform::fireOpenSettings() {
  auto handlers = openSettingsHandlers;
  for (auto& handler : handlers) handler();
}

Task<HttpResponse> FakePlatform::fetch(std::string url, HttpRequest request) {
  if (enter("fetch", request.method + " " + url) || !http) {
    return failed<HttpResponse>(HostError("fetch: no answer"));
  }
  return http(std::move(url), std::move(request));
}

Task<std::optional<std::string>> FakePlatform::connectionRoute(std::string url) {
  routeAsked.push_back(std::move(url));  // kept out of calls: most tests never look
  if (failing.count("connectionRoute") != 0) {
    return failed<std::optional<std::string>>(HostError("no route"));
  }
  return ready(route);
}

Task<std::optional<std::string>> FakePlatform::tokenGet() {
  if (enter("tokenGet")) return failed<std::optional<std::string>>(HostError("token_get failed"));
  return ready(token);
}

Task<void> FakePlatform::tokenSet(std::string value) {
  if (enter("tokenSet")) {
    if (tokenSetWritesBeforeFailing) token = value;
    return failed<void>(HostError("token_set failed"));
  }
  token = std::move(value);
  return ready();
}

Task<void> FakePlatform::tokenClear() {
  if (enter("tokenClear")) return failed<void>(HostError("token_clear failed"));
  token.reset();
  return ready();
}

Task<void> FakePlatform::notify(std::string title, std::string body) {
  if (enter("notify")) return failed<void>(HostError("notify failed"));
  if (notificationsAllowed) notifications.emplace_back(std::move(title), std::move(body));
  return ready();
}

Task<void> FakePlatform::registerShortcut(std::string accelerator, std::function<void()> onPress) {
  if (enter("registerShortcut", accelerator) || heldByOthers.count(accelerator) > 0) {
    return failed<void>(HostError("shortcut " + accelerator + " is held by another program"));
  }
  if (noShortcuts) return failed<void>(ShortcutUnavailableError(*noShortcuts));
  shortcuts[accelerator] = std::move(onPress);
  return ready();
}

Task<void> FakePlatform::unregisterShortcut(std::string accelerator) {
  if (enter("unregisterShortcut", accelerator)) {
    return failed<void>(HostError("unregister failed"));
  }
  shortcuts.erase(accelerator);
  return ready();
}

Task<bool> FakePlatform::isShortcutRegistered(std::string accelerator) {
  if (enter("isShortcutRegistered", accelerator)) {
    return failed<bool>(HostError("is-registered failed"));
  }
  return ready(shortcuts.count(accelerator) > 0);
}

Task<LocationPermissionState> FakePlatform::locationPermission() {
  if (enter("locationPermission")) {
    return failed<LocationPermissionState>(HostError("permission query failed"));
  }
  return ready(permission);
}

Task<bool> FakePlatform::notificationsGranted() {
  if (enter("notificationsGranted")) return failed<bool>(HostError("permission check failed"));
  return ready(notificationsAllowed);
}

Task<bool> FakePlatform::autostartEnabled() {
  if (enter("autostartEnabled")) return failed<bool>(HostError("autostart query failed"));
  return ready(autostart);
}

Task<void> FakePlatform::showWindow() {
  if (enter("showWindow")) return failed<void>(HostError("show failed"));
  return ready();
}

Task<bool> FakePlatform::launchedHidden() {
  if (enter("launchedHidden")) return failed<bool>(HostError("launched_hidden failed"));
  return ready(hidden);
}

Task<void> FakePlatform::enableAutostart() {
  if (enter("enableAutostart")) return failed<void>(HostError("autostart failed"));
  autostart = true;
  return ready();
}

Task<void> FakePlatform::onTrayCancel(std::function<void()> handler) {
  if (enter("onTrayCancel")) return failed<void>(HostError("listen failed"));
  trayCancelHandlers.push_back(std::move(handler));
  return ready();
}

Task<void> FakePlatform::onOpenSettings(std::function<void()> handler) {
  if (enter("onOpenSettings")) return failed<void>(HostError("listen failed"));
  openSettingsHandlers.push_back(std::move(handler));
  return ready();
}

Settings FakePlatform::loadSettings() {
  enter("loadSettings");
  return store != nullptr ? store->load() : memorySettings;
}

void FakePlatform::saveSettings(const Settings& settings) {
  enter("saveSettings");
  saved.push_back(settings);
  if (store != nullptr) {
    store->save(settings);
  } else {
    memorySettings = settings;
  }
}

}  // namespace orvalia
