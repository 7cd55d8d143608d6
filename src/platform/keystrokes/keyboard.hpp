#pragma once
// The platform's keystroke simulator: types text into whichever window has the keyboard focus.
#include <atomic>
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

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Types a UTF-8 text: every character in order, a line feed as Return and a tab as Tab.
  // Blocks until the focused window has read the keys, as far as the display can tell; once
  // `stop` is set it ends early, sending no more keys, with an error. On failure answers the
  // simulator's text.
  virtual Result<Typed> type(std::string_view text, const std::atomic<bool>& stop) = 0;
};

}  // namespace vq::keystrokes
