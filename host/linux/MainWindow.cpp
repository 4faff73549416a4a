#include "host/linux/MainWindow.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/errors/Errors.h"
#include "host/common/HostConfig.h"
#include "host/common/WindowLifetime.h"
#include "host/common/WindowPlacement.h"

namespace orvalia::host {

namespace {

// The monitor under the mouse pointer (where the tray or the program's shortcut was just clicked),
// else the primary one, else the first.
GdkMonitor* monitorUnderPointer(GdkDisplay* display) {
  if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

}  // namespace

MainWindow::MainWindow(WebKitView& view, EventLoop& loop, Options options, Listener listener)
    : view_(view), loop_(loop), options_(std::move(options)), listener_(std::move(listener)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) throw HostError("the window \"main\" cannot be created");
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), HostConfig::WINDOW_TITLE);
  static_assert(!HostConfig::WINDOW_RESIZABLE);
  pinSize(HostConfig::WINDOW_WIDTH_PX, HostConfig::WINDOW_HEIGHT_PX);
  gtk_window_set_decorated(GTK_WINDOW(window_), HostConfig::WINDOW_DECORATED);
  if (!options_.iconFile.empty()) {
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), options_.iconFile.c_str(), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(window_), view_.widget());
  gtk_widget_show(view_.widget());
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
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    // The web view is the view's to end, after it has let go of its signals.
    gtk_container_remove(GTK_CONTAINER(window_), view_.widget());
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

void MainWindow::pinSize(int width, int height) {
  // A non-resizable GTK window takes its child's natural size, which for a web view follows the
  // page; equal minimum and maximum hints pin the size instead, and tell the window manager the
  // user cannot resize it.
  GdkGeometry size{};
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &size,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

// 460 x 640 logical pixels where the work area of the monitor under the pointer has room for them
// (with the frame a window manager adds, once it is known), else as large as fits: the page
// scrolls. Sized at once; returns where the window goes on screen, centred on the work area.
GdkPoint MainWindow::fitToWorkArea() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = monitorUnderPointer(display);
  if (monitor == nullptr) return GdkPoint{0, 0};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);  // logical pixels
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  PixelSize frame{};
  if (GdkWindow* native = gtk_widget_get_window(window_);
      native != nullptr && gdk_window_is_visible(native)) {
    GdkRectangle outer{};
    gdk_window_get_frame_extents(native, &outer);
    frame = {std::max(0, outer.width - gdk_window_get_width(native)) * scale,
             std::max(0, outer.height - gdk_window_get_height(native)) * scale};
  }
  const WindowPlacement placement({HostConfig::WINDOW_WIDTH_PX, HostConfig::WINDOW_HEIGHT_PX},
                                  scale, frame);
  const ScreenRect work{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  const PixelSize client = placement.clientSizeIn(work);
  const int width = client.width / scale;
  const int height = client.height / scale;
  if (width != pinnedWidth_ || height != pinnedHeight_) {
    pinnedWidth_ = width;
    pinnedHeight_ = height;
    pinSize(width, height);
    spdlog::info("window of {} x {} (scale {}) in the work area {} x {} at ({}, {}){}", width,
                 height, scale, area.width, area.height, area.x, area.y,
                 placement.fitsIn(work) ? "" : ": cut to fit, the page scrolls");
  }
  const ScreenRect placed = placement.centredIn(work);
  return GdkPoint{placed.x / scale, placed.y / scale};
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
  if (view_.isReady()) awaitPaint();
  if (showTimer_ == 0) {
    showTimer_ = loop_.after(WindowLifetime::SHOW_AT_LATEST_MS, [this] {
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
  fitToWorkArea();  // the page renders at the size it is shown at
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
  // A page that failed to answer is shown too: the guard timer would do it later anyway.
  view_.awaitPaint([this] { putOnScreen(); });
}

void MainWindow::putOnScreen() {
  loop_.cancel(showTimer_);
  showTimer_ = 0;
  if (!showWanted_ || onScreen_) return;
  stage();
  GdkDisplay* display = gtk_widget_get_display(window_);
  const GdkPoint at = fitToWorkArea();
  const int x = at.x;
  const int y = at.y;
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
    view_.focus();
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
  view_.focus();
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

bool MainWindow::isVisible() const {
  return window_ != nullptr && gtk_widget_get_visible(window_);
}

gboolean MainWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // Close to tray: the close is cancelled and the window only hidden.
  try {
    static_cast<MainWindow*>(data)->hide();
  } catch (...) {
  }
  return TRUE;
}

}  // namespace orvalia::host
