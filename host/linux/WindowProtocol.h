#pragma once

namespace orvalia::host {

// What the program and its window process say over their link (WindowLink): the program sends
// {"op": …}, the window process tells {"ev": …}; the fields each one carries are named after it.
struct WindowProtocol {
  static constexpr const char* OP = "op";
  static constexpr const char* EVENT = "ev";

  // The program's requests.
  // Builds the window: DEVELOPMENT_SERVER, DEVELOPER_TOOLS, SERVICE_ORIGIN, DATA_DIR, CACHE_DIR,
  // ICON_FILE.
  static constexpr const char* OP_INIT = "init";
  static constexpr const char* OP_SHOW = "show";
  // Maps the window out of sight so the page paints before a show.
  static constexpr const char* OP_PREPARE = "prepare";
  static constexpr const char* OP_UNMINIMIZE = "unminimize";
  static constexpr const char* OP_FOCUS = "focus";
  static constexpr const char* OP_HIDE = "hide";
  static constexpr const char* OP_MESSAGE = "message";  // TEXT, for the page
  static constexpr const char* OP_READY = "ready";      // the page has been sent the state
  static constexpr const char* OP_RELOAD = "reload";    // after its web process ended
  static constexpr const char* OP_QUIT = "quit";

  // What the window process tells.
  static constexpr const char* EV_PAGE = "page";        // ID: another page is loaded
  static constexpr const char* EV_VISIBLE = "visible";  // VALUE: mapped for a show, or not
  static constexpr const char* EV_ENDED = "ended";      // REASON: the web process ended
  static constexpr const char* EV_MESSAGE = "message";  // TEXT and ORIGIN: from the page
  static constexpr const char* EV_LOG = "log";          // LEVEL, AT_US and TEXT: a log line

  static constexpr const char* DEVELOPMENT_SERVER = "developmentServer";
  static constexpr const char* DEVELOPER_TOOLS = "developerTools";
  static constexpr const char* SERVICE_ORIGIN = "serviceOrigin";
  static constexpr const char* DATA_DIR = "dataDir";
  static constexpr const char* CACHE_DIR = "cacheDir";
  static constexpr const char* ICON_FILE = "iconFile";
  static constexpr const char* TEXT = "text";
  static constexpr const char* ORIGIN = "origin";
  static constexpr const char* ID = "id";
  static constexpr const char* VALUE = "value";
  static constexpr const char* REASON = "reason";
  static constexpr const char* LEVEL = "level";
  static constexpr const char* AT_US = "atUs";
};

}  // namespace orvalia::host
