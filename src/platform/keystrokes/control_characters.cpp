/*
 * Filters a decoded text to the characters that may become keys, dropping C0 controls except line
 * feed and tab, DEL, and C1 controls.
 */
#include "platform/keystrokes/control_characters.hpp"

namespace vq::keystrokes {

std::u32string typable_characters(std::u32string_view text) {
  std::u32string kept;
  kept.reserve(text.size());
  for (char32_t c : text) {
    const bool c0 = c < 0x20 && c != U'\n' && c != U'\t';
    const bool del_or_c1 = c >= 0x7f && c <= 0x9f;
    if (!c0 && !del_or_c1) kept.push_back(c);
  }
  return kept;
}

}  // namespace vq::keystrokes
