#include "host/linux/WebKitView.h"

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

// Features by which the engine reaches a link's or a hint's host on its own, ahead of (or without)
// the navigation that decide-policy rules on: a preconnect when a link is clicked, the
// <link rel=dns-prefetch|preconnect|prefetch> hints and preconnects asked by early-hints answers.
// (Hover DNS prefetching, enable-dns-prefetching, is off and gone in this engine.)
constexpr const char* EARLY_CONNECTION_FEATURES[] = {"LinkPreconnect", "LinkDNSPrefetch",
                                                     "LinkPreconnectEarlyHints", "LinkPrefetch"};

void disableEarlyConnections(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    for (const char* name : EARLY_CONNECTION_FEATURES) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), name) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

void failRequest(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}
}  // namespace

WebKitView::WebKitView(const AssetServer& assets, Options options, Events events)
    : assets_(assets),
      options_(std::move(options)),
      productionCsp_(HostConfig::productionCsp(options_.serviceOrigin)),
      events_(std::move(events)) {
  buildView();
}

WebKitView::~WebKitView() {
  if (paintCancel_ != nullptr) {
    g_cancellable_cancel(paintCancel_);
    g_object_unref(paintCancel_);
  }
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_object_unref(view_);
  }
  if (contentManager_ != nullptr) g_object_unref(contentManager_);
  if (context_ != nullptr) g_object_unref(context_);
}

void WebKitView::buildView() {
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
  // Nothing leaves for a link's target before the navigation policy has decided.
  disableEarlyConnections(settings);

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
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view));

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

void WebKitView::newPage() {
  ++pageId_;
  pageIsReady_ = false;
  if (events_.pageChanged) events_.pageChanged(pageId_);
}

void WebKitView::pageReady() {
  spdlog::debug("page has the state");
  pageIsReady_ = true;
  if (events_.ready) events_.ready();
}

void WebKitView::awaitPaint(std::function<void()> painted) {
  if (paintCancel_ != nullptr) return;  // already waiting
  painted_ = std::move(painted);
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
        if (cancelled) return;  // the web view is gone
        auto* self = static_cast<WebKitView*>(data);
        g_clear_object(&self->paintCancel_);
        spdlog::debug("page painted");
        // A page that failed to answer counts as painted: waiting on would not change it.
        if (auto painted = std::move(self->painted_)) painted();
      },
      this);
}

void WebKitView::focus() {
  if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void WebKitView::reload() {
  if (view_ != nullptr) webkit_web_view_reload(view_);
}

void WebKitView::postMessage(const std::string& message) {
  if (view_ == nullptr) return;
  const auto script = pageMessageScript(message);
  if (!script) {
    spdlog::warn("bridge: a host message that is not a JSON object; dropped");
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script->c_str(), static_cast<gssize>(script->size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitView::onMessage(std::function<void(const std::string&, const std::string&)> receiver) {
  receiver_ = std::move(receiver);
}

void WebKitView::serveAppScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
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

gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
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

gboolean WebKitView::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                         gpointer) {
  if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return FALSE;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_origin(uri)) return FALSE;  // the web view's own handling applies
  webkit_permission_request_allow(request);
  return TRUE;
}

gboolean WebKitView::onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                       gpointer) {
  if (g_strcmp0(webkit_permission_state_query_get_name(query), "geolocation") != 0) return FALSE;
  WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
  OwnedString text(origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr);
  if (!text || !is_app_origin(text.get())) return FALSE;
  webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
  return TRUE;
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  static constexpr const char* EVENTS[] = {"started", "redirected", "committed", "finished"};
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) {
    spdlog::debug("page load {}", EVENTS[event]);
  }
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebKitView*>(data)->newPage();
}

void WebKitView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  self->newPage();
  if (self->events_.webProcessEnded) self->events_.webProcessEnded(static_cast<int>(reason));
}

void WebKitView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
  auto* self = static_cast<WebKitView*>(data);
  if (!self->receiver_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  OwnedString text(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                              : jsc_value_to_json(value, 0));
  const gchar* uri = webkit_web_view_get_uri(self->view_);
  self->receiver_(text ? text.get() : "", uri != nullptr ? uri : "");
}

}  // namespace orvalia::host
