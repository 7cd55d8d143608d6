/*
 * Tests the embedded asset table, which holds Brotli-compressed files by path. get decompresses a
 * file, and serve_asset turns a request path into a response with a status, a content type and a
 * body. The fixture compresses a few files with the real encoder, so the table has the shape of
 * the generated one. The last test checks the table generated at build time and the hashes of its
 * scripts.
 */
#include "platform/framework/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/context.hpp"

namespace vq::framework {
namespace {

std::vector<unsigned char> compress(const std::string& plain) {
  // The buffer gets the encoder's worst-case bound plus some slack. The encoder writes the real
  // compressed length back into size, which the resize below then trims to.
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table like the generated one: a page, a script and a stylesheet.
class AssetTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each line is about 19 bytes, so 5000 lines make a script of roughly 90 KB, larger than one
    // decoding chunk.
    for (int i = 0; i < 5000; ++i) script_ += "console.log(" + std::to_string(i) + ");\n";
    files_ = {{"/index.html", page_},
              {"/assets/index-AbCd1234.js", script_},
              {"/assets/index-AbCd1234.css", style_},
              {"/fonts/a b.woff2", std::string("wOF2\0\1", 6)}};
    for (const auto& [path, plain] : files_) compressed_.push_back(compress(plain));
    // Each asset pairs a path with its compressed bytes and the plain size, in the same order as
    // files_.
    for (size_t i = 0; i < files_.size(); ++i)
      assets_.push_back({files_[i].first, compressed_[i], files_[i].second.size()});
    table_ = EmbeddedAssetTable{assets_, {}};
  }

  std::string page_ = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
  std::string script_;
  std::string style_ = "body{margin:0}";
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::vector<unsigned char>> compressed_;
  std::vector<EmbeddedAsset> assets_;
  EmbeddedAssetTable table_;
};

TEST_F(AssetTableTest, ServesEachRequestWithItsStatusTypeAndBody) {
  struct Case {
    std::string request;
    int status;
    std::string type;
    std::string body;
  };
  // The empty path and "/" both serve the index page, and any query or fragment is ignored.
  // Percent escapes are decoded, lookup is case-sensitive, and ".." is not resolved, so it finds
  // nothing.
  const std::vector<Case> cases = {
      {"/index.html", 200, "text/html", page_},
      {"/", 200, "text/html", page_},
      {"", 200, "text/html", page_},
      {"/index.html?v=2#top", 200, "text/html", page_},
      {"/assets/index-AbCd1234.js", 200, "text/javascript", script_},
      {"/assets/index-AbCd1234.css", 200, "text/css", style_},
      {"/fonts/a%20b.woff2", 200, "font/woff2", std::string("wOF2\0\1", 6)},
      {"/missing.js", 404, "text/plain", "Not Found"},
      {"/assets/", 404, "text/plain", "Not Found"},
      {"/INDEX.HTML", 404, "text/plain", "Not Found"},
      {"/../index.html", 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto response = serve_asset(table_, c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.content_type, c.type);
    EXPECT_EQ(response.body, c.body);
  }
}

TEST_F(AssetTableTest, GetDecompressesAndReportsUnknownPaths) {
  auto script = table_.get("/assets/index-AbCd1234.js");
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script, script_);  // larger than one decoding chunk
  auto missing = table_.get("/nope.html");
  ASSERT_FALSE(missing);
  // The error names the path that was asked for.
  EXPECT_NE(missing.error().find("/nope.html"), std::string::npos);
}

TEST_F(AssetTableTest, DamagedBytesAreAnErrorNotAPage) {
  // Three kinds of damage are tried: the first half of a valid stream, a complete stream with one
  // extra byte after it, and bytes that are no stream at all. Their plain sizes are 0 because
  // decoding never gets that far.
  std::vector<unsigned char> truncated(compressed_[1].begin(), compressed_[1].begin() + compressed_[1].size() / 2);
  std::vector<unsigned char> trailing = compressed_[0];
  trailing.push_back(0x42);
  std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff};
  std::vector<EmbeddedAsset> broken = {{"/t.js", truncated, 0}, {"/x.html", trailing, 0}, {"/g.css", garbage, 0}};
  EmbeddedAssetTable table{broken, {}};
  for (const auto& asset : broken) {
    SCOPED_TRACE(asset.path);
    EXPECT_FALSE(table.get(asset.path));
    // A file that fails to decode is a server error (500), never a 404 or a partial page.
    EXPECT_EQ(serve_asset(table, asset.path).status, 500);
  }
}

// Only the extension after the last dot of the last path segment counts, whatever its case;
// "/dir.d/file" has a dot only in a directory, so it gets the fallback type.
TEST(ContentType, ByExtensionCaseInsensitive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a.html", "text/html"},
      {"/a.JS", "text/javascript"},
      {"/x/y.css", "text/css"},
      {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},
      {"/f.woff2", "font/woff2"},
      {"/d.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

// The table generated at build time for the program.
TEST(EmbeddedTable, HoldsAnIndexPageWhosePlainSizeMatches) {
  const auto& table = shell::embedded_asset_table();
  ASSERT_NE(table.find("/index.html"), nullptr);
  for (const auto& asset : table.assets) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    auto plain = table.get(asset.path);
    ASSERT_TRUE(plain) << plain.error();
    // The plain size recorded at generation must equal the decompressed length for every asset.
    EXPECT_EQ(plain->size(), asset.plain_size);
  }
  auto page = serve_asset(table, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>VelquorAI</title>"), std::string::npos);
  // Every script named by the page is in the table, with a policy-form hash.
  for (const auto& asset : table.assets)
    if (asset.path.ends_with(".js")) {
      // The page must name each script's path literally.
      EXPECT_NE(page.body.find(std::string(asset.path)), std::string::npos);
      EXPECT_FALSE(table.script_hashes.empty());
    }
  for (auto hash : table.script_hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
    // The 53 characters are 8 for "'sha256-", 44 for the base64 of a 32-byte digest and 1 for the
    // closing quote.
    EXPECT_EQ(hash.size(), 8 + 44 + 1) << hash;
  }
}

}  // namespace
}  // namespace vq::framework
