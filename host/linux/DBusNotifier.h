#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

#include "host/common/Notifier.h"

namespace orvalia::host {

// Desktop notifications through the session's notification server (org.freedesktop.Notifications),
// every call asynchronous on the loop's main context, so a hung server holds up nothing but its own
// answers. The desktop has no per-program permission: notifications are permitted when a server
// answers. Each notification carries the program's icon (iconFile, when there is one) as its
// app_icon and image-path, and names the program's desktop entry.
class DBusNotifier final : public Notifier {
 public:
  DBusNotifier(std::string appName, const std::string& iconFile);
  // Calls still out fail as abandoned; notifications already asked for still reach the server.
  ~DBusNotifier() override;
  DBusNotifier(const DBusNotifier&) = delete;
  DBusNotifier& operator=(const DBusNotifier&) = delete;

  Task<bool> permitted() override;
  // There is nobody to ask: the server is asked again whether it answers.
  Task<bool> requestPermission() override;
  // The service's texts are shown as written: escaped for a server that reads body markup.
  Task<void> show(std::string title, std::string body) override;

 private:
  struct Shared;
  template <class T>
  struct Call;
  // The session bus, connected on first use (again after a failure); null without one.
  GDBusConnection* bus();
  // Whether the server reads the body as markup (its "body-markup" capability).
  Task<bool> readsBodyMarkup();
  // One Notify call with the body as the server is to get it.
  Task<void> notify(std::string title, std::string body);

  std::string appName_;
  std::string iconUri_;  // "" without an icon
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  std::shared_ptr<Shared> shared_;  // what the answers of calls in flight still reach
};

}  // namespace orvalia::host
