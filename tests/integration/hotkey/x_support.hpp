#pragma once
// Helpers for hotkey tests under the test X server: key presses through xdotool, another
// X client that grabs keys, and collecting the service's events.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey_service/event_queue.hpp"

namespace vq::hotkey_service {
inline void PrintTo(const HotkeyEvent& event, std::ostream* os) {
  *os << (event.state == HotkeyState::pressed ? "pressed " : "released ") << event.id;
}
}  // namespace vq::hotkey_service

namespace vq::test {

#define VQ_REQUIRE_X()                                                                    \
  do {                                                                                    \
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (VQ_TEST_X)"; \
  } while (0)

inline void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline void drain_hotkey_events() {
  while (hotkey_service::try_receive_event()) {
  }
}

// Collects events until `count` arrived (or 5 s passed), then keeps listening for a quiet
// moment so that surplus events are seen too.
inline std::vector<hotkey_service::HotkeyEvent> collect_hotkey_events(
    std::size_t count, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
  using namespace std::chrono;
  std::vector<hotkey_service::HotkeyEvent> events;
  const auto give_up = steady_clock::now() + seconds(5);
  while (events.size() < count && steady_clock::now() < give_up) {
    if (auto e = hotkey_service::try_receive_event())
      events.push_back(*e);
    else
      std::this_thread::sleep_for(milliseconds(5));
  }
  const auto until = steady_clock::now() + quiet;
  while (steady_clock::now() < until) {
    if (auto e = hotkey_service::try_receive_event())
      events.push_back(*e);
    else
      std::this_thread::sleep_for(milliseconds(5));
  }
  return events;
}

// Another program on the same X server.
class OtherXClient {
 public:
  OtherXClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherXClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Grabs the key on the root window; answers the X error code (0 = granted).
  int grab(KeySym sym, unsigned modifiers) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    error_ = 0;
    XErrorHandler previous = XSetErrorHandler(&OtherXClient::on_error);
    XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return error_;
  }

  void ungrab(KeySym sym, unsigned modifiers) {
    XUngrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
  }

 private:
  static int on_error(Display*, XErrorEvent* event) {
    error_ = event->error_code;
    return 0;
  }
  static inline int error_ = 0;
  Display* display_;
};

}  // namespace vq::test
