/*
 * Produces UTF-8 text from a response body and shortens text for messages. body_text() reads the
 * content type's charset parameter and checks that ICU can open it. Bytes that are already valid
 * UTF-8 are returned unchanged when no other usable charset is named; everything else is converted
 * through ICU. excerpt() cuts by characters, counting UTF-8 lead bytes.
 */
#include "platform/http/body_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <string_view>

namespace vq::http {
namespace {

bool is_utf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    // U8_NEXT sets c to a negative value for an ill-formed sequence.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The "charset" parameter of a content type, lower-cased and unquoted; empty when absent.
std::string charset_of(std::string_view content_type) {
  std::string lowered;
  for (char c : content_type) lowered.push_back(lower(c));
  std::size_t at = 0;
  // For example, `text/html; Charset="ISO-8859-1"` is lower-cased, the blank after ';' is skipped,
  // and "charset=" matches. The quotes are then removed, giving "iso-8859-1".
  while ((at = lowered.find(';', at)) != std::string::npos) {
    std::size_t start = lowered.find_first_not_of(" \t", ++at);
    if (start == std::string::npos || lowered.compare(start, 8, "charset=") != 0) continue;
    std::string value = lowered.substr(start + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string decode_with(const char* charset, const std::string& raw) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open(charset, &status));
  // When the converter cannot be opened or the conversion fails, the raw bytes are returned
  // unchanged.
  if (U_FAILURE(status)) return raw;
  icu::UnicodeString text(raw.data(), static_cast<int32_t>(raw.size()), converter.get(), status);
  if (U_FAILURE(status)) return raw;
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string body_text(std::string raw, const char* content_type) {
  std::string charset = content_type ? charset_of(content_type) : std::string();
  bool named_other = !charset.empty() && charset != "utf-8" && charset != "utf8";
  if (named_other) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterClose> probe(ucnv_open(charset.c_str(), &status));
    // A name that ICU cannot open falls back to the UTF-8 path.
    if (U_FAILURE(status)) named_other = false;
  }
  if (!named_other && is_utf8(raw)) return raw;
  // Invalid UTF-8 is decoded as UTF-8, so ICU replaces the bad bytes.
  return decode_with(named_other ? charset.c_str() : "UTF-8", raw);
}

std::string excerpt(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Each character begins with a byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    // With 301 characters, the 301st lead byte arrives when the count is 300, so the text is cut
    // before it and "…" is added. Text of exactly 300 characters is returned whole.
    if (characters++ == kExcerptCharacters) return std::string(text.substr(0, at)) + "\u2026";
  }
  return std::string(text);
}

}  // namespace vq::http
