#pragma once
// The keyboard of the X11 display named by $DISPLAY, driven through the XTEST extension.
#include <memory>

#include "lib/result.hpp"
#include "platform/keystrokes/keyboard.hpp"

namespace vq::keystrokes {

// Opens its own connection to the display; the error text says why none is usable.
Result<std::unique_ptr<Keyboard>> open_x11_keyboard();

}  // namespace vq::keystrokes
