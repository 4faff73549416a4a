#include <malloc.h>
#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/HostApp.h"

int main(int argc, char** argv) {
  // One heap for every thread: the resident program's threads (D-Bus, TLS) allocate little, and
  // an arena of their own each would hold free pages of its own (about 70 KB in all).
  mallopt(M_ARENA_MAX, 1);
  int failed = 0;
  const auto assets =
      orvalia::host::buildAppContextOnLargeStack(orvalia::build::SERVICE_ORIGIN, failed);
  if (!assets) return failed;

  orvalia::host::GlibLoop loop;  // the core's loop, on the main thread
  orvalia::host::HostApp app(*assets, loop);
  return app.run(argc, argv);
}
