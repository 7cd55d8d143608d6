#pragma once
// Unicode character data (over ICU) and the one white-space rule of the program: the
// Unicode White_Space property, wherever text is trimmed, collapsed or split into words.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vq::unicode {

bool is_white_space(char32_t cp);
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8; ill-formed bytes become U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
void append_utf8(std::string& out, char32_t cp);
// Number of Unicode scalar values.
std::size_t count_chars(std::string_view utf8);

std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Every maximal run of white space becomes one blank.
std::string collapse_white_space(std::string_view utf8);
// Number of maximal runs of characters that are not white space.
std::size_t count_words(std::string_view utf8);

// Full case mappings, not tied to a locale ("ß" upper-cases to "SS").
std::string to_lower(std::string_view utf8);
std::string upper_of(char32_t cp);

}  // namespace vq::unicode
