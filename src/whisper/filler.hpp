#pragma once
// Removal of spoken filler words and sentence casing of a transcript.
#include <string>
#include <string_view>

namespace vq::whisper {

// Drops the hesitation sounds and filler phrases, tidies the white space they leave and
// upper-cases the first letter of every sentence. Never fails.
std::string remove_filler_words(std::string_view text);

// The entry made safe for its pattern: ".", "(" and ")" escaped, nothing else.
std::string escape_filler(std::string_view entry);

}  // namespace vq::whisper
