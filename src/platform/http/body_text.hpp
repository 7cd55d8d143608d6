#pragma once
// An answer body as UTF-8 text: decoded from the character set that the answer's content
// type names (UTF-8 when it names none or one that is not known); undecodable bytes become
// U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace vq::http {

std::string body_text(std::string raw, const char* content_type);

// A service's body as it may appear in an error text, a log record or an event: the first
// kExcerptCharacters characters, and "…" when there was more.
inline constexpr std::size_t kExcerptCharacters = 300;
std::string excerpt(std::string_view text);

}  // namespace vq::http
