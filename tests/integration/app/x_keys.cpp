/*
 * Holds Ctrl, Shift and a named key down through XTest on a display connection of its own: press
 * turns the three keysyms into keycodes and sends them down in order, and release lets them up in
 * reverse.
 */
#include "integration/app/x_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vq::test {

struct XKeys::Impl {
  Display* display = XOpenDisplay(nullptr);
  KeyCode held[3] = {};  // in the order they went down

  void send(bool down) {
    // Release walks held backwards, so the named key goes up first and Ctrl last.
    for (int i = 0; i < 3; ++i) XTestFakeKeyEvent(display, held[down ? i : 2 - i], down ? True : False, CurrentTime);
    XFlush(display);
  }
};

XKeys::XKeys() : impl_(std::make_unique<Impl>()) {}

XKeys::~XKeys() {
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool XKeys::ok() const { return impl_->display != nullptr; }

void XKeys::press(const std::string& key) {
  const KeySym syms[3] = {XK_Control_L, XK_Shift_L, XStringToKeysym(key.c_str())};
  for (int i = 0; i < 3; ++i) impl_->held[i] = XKeysymToKeycode(impl_->display, syms[i]);
  impl_->send(true);
}

void XKeys::release() { impl_->send(false); }

}  // namespace vq::test
