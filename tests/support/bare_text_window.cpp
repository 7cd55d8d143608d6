// A bare Xlib window as a typing target: it takes the keyboard focus itself, reads its keys
// with XLookupString and keeps the characters they make. It sets no window-manager protocols,
// so it answers no pings, as many small X programs do. It speaks text_window.cpp's commands
// over stdin/stdout ("ready", text, keys, ctrl-keys, clear, focus, quit). A key pressed with Ctrl,
// Alt or Super held is a shortcut here, as in most applications: it adds nothing to the text.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

Display* display = nullptr;
Window window = 0;
std::string text;     // what the key presses without shortcut modifiers wrote
std::string pressed;  // the characters of every key press, as a terminal would read them
unsigned long ctrl_presses = 0;

void print_bytes(const std::string& content) {
  std::printf("%zu\n", content.size());
  std::fwrite(content.data(), 1, content.size(), stdout);
  std::fflush(stdout);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// The character of a keysym: Latin-1 keysyms are their code point, Unicode keysyms carry it.
char32_t character_of(KeySym sym) {
  if (sym == XK_Return || sym == XK_KP_Enter) return U'\n';
  if (sym == XK_Tab) return U'\t';
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return static_cast<char32_t>(sym);
  if (sym >= 0x01000100 && sym <= 0x0110ffff) return static_cast<char32_t>(sym - 0x01000000);
  return 0;
}

void on_key_press(XKeyEvent& event) {
  char bytes[8];
  KeySym sym = NoSymbol;
  XLookupString(&event, bytes, sizeof bytes, &sym, nullptr);
  const char32_t c = character_of(sym);
  if (c == 0) return;
  const bool ctrl = (event.state & ControlMask) != 0;
  if (ctrl) ++ctrl_presses;
  if (ctrl && c >= 0x40 && c < 0x80)
    pressed += static_cast<char>(c & 0x1f);
  else
    append_utf8(pressed, c == U'\n' ? U'\r' : c);
  if (!ctrl && (event.state & (Mod1Mask | Mod4Mask)) == 0) append_utf8(text, c);
}

// One command line; false when the window should end.
bool on_command(const std::string& command) {
  if (command == "quit") return false;
  if (command == "text") {
    print_bytes(text);
  } else if (command == "keys") {
    print_bytes(pressed);
  } else if (command == "ctrl-keys") {
    std::printf("%lu\n", ctrl_presses);
  } else if (command == "focus") {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ok\n");
  } else if (command == "clear") {
    text.clear();
    pressed.clear();
    ctrl_presses = 0;
    std::printf("ok\n");
  } else {
    std::printf("unknown command\n");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  display = XOpenDisplay(nullptr);
  if (!display) return 1;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0,
                               WhitePixel(display, DefaultScreen(display)));
  XStoreName(display, window, "Bare typing target");
  XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapWindow(display, window);

  bool announced = false;
  std::string line;
  for (bool running = true; running;) {
    while (running && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) {
        // Without a window manager nobody else hands out the focus.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
      } else if (event.type == FocusIn && !announced) {
        announced = true;
        std::printf("ready\n");
        std::fflush(stdout);
      } else if (event.type == KeyPress) {
        on_key_press(event.xkey);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    XFlush(display);
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) {
      char chunk[256];
      const ssize_t n = read(0, chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
      for (auto end = line.find('\n'); running && end != std::string::npos; end = line.find('\n')) {
        running = on_command(line.substr(0, end));
        line.erase(0, end + 1);
      }
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
  }
  print_bytes(text);
  XCloseDisplay(display);
  return 0;
}
