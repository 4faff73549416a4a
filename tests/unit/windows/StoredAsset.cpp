#include "tests/unit/host/StoredAsset.h"

namespace orvalia::host {

// Stored as is, as the generator for this target stores every body.
std::vector<std::uint8_t> storeAsset(std::string_view body) {
  return std::vector<std::uint8_t>(body.begin(), body.end());
}

}  // namespace orvalia::host
