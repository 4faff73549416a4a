#include <brotli/decode.h>

#include <stdexcept>

#include "host/common/AssetCodec.h"

namespace orvalia::host {

std::string decodeAsset(const EmbeddedAsset& asset) {
  std::string out(asset.originalSize, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressedSize, asset.data, &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.originalSize) {
    throw std::runtime_error(std::string("embedded asset does not decompress: ") + asset.path);
  }
  return out;
}

}  // namespace orvalia::host
