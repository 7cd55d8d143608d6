/*
 * Two X clients, each on its own display connection opened in its constructor and closed in its
 * destructor. MapWatch watches the root window for mapped children and answers the steady-clock
 * instant a normal window whose _NET_WM_PID is the given process appeared. KeyPresser checks for
 * XTest and sends Ctrl+Shift+Space as fake key events. ok() reports whether the connection, and
 * for KeyPresser XTest, is there, and callers check it before using either.
 */
#include "e2e/x_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include "e2e/x_display.hpp"

namespace vq::test {

namespace {

// Windows of another client may vanish between the event and the question about them.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

MapWatch::MapWatch() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  // Xlib error handlers are process-wide, so this also silences errors on every other connection
  // of this process.
  XSetErrorHandler(ignore_errors);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // The round trip makes the server apply the selection before construction ends, so a window
  // mapped afterwards is reported.
  XSync(display_, False);
}

MapWatch::~MapWatch() {
  if (display_) XCloseDisplay(display_);
}

bool MapWatch::belongs_to(unsigned long window, pid_t pid) {
  // A window counts only when its _NET_WM_PID equals `pid` and its window type is NORMAL, so
  // dialogs, splash windows and other clients are passed over.
  Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type_atom = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  Atom normal = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  return test::single_property(display_, window, pid_atom, XA_CARDINAL) == static_cast<unsigned long>(pid) &&
         test::single_property(display_, window, type_atom, XA_ATOM) == normal;
}

std::optional<Clock::time_point> MapWatch::wait_for_window_of(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      // Stamped as read: the watch waits in poll() below, so an event is read as it arrives.
      auto at = Clock::now();
      // Override-redirect windows such as menus and tooltips bypass the window manager and are
      // skipped.
      if (event.type == MapNotify && !event.xmap.override_redirect && belongs_to(event.xmap.window, pid)) return at;
    }
    // The wait shrinks toward the deadline: with a 5000 ms limit and 1200 ms spent, poll waits at
    // most 3800 ms, then the queue is drained again.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

KeyPresser::KeyPresser() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  has_xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
}

KeyPresser::~KeyPresser() {
  if (display_) XCloseDisplay(display_);
}

Clock::time_point KeyPresser::press_hotkey() {
  KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  KeyCode space = XKeysymToKeycode(display_, XK_space);
  // Modifiers go down and are synced first, so the stamp taken next falls just before the Space
  // press that completes the hotkey.
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XSync(display_, False);
  auto at = Clock::now();
  XTestFakeKeyEvent(display_, space, True, CurrentTime);
  // Flush without waiting for a reply, so the Space press leaves at once.
  XFlush(display_);
  XTestFakeKeyEvent(display_, space, False, CurrentTime);
  XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  XSync(display_, False);
  return at;
}

}  // namespace vq::test
