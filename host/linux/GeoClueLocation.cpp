#include "host/linux/GeoClueLocation.h"

#include <geoclue.h>
#include <spdlog/spdlog.h>

#include <string_view>

namespace orvalia::host {

namespace {

constexpr const char* GEOCLUE_BUS_NAME = "org.freedesktop.GeoClue2";
constexpr int BUS_QUERY_TIMEOUT_MS = 1000;
constexpr int CODE_PERMISSION_DENIED = 1;
constexpr int CODE_POSITION_UNAVAILABLE = 2;
constexpr int CODE_TIMEOUT = 3;

// Whether a reply of the bus daemon is (b) true or an (as) list holding the GeoClue name.
bool busKnowsGeoClue(GDBusConnection* bus, const char* method, const GVariantType* type) {
  GError* error = nullptr;
  GVariant* args =
      std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", GEOCLUE_BUS_NAME) : nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      type, G_DBUS_CALL_FLAGS_NONE, BUS_QUERY_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    spdlog::info("location: bus query {} failed: {}", method,
                 error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return false;
  }
  bool found = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    found = owned != FALSE;
  } else {
    GVariantIter* names = nullptr;
    const char* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) {
      if (std::string_view(name) == GEOCLUE_BUS_NAME) found = true;
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return found;
}

}  // namespace

struct GeoClueLocation::Request {
  GeoClueLocation* owner;
  std::weak_ptr<bool> ownerAlive;
  std::function<void(Position)> onPosition;
  std::function<void(PositionError)> onError;
  GCancellable* cancellable = g_cancellable_new();
  TimerId timer = 0;
  bool settled = false;

  ~Request() { g_object_unref(cancellable); }

  void fail(int code) {
    if (settled) return;
    settled = true;
    if (auto alive = ownerAlive.lock(); alive && timer != 0) owner->loop_.cancel(timer);
    onError(PositionError{code});
  }
  void succeed(Position p) {
    if (settled) return;
    settled = true;
    if (auto alive = ownerAlive.lock(); alive && timer != 0) owner->loop_.cancel(timer);
    onPosition(p);
  }
};

std::unique_ptr<GeoClueLocation> GeoClueLocation::probe(EventLoop& loop, std::string desktopId) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    spdlog::info("location: no system bus ({}); no location service",
                 error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return nullptr;
  }
  const bool present = busKnowsGeoClue(bus, "NameHasOwner", G_VARIANT_TYPE("(b)")) ||
                       busKnowsGeoClue(bus, "ListActivatableNames", G_VARIANT_TYPE("(as)"));
  g_object_unref(bus);
  if (!present) {
    spdlog::info("location: GeoClue is not on the system bus; no location service");
    return nullptr;
  }
  return std::make_unique<GeoClueLocation>(loop, std::move(desktopId));
}

GeoClueLocation::GeoClueLocation(EventLoop& loop, std::string desktopId)
    : loop_(loop), desktopId_(std::move(desktopId)) {}

GeoClueLocation::~GeoClueLocation() = default;

void GeoClueLocation::getCurrentPosition(const PositionOptions& options,
                                         std::function<void(Position)> onPosition,
                                         std::function<void(PositionError)> onError) {
  auto request = std::make_shared<Request>();
  request->owner = this;
  request->ownerAlive = alive_;
  request->onPosition = std::move(onPosition);
  request->onError = std::move(onError);

  if (last_ && options.maximumAgeMs > 0 && loop_.nowMs() - lastAtMs_ <= options.maximumAgeMs) {
    loop_.post([request, p = *last_] { request->succeed(p); });
    return;
  }
  if (options.timeoutMs > 0) {
    request->timer = loop_.after(options.timeoutMs, [request] {
      request->timer = 0;
      g_cancellable_cancel(request->cancellable);
      request->fail(CODE_TIMEOUT);
    });
  }
  const GClueAccuracyLevel level =
      options.enableHighAccuracy ? GCLUE_ACCURACY_LEVEL_EXACT : GCLUE_ACCURACY_LEVEL_STREET;
  // The callback owns one reference to the request until GeoClue answers or is cancelled.
  gclue_simple_new(
      desktopId_.c_str(), level, request->cancellable,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Request>> holder(
            static_cast<std::shared_ptr<Request>*>(data));
        auto& req = *holder;
        GError* error = nullptr;
        GClueSimple* simple = gclue_simple_new_finish(result, &error);
        auto alive = req->ownerAlive.lock();
        if (simple == nullptr) {
          const bool denied =
              error != nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
          if (error != nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            spdlog::info("location: GeoClue gave no position: {}", error->message);
          }
          g_clear_error(&error);
          if (denied && alive) req->owner->permission_ = LocationPermissionState::Denied;
          req->fail(denied ? CODE_PERMISSION_DENIED : CODE_POSITION_UNAVAILABLE);
          return;
        }
        GClueLocation* location = gclue_simple_get_location(simple);
        if (location == nullptr) {
          g_object_unref(simple);
          req->fail(CODE_POSITION_UNAVAILABLE);
          return;
        }
        Position p;
        p.lat = gclue_location_get_latitude(location);
        p.lng = gclue_location_get_longitude(location);
        const double accuracy = gclue_location_get_accuracy(location);
        if (accuracy >= 0) p.accuracyM = accuracy;
        g_object_unref(simple);  // one-shot: the client stops here
        if (alive) {
          req->owner->permission_ = LocationPermissionState::Granted;
          req->owner->last_ = p;
          req->owner->lastAtMs_ = req->owner->loop_.nowMs();
        }
        req->succeed(p);
      },
      new std::shared_ptr<Request>(request));
}

}  // namespace orvalia::host
