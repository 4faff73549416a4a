#pragma once

#include <string>

#include "host/common/AssetServer.h"

namespace orvalia::host {

// The asset's original bytes from its stored form (per OS: Brotli where a decoder is available,
// stored as is elsewhere); throws std::runtime_error when they cannot be restored.
std::string decodeAsset(const EmbeddedAsset& asset);

}  // namespace orvalia::host
