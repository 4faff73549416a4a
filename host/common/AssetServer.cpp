#include "host/common/AssetServer.h"

#include "host/common/AssetCodec.h"

namespace orvalia::host {

namespace {
std::string absolute(std::string path) {
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return path;
}
}  // namespace

const EmbeddedAsset* AssetServer::find(const std::string& key) const {
  for (const auto& asset : table_) {
    if (key == asset.path) return &asset;
  }
  return nullptr;
}

std::optional<ServedAsset> AssetServer::serve(std::string_view requestPath) const {
  std::string path(requestPath);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) path = "index.html";
  const std::string candidates[] = {absolute(path), absolute(path + ".html"),
                                    absolute(path + "/index.html"), "/index.html"};
  for (const auto& key : candidates) {
    if (const EmbeddedAsset* asset = find(key)) {
      return ServedAsset{asset->path, asset->contentType, decodeAsset(*asset)};
    }
  }
  return std::nullopt;
}

}  // namespace orvalia::host
