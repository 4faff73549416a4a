#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/EventLoop.h"
#include "host/common/PageChannel.h"
#include "host/common/ReloadBudget.h"
#include "host/common/WindowLifetime.h"
#include "host/linux/WindowLink.h"

namespace orvalia::host {

// The window "main" as the resident program holds it: the window, its web view and the engine's
// processes live in a window process (red-orvalia-window), which is its page in WindowLifetime's
// terms: started to show the window or to prepare it, ended once the window is let go. The window
// process itself keeps the window out of sight until the page has painted, so a show goes to it at
// once. While there is none, the page is simply not loaded: messages for it are dropped.
// The window program is opened once, at construction, and every window process is started from
// that open file: a package upgrade replaces the installed file under a running program, and the
// window program of another version would serve another page to this program's bridge. The new
// version runs from the program's next start.
class WindowProcess final : public WindowLifetime, public PageChannel {
 public:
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

  void postMessage(const std::string& message) override;
  void onMessage(std::function<void(const std::string&, const std::string&)> receiver) override;
  std::uint64_t pageId() const override { return (generation_ << 32) | page_; }
  void pageReady() override;

 private:
  // Starts the window process; throws HostError when it cannot start.
  void makePage() override;
  void releasePage(Release why) override;
  void stageWindow() override;
  void showWindow() override;
  void unminimizeWindow() override;
  void focusWindow() override;
  void hideWindow() override;
  bool windowVisible() const override { return visible_; }

  void noteReplacedProgram();
  void endLink();
  void gone();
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
  ReloadBudget reloads_;  // across window processes: a page that keeps crashing is not rebuilt
  std::function<void(const std::string&, const std::string&)> receiver_;
};

}  // namespace orvalia::host
