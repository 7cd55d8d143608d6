/*
 * Looks up compiled-in page files by exact path and turns page requests into responses,
 * decompressing the Brotli bytes on every request with no caching. serve_asset first cleans the
 * request path (drops the query and fragment, decodes percent escapes, defaults to "/index.html"
 * and adds a leading slash), then calls find. The content type comes only from the file name's
 * extension.
 */
#include "platform/framework/asset_table.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <utility>

namespace vq::framework {

// This is a linear scan for the first exact, case-sensitive match. It does no path cleaning, so
// "index.html" without the slash is not found here.
const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  for (const auto& asset : assets)
    if (asset.path == path) return &asset;
  return nullptr;
}

Result<std::string> EmbeddedAssetTable::get(std::string_view path) const {
  const auto* asset = find(path);
  if (!asset) return fail(fmt::format("asset not found: {}", path));
  auto plain = brotli_decompress(asset->compressed, asset->plain_size);
  if (!plain) return fail(fmt::format("asset {} cannot be read: {}", path, plain.error()));
  return plain;
}

// Decodes in 16 KiB chunks and loops while the decoder reports a full output buffer; size_hint
// only reserves space. The result fails on a decoder error, on input that ends before the stream
// does ("truncated data"), or on bytes left after the stream ends ("trailing data").
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  out.reserve(size_hint);
  const uint8_t* next_in = compressed.data();
  size_t avail_in = compressed.size();
  std::array<uint8_t, 16384> chunk{};
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk.data();
    size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the bytes actually produced, chunk.size() minus avail_out, are appended.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR)
    error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
    error = "truncated data";
  else if (avail_in != 0)
    error = "trailing data";
  // The decoder state is released on both the success and failure paths before returning.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return fail("brotli: " + error);
  return out;
}

// The extension is taken after the last dot of the last path segment, compared in lower case and
// including the dot. "/a/App.JS" gives ".js" and "text/javascript". "/dir.d/file" has no dot in
// its name and gets "application/octet-stream".
std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},         {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    for (char c : name.substr(dot)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the percent sign. A malformed or cut-off escape such as
    // "%zz" or a final "%4" is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

AssetResponse not_found() { return {404, "text/plain", "Not Found"}; }

}  // namespace

// For example, "/app.js?v=2#top" becomes "/app.js", both "" and "?x" become "/index.html", and
// "style.css" becomes "/style.css". A known path whose bytes fail to decompress answers 500, not
// 404.
AssetResponse serve_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
  auto end = request_path.find_first_of("?#");
  std::string path = percent_decode(request_path.substr(0, end));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  const auto* asset = table.find(path);
  if (!asset) return not_found();
  auto plain = brotli_decompress(asset->compressed, asset->plain_size);
  if (!plain) return {500, "text/plain", "Internal Server Error"};
  return {200, std::string(content_type_for(path)), std::move(*plain)};
}

}  // namespace vq::framework
