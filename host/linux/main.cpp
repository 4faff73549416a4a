#include <orvalia/BuildConfig.h>

#include "host/common/AppContext.h"
#include "host/linux/GlibLoop.h"
#include "host/linux/HostApp.h"

int main(int argc, char** argv) {
  int failed = 0;
  const auto assets =
      orvalia::host::buildAppContextOnLargeStack(orvalia::build::SERVICE_ORIGIN, failed);
  if (!assets) return failed;

  orvalia::host::GlibLoop loop;  // the core's loop, on the main thread
  orvalia::host::HostApp app(*assets, loop);
  return app.run(argc, argv);
}
