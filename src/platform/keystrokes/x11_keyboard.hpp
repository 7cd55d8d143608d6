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

// Opens its own connection to the display; the error text says why none is usable.
Result<std::unique_ptr<Keyboard>> open_x11_keyboard();

}  // namespace vq::keystrokes
