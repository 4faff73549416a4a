// Request paths of the page's asset scheme, against a small table of Brotli-stored files.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/AssetServer.h"

namespace {

struct StoredFile {
  std::string path;
  std::string contentType;
  std::string original;
  std::vector<unsigned char> stored;
};

std::vector<StoredFile> makeFiles() {
  std::vector<StoredFile> files = {
      {"/index.html", "text/html", "<!doctype html><p>inicio</p>", {}},
      {"/ajustes.html", "text/html", "<p>ajustes</p>", {}},
      {"/assets/app.js", "text/javascript", "console.log('app')", {}},
      {"/docs/index.html", "text/html", "<p>docs</p>", {}},
      {"/empty.txt", "text/plain", "", {}},
  };
  for (auto& f : files) {
    std::size_t size = BrotliEncoderMaxCompressedSize(f.original.size()) + 16;
    f.stored.resize(size);
    BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.original.size(),
        reinterpret_cast<const std::uint8_t*>(f.original.data()), &size, f.stored.data());
    f.stored.resize(size);
  }
  return files;
}

const std::vector<StoredFile>& files() {
  static const std::vector<StoredFile> stored = makeFiles();
  return stored;
}

std::vector<orvalia::host::EmbeddedAsset> makeTable() {
  std::vector<orvalia::host::EmbeddedAsset> table;
  for (const auto& f : files()) {
    table.push_back({f.path.c_str(), f.contentType.c_str(), f.stored.data(), f.stored.size(),
                     f.original.size()});
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<orvalia::host::EmbeddedAsset> table = makeTable();
  const orvalia::host::AssetServer server(table);
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto served = server.serve(path);
  // Every path is answered from the table (index.html at worst), with that file's own bytes.
  if (!served) std::abort();
  bool known = false;
  for (const auto& f : files()) {
    if (f.path == served->path) known = served->body == f.original;
  }
  if (!known) std::abort();
  return 0;
}
