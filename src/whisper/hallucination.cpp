// The noise filter: texts the speech model produces for silence or background sound.
#include <array>

#include "platform/unicode/unicode.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::whisper {
namespace {

constexpr std::array<std::string_view, 10> kNoisePhrases = {
    "silence",  "blank audio", "blank_audio",         "music",     "applause",
    "laughter", "thank you",   "thanks for watching", "subscribe", "you",
};

bool kept(char32_t cp) { return cp == U' ' || unicode::is_alphabetic(cp) || unicode::is_numeric(cp); }

}  // namespace

bool is_hallucination(std::string_view text) {
  std::string lower = unicode::to_lower(text);
  // A text wholly inside parentheses or brackets, such as "(music)", counts as noise whatever it
  // says.
  if (!lower.empty() &&
      ((lower.front() == '(' && lower.back() == ')') || (lower.front() == '[' && lower.back() == ']')))
    return true;
  std::u32string chars = unicode::decode(lower);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && !kept(chars[begin])) ++begin;
  while (end > begin && !kept(chars[end - 1])) --end;
  std::string core = unicode::encode(std::u32string_view(chars).substr(begin, end - begin));
  for (std::string_view phrase : kNoisePhrases)
    if (core == phrase) return true;
  // An empty text ends here as not noise, since no phrase is empty.
  return false;
}

}  // namespace vq::whisper
