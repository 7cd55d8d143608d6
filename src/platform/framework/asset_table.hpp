#pragma once
// The page files compiled into the program: each path maps to the Brotli-compressed bytes
// of its file, decompressed only when it is served.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::framework {

struct EmbeddedAsset {
  std::string_view path;                      // begins with "/"
  std::span<const unsigned char> compressed;  // Brotli (RFC 7932)
  std::size_t plain_size = 0;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> assets;
  // "'sha256-<base64>'" of each script file, the form a content-security policy uses.
  std::span<const std::string_view> script_hashes;

  const EmbeddedAsset* find(std::string_view path) const;
  // The decompressed file, or an error when the path is unknown or the bytes are damaged.
  Result<std::string> get(std::string_view path) const;
};

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size_hint = 0);

// The content type by the file name's extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Answers one page request by its path ("/" means "/index.html"; a query or fragment is
// ignored; percent escapes are decoded). Unknown paths answer 404.
AssetResponse serve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

}  // namespace vq::framework
