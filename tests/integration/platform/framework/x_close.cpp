/*
 * Sends the close request for a window over an X display connection of its own, returning false
 * when none opens.
 */
#include <X11/Xlib.h>

#include "support/x_close_request.hpp"

namespace vq::test {

bool request_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  vq::test::send_close_request(display, window);
  XCloseDisplay(display);
  return true;
}

}  // namespace vq::test
