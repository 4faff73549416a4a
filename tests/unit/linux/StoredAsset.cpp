#include "tests/unit/host/StoredAsset.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace orvalia::host {

// Brotli-compressed, as the generator stores every body.
std::vector<std::uint8_t> storeAsset(std::string_view body) {
  std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(body.size()) + 16);
  std::size_t size = packed.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             body.size(), reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                             packed.data())) {
    throw std::runtime_error("Brotli refused the body");
  }
  packed.resize(size);
  return packed;
}

}  // namespace orvalia::host
