#include "host/common/AssetServer.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/unit/host/StoredAsset.h"

namespace orvalia::host {
namespace {

// Builds a table the way this OS's generator does.
class Table {
 public:
  void add(const char* path, const char* type, const std::string& body) {
    storage_.push_back(storeAsset(body));
    assets_.push_back({path, type, storage_.back().data(), storage_.back().size(), body.size()});
  }
  std::span<const EmbeddedAsset> span() const { return assets_; }
  std::vector<EmbeddedAsset>& assets() { return assets_; }

 private:
  std::deque<std::vector<std::uint8_t>> storage_;
  std::vector<EmbeddedAsset> assets_;
};

class AssetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.add("/index.html", "text/html", "<!doctype html><title>app</title>");
    table_.add("/assets/index-abc.js", "text/javascript", std::string(5000, 'x') + "end");
    table_.add("/about.html", "text/html", "about page");
    table_.add("/docs/index.html", "text/html", "docs index");
    table_.add("/empty.txt", "text/plain", "");
  }
  Table table_;
};

TEST_F(AssetServerTest, ServesByTheLookupOrder) {
  const AssetServer server(table_.span());
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},       // path + ".html"
      {"/docs", "/docs/index.html"},   // path + "/index.html"
      {"/docs/", "/docs/index.html"},  // trailing "/" dropped first
      {"/settings", "/index.html"},    // a route of the page: single-page fallback
      {"/settings/advanced/", "/index.html"},
      {"/assets/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = server.serve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
  }
}

TEST_F(AssetServerTest, DecompressesBodyAndKeepsContentType) {
  const AssetServer server(table_.span());
  auto script = server.serve("/assets/index-abc.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->contentType, "text/javascript");
  EXPECT_EQ(script->body, std::string(5000, 'x') + "end");
  auto empty = server.serve("/empty.txt");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->body, "");
}

TEST(AssetServerWithoutIndex, UnknownPathFails) {
  Table table;
  table.add("/assets/app.js", "text/javascript", "js");
  const AssetServer server(table.span());
  EXPECT_FALSE(server.serve("/settings").has_value());
  EXPECT_FALSE(server.serve("/").has_value());
  EXPECT_TRUE(server.serve("/assets/app.js").has_value());
}

TEST(AssetServerCorrupt, BadCompressedDataIsAnErrorNotAPage) {
  Table table;
  table.add("/index.html", "text/html", "page");
  table.assets()[0].originalSize = 99;  // the table lies about the size
  const AssetServer server(table.span());
  EXPECT_THROW(server.serve("/"), std::runtime_error);
}

}  // namespace
}  // namespace orvalia::host
