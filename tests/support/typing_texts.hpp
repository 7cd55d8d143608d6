#pragma once
// Long texts for the typing tests.
#include <string>

#include "platform/unicode/unicode.hpp"

namespace vq::test {

// About 3,000 characters, all on the keyboard: the typing is one stream of runs.
inline std::string letters_on_the_keyboard() {
  std::string text;
  while (unicode::count_chars(text) < 3000) text += "The quick brown fox jumps over the lazy dog, twice. ";
  return text;
}

// About 3,000 characters with more letters off the keyboard than there are spare key codes:
// their codes are handed over in rounds, each once the window has read the round before, so
// the typing takes its time.
inline std::string letters_in_rounds() {
  std::string text;
  while (unicode::count_chars(text) < 3000) {
    for (int i = 0; i < 8; ++i) text += "The quick brown fox jumps over the lazy dog, twice. ";
    text += "Ελληνικά: αβγδεζηθικλμνξοπρστυφχψω. Русский: абвгдежзийклмнопрстуфхцчшщъыьэюя.\n";
  }
  return text;
}

}  // namespace vq::test
