#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvalia::host {

// One file of the built page, keyed by its absolute path ("/index.html"), in its stored form
// (see AssetCodec.h).
struct EmbeddedAsset {
  const char* path;
  const char* contentType;
  const unsigned char* data;
  std::size_t compressedSize;
  std::size_t originalSize;
};

struct ServedAsset {
  std::string path;
  std::string contentType;
  std::string body;
};

// Answers page requests from the embedded table, decoding per request.
class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> table) : table_(table) {}

  // The asset for a request path: trailing "/" dropped, "" means index.html, then the path as
  // is, with ".html", with "/index.html", and finally index.html. Nothing when none exists; throws
  // std::runtime_error when an asset does not decompress.
  std::optional<ServedAsset> serve(std::string_view requestPath) const;

 private:
  const EmbeddedAsset* find(const std::string& key) const;
  std::span<const EmbeddedAsset> table_;
};

}  // namespace orvalia::host
