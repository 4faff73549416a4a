// The window process: the window "main" with its web view, driven by the program over the link
// on fd 3. It ends when the program says so or goes away.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>

#include "host/common/AssetServer.h"
#include "host/common/EmbeddedAssets.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/LinkLogSink.h"
#include "host/linux/Logging.h"
#include "host/linux/MainWindow.h"
#include "host/linux/WebKitView.h"
#include "host/linux/WindowLink.h"
#include "host/linux/WindowProtocol.h"

namespace {

constexpr int LINK_FD = 3;
// The program starts this one through its own open file of it, handed over here.
constexpr int PROGRAM_FD = 4;
constexpr const char* PROCESS_NAME = "red-orvalia-window";
// An X server that resets when its last client leaves refuses connections for a moment; the
// window was asked for, so it waits that out (2 s at most) rather than never appearing.
constexpr int DISPLAY_OPEN_ATTEMPTS = 20;
constexpr int DISPLAY_RETRY_DELAY_MS = 100;

using orvalia::host::MainWindow;
using orvalia::host::WebKitView;
using P = orvalia::host::WindowProtocol;

WebKitView::Options viewOptionsFrom(const nlohmann::json& init) {
  WebKitView::Options options;
  options.developmentServer = init.value(P::DEVELOPMENT_SERVER, false);
  options.developerTools = init.value(P::DEVELOPER_TOOLS, false);
  options.serviceOrigin = init.value(P::SERVICE_ORIGIN, "");
  options.dataDir = init.value(P::DATA_DIR, "");
  options.cacheDir = init.value(P::CACHE_DIR, "");
  return options;
}

MainWindow::Options windowOptionsFrom(const nlohmann::json& init) {
  MainWindow::Options options;
  options.iconFile = init.value(P::ICON_FILE, "");
  return options;
}

bool openDisplay(int& argc, char**& argv) {
  for (int attempt = 1;; ++attempt) {
    if (gtk_init_check(&argc, &argv)) {
      if (attempt > 1) spdlog::info("the display answered at attempt {}", attempt);
      return true;
    }
    if (attempt == DISPLAY_OPEN_ATTEMPTS) return false;
    g_usleep(DISPLAY_RETRY_DELAY_MS * G_TIME_SPAN_MILLISECOND);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Started through /proc/self/fd/4 the kernel names the process "4": its name, as ps shows it.
  prctl(PR_SET_NAME, PROCESS_NAME);
  ::close(PROGRAM_FD);           // the running image keeps the file; nothing here reads it
  g_set_prgname("red-orvalia");  // the name the desktop and accessibility tools show
  orvalia::host::GlibLoop loop;
  orvalia::host::AssetServer assets(orvalia::host::embeddedAssets());
  std::unique_ptr<WebKitView> view;  // outlives the window, which shows it
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<orvalia::host::WindowLink> link;

  auto handle = [&](const nlohmann::json& message) {
    const std::string op = message.value(P::OP, "");
    try {
      if (op == P::OP_INIT && !window) {
        spdlog::debug("building the window");
        WebKitView::Events events;
        events.pageChanged = [&](std::uint64_t page) {
          link->send({{P::EVENT, P::EV_PAGE}, {P::ID, page}});
        };
        events.webProcessEnded = [&](int reason) {
          link->send({{P::EVENT, P::EV_ENDED}, {P::REASON, reason}});
        };
        events.ready = [&] {
          if (window) window->pageReady();
        };
        MainWindow::Listener listener;
        listener.visibilityChanged = [&](bool visible) {
          link->send({{P::EVENT, P::EV_VISIBLE}, {P::VALUE, visible}});
        };
        // The web view first: its engine processes start while GTK builds the window and its
        // theme. Both or neither.
        auto builtView = std::make_unique<WebKitView>(assets, viewOptionsFrom(message), events);
        auto builtWindow =
            std::make_unique<MainWindow>(*builtView, loop, windowOptionsFrom(message), listener);
        view = std::move(builtView);
        window = std::move(builtWindow);
        view->onMessage([&](const std::string& text, const std::string& origin) {
          link->send({{P::EVENT, P::EV_MESSAGE}, {P::TEXT, text}, {P::ORIGIN, origin}});
        });
        return;
      }
      if (op == P::OP_QUIT) {
        gtk_main_quit();
        return;
      }
      if (!window) return;
      if (op == P::OP_SHOW) window->show();
      if (op == P::OP_PREPARE) window->prepare();
      if (op == P::OP_UNMINIMIZE) window->unminimize();
      if (op == P::OP_FOCUS) window->setFocus();
      if (op == P::OP_HIDE) window->hide();
      if (op == P::OP_MESSAGE) view->postMessage(message.value(P::TEXT, ""));
      if (op == P::OP_READY) view->pageReady();
      if (op == P::OP_RELOAD) view->reload();
    } catch (const std::exception& e) {
      spdlog::error("{} failed: {}", op, e.what());
    }
  };
  link = std::make_unique<orvalia::host::WindowLink>(LINK_FD, handle, [] { gtk_main_quit(); });

  auto logger = std::make_shared<spdlog::logger>(
      "window", std::make_shared<orvalia::host::LinkLogSink>(*link));
  orvalia::host::applyRequestedLevel(*logger);
  spdlog::set_default_logger(logger);
  spdlog::debug("window process running");
  g_setenv("GDK_GL", "disable", TRUE);
  if (!openDisplay(argc, argv)) {
    spdlog::error("the window process has no display");
    return 1;
  }
  spdlog::debug("GTK ready");

  gtk_main();
  window.reset();
  view.reset();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("window"));
  link.reset();
  return 0;
}
