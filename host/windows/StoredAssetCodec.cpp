#include <stdexcept>

#include "host/common/AssetCodec.h"

namespace orvalia::host {

// No Brotli decoder is packaged for this target; the page (tens of KB) is embedded as is.
std::string decodeAsset(const EmbeddedAsset& asset) {
  if (asset.compressedSize != asset.originalSize) {
    throw std::runtime_error(std::string("embedded asset is not stored as is: ") + asset.path);
  }
  return std::string(reinterpret_cast<const char*>(asset.data), asset.originalSize);
}

}  // namespace orvalia::host
