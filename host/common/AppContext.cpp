#include "host/common/AppContext.h"

#include <stdexcept>
#include <string>

#include "host/common/EmbeddedAssets.h"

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

}  // namespace orvalia::host
