#pragma once

namespace orvalia::host {

// A rectangle on the desktop in device pixels, in the coordinates all monitors share (a monitor
// left of or above the primary one has negative ones).
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  // Whether other lies wholly inside this one.
  bool contains(const ScreenRect& other) const;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Where the main window goes on one monitor: wholly inside its work area (the monitor less the
// taskbar and docked bars), with the wanted client area at the monitor's scale where that fits,
// else as large as fits, so the page scrolls instead of running off the screen.
class WindowPlacement {
 public:
  // clientLogical: the wanted client area in logical pixels; scale: device pixels per logical
  // pixel (1.5 at 144 dpi, 2 for GDK_SCALE=2); frame: what borders and caption add to the client
  // area, in device pixels (none for a window whose frame the window manager adds around it).
  WindowPlacement(PixelSize clientLogical, double scale, PixelSize frame);

  // The wanted outer size: client area at the scale, plus the frame.
  PixelSize wantedOuterSize() const;
  // The outer size in workArea: the wanted one, cut to the work area where it is larger.
  PixelSize outerSizeIn(const ScreenRect& workArea) const;
  // The client area that outer size leaves (never negative).
  PixelSize clientSizeIn(const ScreenRect& workArea) const;
  // Whether the whole wanted client area fits in workArea.
  bool fitsIn(const ScreenRect& workArea) const;

  // Centred on workArea.
  ScreenRect centredIn(const ScreenRect& workArea) const;
  // With its top-left corner at (x, y) (where the user left it, or where the system suggests),
  // moved as little as needed to lie inside workArea.
  ScreenRect keptIn(const ScreenRect& workArea, int x, int y) const;

 private:
  PixelSize client_;  // device pixels
  PixelSize frame_;
};

}  // namespace orvalia::host
