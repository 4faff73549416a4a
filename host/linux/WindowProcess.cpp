#include "host/linux/WindowProcess.h"

#include <fcntl.h>
#include <glib.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/linux/WindowProtocol.h"

namespace orvalia::host {

namespace {
constexpr int LINK_FD_IN_CHILD = 3;
// The window program's open file in the child, which is started through it.
constexpr int PROGRAM_FD_IN_CHILD = 4;
}  // namespace

WindowProcess::WindowProcess(EventLoop& loop, Options options)
    : WindowLifetime(loop), loop_(loop), options_(std::move(options)) {
  programFd_ = ::open(options_.program.c_str(), O_RDONLY | O_CLOEXEC);
  if (programFd_ < 0) {
    spdlog::warn("the window program {} cannot be opened ({}): it is started by its path",
                 options_.program, g_strerror(errno));
  }
}

WindowProcess::~WindowProcess() {
  endLink();
  if (childWatch_ != 0) g_source_remove(childWatch_);
  if (programFd_ >= 0) ::close(programFd_);
}

// Said once: every later window process of this run is started the same way.
void WindowProcess::noteReplacedProgram() {
  if (replacementLogged_) return;
  struct stat opened {};
  struct stat installed {};
  if (::fstat(programFd_, &opened) != 0) return;
  if (::stat(options_.program.c_str(), &installed) == 0 && installed.st_dev == opened.st_dev &&
      installed.st_ino == opened.st_ino) {
    return;
  }
  replacementLogged_ = true;
  spdlog::warn(
      "the window program {} was replaced since this program started (a package upgrade): "
      "starting the one of version {} opened at start-up; the new version runs from the next start",
      options_.program, HostConfig::VERSION);
}

void WindowProcess::makePage() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw HostError("no socket for the window process");
  }
  const bool opened = programFd_ >= 0;
  if (opened) noteReplacedProgram();
  // Through the open file, the installed path still as its argv[0]: what ps and the sanitizers'
  // options (by program name) go by.
  std::string file = "/proc/self/fd/" + std::to_string(PROGRAM_FD_IN_CHILD);
  gchar* fromOpened[] = {file.data(), options_.program.data(), nullptr};
  gchar* fromPath[] = {options_.program.data(), nullptr};
  const gint source[] = {fds[1], programFd_};
  const gint target[] = {LINK_FD_IN_CHILD, PROGRAM_FD_IN_CHILD};
  GPid pid = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD |
                                              (opened ? G_SPAWN_FILE_AND_ARGV_ZERO : 0));
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, opened ? fromOpened : fromPath, nullptr, flags, nullptr, nullptr, -1, -1, -1, source,
      target, opened ? 2 : 1, &pid, nullptr, nullptr, nullptr, &error);
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    std::string why = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    throw HostError("the window process did not start: " + why);
  }
  pid_ = pid;
  ++generation_;
  page_ = 0;
  // Reaps it whenever it ends; a child watch is woken by SIGCHLD, never by polling.
  childWatch_ = g_child_watch_add(
      pid,
      [](GPid child, gint, gpointer data) {
        g_spawn_close_pid(child);
        auto* self = static_cast<WindowProcess*>(data);
        if (self->pid_ == child) self->pid_ = 0;
        self->childWatch_ = 0;
      },
      this);
  link_ = std::make_unique<WindowLink>(
      fds[0], [this](const nlohmann::json& message) { handle(message); }, [this] { gone(); });
  spdlog::info("window process {} started", pid_);
  send({{WindowProtocol::OP, WindowProtocol::OP_INIT},
        {WindowProtocol::DEVELOPMENT_SERVER, options_.developmentServer},
        {WindowProtocol::DEVELOPER_TOOLS, options_.developerTools},
        {WindowProtocol::SERVICE_ORIGIN, options_.serviceOrigin},
        {WindowProtocol::DATA_DIR, options_.dataDir},
        {WindowProtocol::CACHE_DIR, options_.cacheDir},
        {WindowProtocol::ICON_FILE, options_.iconFile}});
  readyToShow();  // the window process keeps the window out of sight until the page has painted
}

void WindowProcess::send(const nlohmann::json& message) {
  if (link_ && !link_->send(message)) spdlog::warn("the window process does not listen");
}

void WindowProcess::showWindow() {
  spdlog::debug("window: show requested");
  send({{WindowProtocol::OP, WindowProtocol::OP_SHOW}});
}

void WindowProcess::stageWindow() {
  spdlog::debug("window: preparing it out of sight");
  send({{WindowProtocol::OP, WindowProtocol::OP_PREPARE}});
}

void WindowProcess::unminimizeWindow() {
  send({{WindowProtocol::OP, WindowProtocol::OP_UNMINIMIZE}});
}

void WindowProcess::focusWindow() {
  if (!link_) show();
  send({{WindowProtocol::OP, WindowProtocol::OP_FOCUS}});
}

void WindowProcess::hideWindow() {
  send({{WindowProtocol::OP, WindowProtocol::OP_HIDE}});
  visible_ = false;
}

void WindowProcess::releasePage(Release why) {
  if (why == Release::PREPARED_NOT_SHOWN) {
    spdlog::info("window prepared for the tray menu and not shown: ending the window process");
  } else {
    spdlog::info("window hidden for {} s: ending the window process",
                 RELEASE_AFTER_HIDDEN_MS / 1000);
  }
  endLink();
  ++generation_;
  page_ = 0;
  malloc_trim(0);  // what the page's traffic left behind here
}

void WindowProcess::endLink() {
  if (!link_) return;
  send({{WindowProtocol::OP, WindowProtocol::OP_QUIT}});
  link_.reset();
}

void WindowProcess::gone() {
  // The link calls this from its own callback: it goes once that has returned.
  loop_.post([this, generation = generation_] {
    if (generation != generation_ || !link_) return;
    spdlog::warn("the window process ended");
    link_.reset();
    ++generation_;
    page_ = 0;
    visible_ = false;
    pageGone();
  });
}

void WindowProcess::postMessage(const std::string& message) {
  if (link_)
    send({{WindowProtocol::OP, WindowProtocol::OP_MESSAGE}, {WindowProtocol::TEXT, message}});
}

void WindowProcess::onMessage(
    std::function<void(const std::string&, const std::string&)> receiver) {
  receiver_ = std::move(receiver);
}

void WindowProcess::pageReady() {
  send({{WindowProtocol::OP, WindowProtocol::OP_READY}});
}

void WindowProcess::handle(const nlohmann::json& message) {
  using P = WindowProtocol;
  const std::string event = message.value(P::EVENT, "");
  if (event == P::EV_MESSAGE) {
    if (receiver_) receiver_(message.value(P::TEXT, ""), message.value(P::ORIGIN, ""));
  } else if (event == P::EV_PAGE) {
    page_ = message.value(P::ID, std::uint64_t{0}) & 0xFFFFFFFFu;
  } else if (event == P::EV_VISIBLE) {
    visible_ = message.value(P::VALUE, false);
    if (visible_) {
      windowShown();
    } else {
      windowHidden();
    }
  } else if (event == P::EV_ENDED) {
    const int reason = message.value(P::REASON, -1);
    if (!reloads_.tryReload(loop_.nowMs())) {
      spdlog::error("web process ended (reason {}) again; leaving the window blank", reason);
      return;
    }
    spdlog::warn("web process ended (reason {}); reloading the page", reason);
    send({{P::OP, P::OP_RELOAD}});
  } else if (event == P::EV_LOG) {
    const int level = message.value(P::LEVEL, static_cast<int>(spdlog::level::info));
    const auto at =
        spdlog::log_clock::time_point(std::chrono::duration_cast<spdlog::log_clock::duration>(
            std::chrono::microseconds(message.value(P::AT_US, std::int64_t{0}))));
    spdlog::default_logger_raw()->log(
        at.time_since_epoch().count() != 0 ? at : spdlog::log_clock::now(), spdlog::source_loc{},
        static_cast<spdlog::level::level_enum>(level),
        "window: " + message.value(P::TEXT, std::string()));
  }
}

}  // namespace orvalia::host
