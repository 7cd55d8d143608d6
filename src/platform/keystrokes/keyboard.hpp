#pragma once
// The platform's keystroke simulator: types text into whichever window has the keyboard focus.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace vq::keystrokes {

// Error text of a text holding U+0000, which no key can produce.
inline constexpr std::string_view kNullByteError =
    "you tried to simulate invalid input: (the text contained a null byte)";

// What a typing that the display took has to tell beyond its success.
struct Typed {
  // A modifier or a key of the program's own hotkey went down while the text was typed (the
  // user's finger, another program): the keys typed at that moment may have arrived as
  // shortcuts, gone to the hotkey's grab or been left out, so the text may be incomplete.
  bool keys_pressed = false;
};

// Why a typing failed.
struct TypeError {
  std::string text;
  // Keys of the text had gone out before it failed: the window has them, or part of them, and
  // may still read them, so typing the text again could make it arrive twice.
  bool keys_sent = false;
};

using TypeResult = Result<Typed, TypeError>;

inline std::unexpected<TypeError> type_failed(std::string text, bool keys_sent = false) {
  return std::unexpected<TypeError>(TypeError{std::move(text), keys_sent});
}

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Types a UTF-8 text: every character in order, a line feed as Return and a tab as Tab.
  // Blocks until the focused window has read the keys, as far as the display can tell; a window
  // that has not read them within the keyboard's limit fails the typing, and what it was sent
  // stays readable for it. Once `stop` is set it ends early, sending no more keys, with an
  // error. On failure answers the simulator's text and whether keys had gone out.
  virtual TypeResult type(std::string_view text, const std::atomic<bool>& stop) = 0;
};

}  // namespace vq::keystrokes
