#include "host/linux/MainWindow.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <spdlog/spdlog.h>

#include "core/errors/Errors.h"
#include "host/common/AppOrigin.h"
#include "host/common/HostConfig.h"
#include "host/common/PageScript.h"

namespace orvalia::host {

namespace {
struct GFreeString {
  void operator()(gchar* text) const { g_free(text); }
};
using OwnedString = std::unique_ptr<gchar, GFreeString>;

void failRequest(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}
}  // namespace

MainWindow::MainWindow(const AssetServer& assets, EventLoop& loop, Options options,
                       Listener listener)
    : assets_(assets),
      loop_(loop),
      options_(std::move(options)),
      productionCsp_(HostConfig::productionCsp(options_.serviceOrigin)),
      listener_(std::move(listener)) {
  // The web view first: its engine processes start while GTK builds the window and its theme.
  buildView();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) throw HostError("the window \"main\" cannot be created");
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), HostConfig::WINDOW_TITLE);
  // A fixed inner size. A non-resizable GTK window takes its child's natural size, which for a web
  // view follows the page; equal minimum and maximum hints pin the size instead, and tell the
  // window manager the user cannot resize it.
  static_assert(!HostConfig::WINDOW_RESIZABLE);
  GdkGeometry size{};
  size.min_width = size.max_width = HostConfig::WINDOW_WIDTH_PX;
  size.min_height = size.max_height = HostConfig::WINDOW_HEIGHT_PX;
  gtk_window_set_default_size(GTK_WINDOW(window_), HostConfig::WINDOW_WIDTH_PX,
                              HostConfig::WINDOW_HEIGHT_PX);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &size,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_decorated(GTK_WINDOW(window_), HostConfig::WINDOW_DECORATED);
  if (!options_.iconFile.empty()) {
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), options_.iconFile.c_str(), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&onDelete), this);
  g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     if (self->showWanted_) self->reportVisible(true);
                   }),
                   this);
  g_signal_connect(window_, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     spdlog::debug("window mapped");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<MainWindow*>(data)->reportVisible(false);
                   }),
                   this);
}

MainWindow::~MainWindow() {
  loop_.cancel(showTimer_);
  if (paintCancel_ != nullptr) {
    g_cancellable_cancel(paintCancel_);
    g_object_unref(paintCancel_);
  }
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(contentManager_, this);
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
  if (contentManager_ != nullptr) g_object_unref(contentManager_);
  if (context_ != nullptr) g_object_unref(context_);
}

void MainWindow::buildView() {
  spdlog::debug("building the web view");
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", options_.dataDir.c_str(),
                                      "base-cache-directory", options_.cacheDir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (context_ == nullptr) throw HostError("the web context cannot be created");
  g_signal_connect(
      context_, "initialize-web-process-extensions",
      G_CALLBACK(+[](WebKitWebContext*, gpointer) { spdlog::debug("starting a web process"); }),
      nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, HostConfig::APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, HostConfig::APP_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, HostConfig::APP_SCHEME);
  webkit_web_context_register_uri_scheme(context_, HostConfig::APP_SCHEME, &serveAppScheme, this,
                                         nullptr);

  contentManager_ = webkit_user_content_manager_new();
  g_signal_connect(contentManager_, "script-message-received::orvalia",
                   G_CALLBACK(&onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(contentManager_, "orvalia");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.developerTools);
  // Development builds echo the page's console to standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.developerTools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The page from the development server carries no policy header; it gets the development
  // policy as the view's default instead.
  const std::string devCsp =
      options_.developmentServer ? HostConfig::developmentCsp(options_.serviceOrigin) : "";
  GObject* view = static_cast<GObject*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                   contentManager_, "settings", settings, "default-content-security-policy",
                   devCsp.empty() ? nullptr : devCsp.c_str(), nullptr));
  g_object_unref(settings);
  if (view == nullptr) throw HostError("the web view cannot be created");
  view_ = WEBKIT_WEB_VIEW(view);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&onDecidePolicy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&onPermissionRequest), this);
  g_signal_connect(view_, "query-permission-state", G_CALLBACK(&onQueryPermission), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&onWebProcessTerminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&onLoadChanged), this);

  const std::string url =
      options_.developmentServer ? HostConfig::DEV_SERVER_URL : HostConfig::startUrl();
  spdlog::info("web view built; loading the page from {}", url);
  webkit_web_view_load_uri(view_, url.c_str());
  spdlog::debug("page load requested");
}

void MainWindow::newPage() {
  ++pageId_;
  pageIsReady_ = false;
  if (listener_.pageChanged) listener_.pageChanged(pageId_);
}

void MainWindow::reportVisible(bool visible) {
  if (visible == reportedVisible_) return;
  reportedVisible_ = visible;
  if (listener_.visibilityChanged) listener_.visibilityChanged(visible);
}

void MainWindow::requireWindow() const {
  if (window_ == nullptr) throw HostError("the window \"main\" does not exist");
}

void MainWindow::show() {
  requireWindow();
  if (onScreen_) return;
  showWanted_ = true;
  if (gtk_widget_get_visible(window_)) reportVisible(true);  // mapped by prepare()
  stage();
  if (pageIsReady_) awaitPaint();
  if (showTimer_ == 0) {
    showTimer_ = loop_.after(SHOW_AT_LATEST_MS, [this] {
      showTimer_ = 0;
      spdlog::warn("the page did not report painting; showing the window anyway");
      putOnScreen();
    });
  }
}

void MainWindow::prepare() {
  requireWindow();
  if (showWanted_) return;
  stage();
}

void MainWindow::pageReady() {
  spdlog::debug("page has the state");
  pageIsReady_ = true;
  if (showWanted_ && !onScreen_) awaitPaint();
}

void MainWindow::stage() {
  if (gtk_widget_get_visible(window_)) return;
  // A web view paints only while it is mapped. Mapped where no one sees it (off the screen, and
  // transparent where a compositor draws), it renders the page while it loads; the window comes
  // into view once the page has painted, never blank.
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), STAGE_POSITION_PX, STAGE_POSITION_PX);
  gtk_widget_set_opacity(window_, 0.0);
  // Prepared, nobody asked for it yet: it must not take the focus (the tray menu is open) nor
  // appear in the taskbar while it waits.
  const gboolean waiting = showWanted_ ? FALSE : TRUE;
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), !waiting);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), !waiting);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), waiting);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), waiting);
  // The X server keeps what was drawn while the window was out of sight, so coming into view
  // needs no new drawing (where the server can; a compositor keeps it anyway).
  gtk_widget_realize(window_);
  if (GdkWindow* native = gtk_widget_get_window(window_);
      native != nullptr && GDK_IS_X11_WINDOW(native)) {
    XSetWindowAttributes attributes{};
    attributes.backing_store = Always;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), CWBackingStore,
                            &attributes);
  }
  // GTK would map a window shown before where it last was, and move it only afterwards.
  if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr) {
    gdk_window_move(native, STAGE_POSITION_PX, STAGE_POSITION_PX);
  }
  spdlog::debug("mapping the window off the screen");
  gtk_widget_show(window_);
}

void MainWindow::awaitPaint() {
  if (paintCancel_ != nullptr) return;  // already waiting
  paintCancel_ = g_cancellable_new();
  // Its images decoded, then two animation frames: the first renders the state the page was just
  // sent, the second runs once that frame has gone to the screen.
  static constexpr const char* AFTER_PAINT =
      "await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));"
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
  webkit_web_view_call_async_javascript_function(
      view_, AFTER_PAINT, -1, nullptr, nullptr, nullptr, paintCancel_,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (cancelled) return;  // the window is gone
        auto* self = static_cast<MainWindow*>(data);
        g_clear_object(&self->paintCancel_);
        spdlog::debug("page painted");
        // A page that failed to answer is shown too: the guard timer would do it later anyway.
        self->putOnScreen();
      },
      this);
}

void MainWindow::putOnScreen() {
  loop_.cancel(showTimer_);
  showTimer_ = 0;
  if (!showWanted_ || onScreen_) return;
  stage();
  GdkRectangle area{0, 0, HostConfig::WINDOW_WIDTH_PX, HostConfig::WINDOW_HEIGHT_PX};
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display); monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &area);
  } else if (GdkMonitor* first = gdk_display_get_monitor(display, 0); first != nullptr) {
    gdk_monitor_get_workarea(first, &area);
  }
  const int x = area.x + (area.width - HostConfig::WINDOW_WIDTH_PX) / 2;
  const int y = area.y + (area.height - HostConfig::WINDOW_HEIGHT_PX) / 2;
  gtk_window_move(GTK_WINDOW(window_), x, y);
  gtk_widget_set_opacity(window_, 1.0);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), FALSE);
  // Moved and drawn in one go: the X server gets the move and the page's pixels together, so no
  // one sees the window's bare background in between.
  if (GdkWindow* native = gtk_widget_get_window(window_); native != nullptr) {
    gdk_window_move(native, x, y);
    gdk_window_invalidate_rect(native, nullptr, TRUE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(native, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_flush(display);
  }
  onScreen_ = true;
  spdlog::debug("window moved on screen");
  if (focusWanted_) {
    focusWanted_ = false;
    gtk_window_present(GTK_WINDOW(window_));
    if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
}

void MainWindow::unminimize() {
  requireWindow();
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void MainWindow::setFocus() {
  requireWindow();
  if (!onScreen_) {
    focusWanted_ = true;  // given when the window comes on screen
    show();
    return;
  }
  gtk_window_present(GTK_WINDOW(window_));
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::hide() {
  requireWindow();
  showWanted_ = false;
  onScreen_ = false;
  focusWanted_ = false;
  loop_.cancel(showTimer_);
  showTimer_ = 0;
  gtk_widget_hide(window_);
}

void MainWindow::reload() {
  if (view_ != nullptr) webkit_web_view_reload(view_);
}

bool MainWindow::isVisible() const {
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

void MainWindow::postMessage(const std::string& message) {
  if (view_ == nullptr) return;
  const auto script = pageMessageScript(message);
  if (!script) {
    spdlog::warn("bridge: a host message that is not a JSON object; dropped");
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script->c_str(), static_cast<gssize>(script->size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::onMessage(std::function<void(const std::string&, const std::string&)> receiver) {
  receiver_ = std::move(receiver);
}

void MainWindow::serveAppScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_allowed_navigation(uri, false)) {
    failRequest(request, "not an address of the application");
    return;
  }
  OwnedString path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  if (!path) {
    failRequest(request, "malformed path");
    return;
  }
  std::optional<ServedAsset> asset;
  const gint64 startedUs = g_get_monotonic_time();
  try {
    asset = self->assets_.serve(path.get());
  } catch (const std::exception& e) {
    spdlog::error("serving {}: {}", path.get(), e.what());
  }
  if (!asset) {
    failRequest(request, std::string("no asset for ") + path.get());
    return;
  }
  const gsize size = asset->body.size();
  GBytes* bytes = g_bytes_new(asset->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->contentType.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->productionCsp_.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->contentType.c_str());
  // The page's module script and style sheet are fetched in CORS mode from its own origin.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", HostConfig::APP_ORIGIN);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  spdlog::debug("served {} ({} bytes, {} us)", path.get(), size,
                g_get_monotonic_time() - startedUs);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // Close to tray: the close is cancelled and the window only hidden.
  try {
    static_cast<MainWindow*>(data)->hide();
  } catch (...) {
  }
  return TRUE;
}

gboolean MainWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_allowed_navigation(uri, self->options_.developmentServer)) return FALSE;
  spdlog::warn("navigation refused: {}", uri != nullptr ? uri : "(none)");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean MainWindow::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer) {
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_origin(uri)) return FALSE;  // the web view's own handling applies
  webkit_permission_request_allow(request);
  return TRUE;
}

gboolean MainWindow::onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                       gpointer) {
  if (g_strcmp0(webkit_permission_state_query_get_name(query), "geolocation") != 0) return FALSE;
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  OwnedString text(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
  if (!text || !is_app_origin(text.get())) return FALSE;
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
  return TRUE;
}

void MainWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static constexpr const char* EVENTS[] = {"started", "redirected", "committed", "finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) {
    spdlog::debug("page load {}", EVENTS[event]);
  }
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(data)->newPage();
}

void MainWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->newPage();
  if (self->listener_.webProcessEnded) self->listener_.webProcessEnded(static_cast<int>(reason));
}

void MainWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!self->receiver_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  OwnedString text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                              : jsc_value_to_json(value, 0));
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  self->receiver_(text ? text.get() : "", uri != nullptr ? uri : "");
}

}  // namespace orvalia::host
