#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvalia::host {

// A body in the stored form this OS's decodeAsset reads (StoredAsset.cpp of each OS).
std::vector<std::uint8_t> storeAsset(std::string_view body);

}  // namespace orvalia::host
