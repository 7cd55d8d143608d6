#pragma once
// The platform's keystroke simulator: types text into whichever window has the keyboard focus.
#include <string_view>

#include "lib/result.hpp"

namespace vq::keystrokes {

// Error text of a text holding U+0000, which no key can produce.
inline constexpr std::string_view kNullByteError =
    "you tried to simulate invalid input: (the text contained a null byte)";

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Types a UTF-8 text: every character in order, a line feed as Return and a tab as Tab.
  // Blocks until the display has taken the events. On failure answers the simulator's text.
  virtual Status type(std::string_view text) = 0;
};

}  // namespace vq::keystrokes
