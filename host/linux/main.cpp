#include <malloc.h>
#include <orvalia/BuildConfig.h>

#include <clocale>

#include "host/common/AppContext.h"
#include "host/common/HostConfig.h"
#include "host/linux/GioSingleInstance.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/OsShell.h"
#include "host/linux/PrivateFiles.h"

int main(int argc, char** argv) {
  // One heap for every thread: the resident program's threads (D-Bus, TLS) allocate little, and
  // an arena of their own each would hold free pages of its own (about 70 KB in all).
  mallopt(M_ARENA_MAX, 1);
  int failed = 0;
  const auto assets =
      orvalia::host::buildAppContextOnLargeStack(orvalia::build::SERVICE_ORIGIN, failed);
  if (!assets) return failed;

  orvalia::host::GlibLoop loop;  // the core's loop, on the main thread
  // The user's locale, which GTK would set at start-up: this process has no GTK, and GLib's
  // charset conversions and the libraries' messages follow it.
  std::setlocale(LC_ALL, "");
  orvalia::host::PrivateFiles::restrictNew();  // before anything is written, by us or our children
  orvalia::host::GioSingleInstance instance(orvalia::host::HostConfig::APP_ID, argc, argv);
  orvalia::host::OsShell shell(instance, loop);
  return shell.run();
}
