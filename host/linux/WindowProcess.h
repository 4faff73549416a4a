#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/EventLoop.h"
#include "host/common/PageChannel.h"
#include "host/common/ReloadBudget.h"
#include "host/common/WindowControl.h"
#include "host/common/WindowPrestart.h"
#include "host/linux/WindowLink.h"

namespace orvalia::host {

// The window "main" as the resident program holds it: the window, its web view and the engine's
// processes live in a window process (red-orvalia-window) that is started when the window is
// to be shown, or prepared when a show is likely (prepare()), and ended once the window has stayed
// hidden for RELEASE_AFTER_HIDDEN_MS, or a prepared one was not shown within its hold. While there
// is none, the page is simply not loaded: messages for it are dropped.
// The window program is opened once, at construction, and every window process is started from
// that open file: a package upgrade replaces the installed file under a running program, and the
// window program of another version would serve another page to this program's bridge. The new
// version runs from the program's next start.
class WindowProcess final : public WindowControl, public PageChannel, public WindowPrestart {
 public:
  static constexpr std::int64_t RELEASE_AFTER_HIDDEN_MS = 60000;

  // What the window process needs to build the window.
  struct Options {
    std::string program;  // the window process's executable
    bool developmentServer = false;
    bool developerTools = false;
    std::string serviceOrigin;
    std::string dataDir;
    std::string cacheDir;
    std::string iconFile;
  };

  // Opens options.program; when it cannot, window processes are started from its path.
  WindowProcess(EventLoop& loop, Options options);
  ~WindowProcess() override;
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Starts the window process when there is none; throws HostError when it cannot start.
  void show() override;
  void unminimize() override;
  void setFocus() override;
  void hide() override;
  bool isVisible() const override { return visible_; }

  void postMessage(const std::string& message) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;
  std::uint64_t pageId() const override { return (generation_ << 32) | page_; }
  void pageReady() override;

  // Starts the window process when there is none and has it map the window out of sight, so the
  // page loads and paints before the show; throws HostError when it cannot start.
  void prepare(std::int64_t holdMs) override;
  void keepPrepared(std::int64_t holdMs) override;

 private:
  void start();
  void noteReplacedProgram();
  void release();
  void gone();
  void armRelease();
  void releaseAfter(std::int64_t ms);
  void send(const nlohmann::json& message);
  void handle(const nlohmann::json& message);

  EventLoop& loop_;
  Options options_;
  int programFd_ = -1;  // the window program as it was at start-up
  bool replacementLogged_ = false;
  std::unique_ptr<WindowLink> link_;
  int pid_ = 0;
  unsigned childWatch_ = 0;
  std::uint64_t generation_ = 0;  // one per window process
  std::uint64_t page_ = 0;        // the page's number within the window process
  bool visible_ = false;
  TimerId releaseTimer_ = 0;
  std::int64_t releaseAtMs_ = 0;  // when releaseTimer_ fires
  bool prepared_ = false;         // made by prepare() and not shown since
  ReloadBudget reloads_;  // across window processes: a page that keeps crashing is not rebuilt
  std::function<void(const std::string&, const std::string&)> receiver_;
};

}  // namespace orvalia::host
