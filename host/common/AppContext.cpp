#include "host/common/AppContext.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/common/EmbeddedAssets.h"
#include "host/common/LargeStack.h"

namespace orvalia::host {

AssetServer buildAppContext(std::string_view serviceOrigin) {
  const std::string origin(serviceOrigin);
  const auto afterScheme = origin.find('/', 8);
  if (!origin.starts_with("https://") || origin.size() <= 8 || afterScheme != std::string::npos) {
    throw std::runtime_error("the service origin '" + origin + "' is not an https origin");
  }
  AssetServer assets(embeddedAssets());
  auto index = assets.serve("/index.html");
  if (!index || index->path != "/index.html") {
    throw std::runtime_error("the embedded page has no /index.html");
  }
  return assets;
}

std::optional<AssetServer> buildAppContextOnLargeStack(std::string_view serviceOrigin,
                                                       int& exitStatus) {
  std::optional<AssetServer> assets;
  std::string failure;
  const bool ran = runOnLargeStack([&] {
    try {
      assets = buildAppContext(serviceOrigin);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  if (!ran) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    exitStatus = NO_CONTEXT_THREAD_EXIT_STATUS;
  } else if (!assets) {
    std::fprintf(stderr, "error while building the application context: %s\n", failure.c_str());
    exitStatus = CONTEXT_FAILED_EXIT_STATUS;
  }
  return assets;
}

}  // namespace orvalia::host
