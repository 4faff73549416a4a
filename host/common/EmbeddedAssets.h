#pragma once

#include <span>

#include "host/common/AssetServer.h"

namespace orvalia::host {

// The built page, generated from ui/dist at build time by tools/embed-assets.
std::span<const EmbeddedAsset> embeddedAssets();

}  // namespace orvalia::host
