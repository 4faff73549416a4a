#pragma once

// Hand-driven stand-ins for the host's OS services.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/async/Task.h"
#include "core/errors/Errors.h"
#include "host/common/AutostartService.h"
#include "host/common/HotkeyService.h"
#include "host/common/HttpClient.h"
#include "host/common/LocationAccess.h"
#include "host/common/Notifier.h"
#include "host/common/PageChannel.h"
#include "host/common/WakeSignals.h"
#include "host/common/WindowControl.h"

namespace orvalia::host {

// Records the steps tried; the step named in failAt throws.
class FakeWindow final : public WindowControl {
 public:
  std::vector<std::string> steps;
  std::string failAt;
  bool visible = false;

  void show() override {
    step("show");
    visible = true;
  }
  void unminimize() override { step("unminimize"); }
  void setFocus() override { step("setFocus"); }
  void hide() override {
    step("hide");
    visible = false;
  }
  bool isVisible() const override { return visible; }

 private:
  void step(const std::string& name) {
    steps.push_back(name);
    if (name == failAt) throw HostError(name + " failed");
  }
};

// Grabs by exact accelerator text; `taken` ones are held by "another program".
class FakeHotkeys final : public HotkeyService {
 public:
  std::map<std::string, std::function<void(HotkeyState)>> held;
  std::vector<std::string> taken;
  std::vector<std::string> log;  // "register X" / "unregister X"
  bool answerLater = false;      // registrations wait for the test to settle them
  std::vector<Resolver<void>> waiting;

  Task<void> registerHotkey(const std::string& accelerator,
                            std::function<void(HotkeyState)> onEvent) override {
    log.push_back("register " + accelerator);
    for (const auto& t : taken) {
      if (t == accelerator) throw HostError("another program already holds " + accelerator);
    }
    if (held.count(accelerator) != 0) throw HostError("already registered " + accelerator);
    held[accelerator] = std::move(onEvent);
    if (!answerLater) return ready();
    auto [task, resolver] = makePromise<void>();
    waiting.push_back(resolver);
    return std::move(task);
  }
  void unregisterHotkey(const std::string& accelerator) override {
    log.push_back("unregister " + accelerator);
    held.erase(accelerator);
  }
  bool isRegistered(const std::string& accelerator) const override {
    return held.count(accelerator) != 0;
  }
  // Delivers a key transition as the OS would.
  void fire(const std::string& accelerator, HotkeyState state) { held.at(accelerator)(state); }
};

// permitted/requestPermission answer scripted values; shown notifications are kept. Each answer is
// a task that is already settled, so callers still go through the loop.
class FakeNotifier final : public Notifier {
 public:
  bool serverAnswers = true;
  bool grantOnRequest = false;
  int permissionRequests = 0;
  std::vector<std::pair<std::string, std::string>> shown;
  bool showFails = false;

  Task<bool> permitted() override { return ready(serverAnswers); }
  Task<bool> requestPermission() override {
    ++permissionRequests;
    if (grantOnRequest) serverAnswers = true;
    return ready(serverAnswers);
  }
  Task<void> show(std::string title, std::string body) override {
    if (showFails) return failed<void>(HostError("notification server gone"));
    shown.emplace_back(std::move(title), std::move(body));
    return ready();
  }
};

class FakeAutostart final : public AutostartService {
 public:
  bool enabled = false;
  bool enableFails = false;
  void enable() override {
    if (enableFails) throw HostError("cannot write the entry");
    enabled = true;
  }
  bool isEnabled() const override { return enabled; }
};

class FakeLocationAccess final : public LocationAccess {
 public:
  LocationPermissionState state = LocationPermissionState::Unknown;
  bool throws = false;
  void getCurrentPosition(const PositionOptions&, std::function<void(Position)>,
                          std::function<void(PositionError)> onError) override {
    onError(PositionError{2});
  }
  LocationPermissionState permission() const override {
    if (throws) throw HostError("cannot read");
    return state;
  }
};

// Keeps the messages the host posted and lets the test send page messages; `page` stands for the
// page loaded now, and messagesAtReady for how many had been posted when it was last called ready.
class FakePage final : public PageChannel {
 public:
  std::vector<std::string> messages;
  std::function<void(const std::string&, const std::string&)> receiver;
  std::uint64_t page = 1;
  std::optional<std::size_t> messagesAtReady;

  void postMessage(const std::string& message) override { messages.push_back(message); }
  std::uint64_t pageId() const override { return page; }
  void pageReady() override { messagesAtReady = messages.size(); }
  void onMessage(std::function<void(const std::string&, const std::string&)> r) override {
    receiver = std::move(r);
  }
  void send(const std::string& text, const std::string& origin) { receiver(text, origin); }
};

// Records each exchange's address and fails it as an unreachable service would; counts the drops.
class FakeHttpClient final : public HttpClient {
 public:
  std::vector<std::string> urls;
  int drops = 0;

  Task<HttpResponse> fetch(std::string url, HttpRequest) override {
    urls.push_back(std::move(url));
    return failed<HttpResponse>(HostError("no network"));
  }
  void dropIdleConnections() override { ++drops; }
  Task<std::string> proxyFor(std::string) override { return ready(std::string()); }
};

// Resume and network-change events, fired by the test.
class FakeWakeSignals final : public WakeSignals {
 public:
  Handler handler;

  void onWake(Handler h) override { handler = std::move(h); }
  void fire(const std::string& what) { handler(what); }
};

}  // namespace orvalia::host
