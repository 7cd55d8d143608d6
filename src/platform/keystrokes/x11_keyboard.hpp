#pragma once
// The keyboard of the X11 display named by $DISPLAY, driven through the XTEST extension.
#include <cstddef>
#include <memory>

#include "lib/result.hpp"
#include "platform/keystrokes/keyboard.hpp"

namespace vq::keystrokes {

// The keys go out in runs of at most this many characters, and before each run the keyboard
// looks for modifier and hotkey keys that went down meanwhile: a key pressed during typing can
// change or take at most the run then in flight.
inline constexpr std::size_t kCharactersPerRun = 32;

struct X11KeyboardOptions {
  // Count the key presses the display reports (XInput 2.1 raw events, where it offers them) to
  // see a key that went down and up again between two looks. Off, only keys still held are seen,
  // as on a display without them.
  bool raw_key_events = true;
};

// Opens its own connection to the display; the error text says why none is usable.
Result<std::unique_ptr<Keyboard>> open_x11_keyboard(const X11KeyboardOptions& options = {});

}  // namespace vq::keystrokes
