/*
 * Inspects and drives the program's windows from a second Xlib connection, opened in the
 * constructor. The query methods hold an ErrorTrap, so an X error, such as one from a window that
 * vanished mid-query, is recorded in one global code instead of ending the process. Windows are
 * found by walking the tree below the root and matching _NET_WM_PID, window type and _XEMBED_INFO
 * through single_property and text_property; describe then gathers size, hints, states and title.
 */
#include "e2e/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <atomic>

#include "support/x_close_request.hpp"

namespace vq::test {

// Keeps the header's restated constants equal to Xlib's, so callers can use kShift or compare
// against kBadAccess without including Xlib.
static_assert(kShift == ShiftMask && kControl == ControlMask && kAlt == Mod1Mask && kBadAccess == BadAccess);

namespace {

// The code of the latest X error; it is reset to 0 when an ErrorTrap begins.
std::atomic<int> g_last_error{0};

int record_error(Display*, XErrorEvent* event) {
  g_last_error = event->error_code;
  // Returning lets Xlib carry on instead of running its default handler, which exits.
  return 0;
}

// Windows of another client may vanish at any moment: errors are recorded, not fatal.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), previous_(XSetErrorHandler(record_error)) {
    g_last_error = 0;
  }
  ~ErrorTrap() {
    // Syncing first sends errors of requests still in flight to record_error, not to the handler
    // being restored.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  int error() {
    // X errors arrive asynchronously, so the code only covers the requests made so far after a
    // sync.
    XSync(display_, False);
    return g_last_error;
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace

std::optional<unsigned long> single_property(Display* display, XWindow window, unsigned long property,
                                             unsigned long wanted_type) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // Asks for one 32-bit unit. A missing property comes back with n of 0, so value stays empty.
  if (XGetWindowProperty(display, window, property, 0, 1, False, wanted_type, &type, &format, &n, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  std::optional<unsigned long> value;
  // At format 32 Xlib hands items over as C longs, hence the read as unsigned long.
  if (n == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(display_);
}

std::optional<std::string> XDisplay::text_property(XWindow id, const char* name) {
  ErrorTrap trap(display_);
  Atom property = XInternAtom(display_, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, id, property, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return std::nullopt;
  std::string text(reinterpret_cast<char*>(data), count);
  XFree(data);
  // A missing property has type None; data was freed before this check either way.
  if (type == None) return std::nullopt;
  return text;
}

std::optional<WindowInfo> XDisplay::describe(XWindow id) {
  ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  Status got = XGetWindowAttributes(display_, id, &attributes);
  // A failed call or a recorded error, as for a window already gone, gives nothing.
  if (!got || trap.error() != 0) return std::nullopt;
  WindowInfo info;
  info.id = id;
  info.width = attributes.width;
  info.height = attributes.height;
  info.viewable = attributes.map_state == IsViewable;
  XSizeHints hints{};
  long supplied = 0;
  // fixed_size is true only when both the minimum and the maximum sizes are supplied and equal;
  // otherwise it stays false.
  if (XGetWMNormalHints(display_, id, &hints, &supplied) && (hints.flags & PMinSize) && (hints.flags & PMaxSize))
    info.fixed_size = hints.min_width == hints.max_width && hints.min_height == hints.max_height;
  auto longs = [&](const char* name, Atom wanted_type) {
    std::vector<long> values;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, id, XInternAtom(display_, name, False), 0, 64, False, wanted_type, &type, &format,
                           &n, &after, &data) == Success &&
        data) {
      if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
      XFree(data);
    }
    return values;
  };
  constexpr long kMotifDecorations = 1L << 1;
  Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  // Element 0 holds the flags. Only when its decorations bit is set does element 2 count, and 0
  // there means no frame.
  if (auto mwm = longs("_MOTIF_WM_HINTS", motif); mwm.size() >= 3 && (mwm[0] & kMotifDecorations))
    info.undecorated = mwm[2] == 0;
  // State atoms are kept by name; an atom whose name cannot be fetched is skipped.
  for (long atom : longs("_NET_WM_STATE", XA_ATOM))
    if (char* name = XGetAtomName(display_, static_cast<Atom>(atom))) {
      info.states.emplace_back(name);
      XFree(name);
    }
  if (auto name = text_property(id, "_NET_WM_NAME"))
    info.title = *name;
  else if (auto plain = text_property(id, "WM_NAME"))
    info.title = *plain;
  return info;
}

std::vector<WindowInfo> XDisplay::app_windows(pid_t pid) {
  std::vector<WindowInfo> found;
  ErrorTrap trap(display_);
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return found;
  Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type_atom = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  Atom normal = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  for (unsigned i = 0; i < count; ++i) {
    // A window without the property gives an empty optional, which never equals the pid. Only
    // direct children of the root are checked.
    if (single_property(display_, children[i], pid_atom, XA_CARDINAL) != static_cast<unsigned long>(pid)) continue;
    if (single_property(display_, children[i], type_atom, XA_ATOM) != normal) continue;
    // A window with _XEMBED_INFO is the tray icon, which is left out.
    if (text_property(children[i], "_XEMBED_INFO")) continue;
    // describe may still find the window gone, and then nothing is added.
    if (auto info = describe(children[i])) found.push_back(*info);
  }
  if (children) XFree(children);
  return found;
}

void XDisplay::request_close(XWindow id) { test::send_close_request(display_, id); }

bool XDisplay::has_focus(XWindow id) {
  ErrorTrap trap(display_);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit in a child of the top-level window.
  while (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
    if (focus == id) return true;
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A window that vanishes mid-walk ends the walk with false.
    if (!XQueryTree(display_, focus, &root_return, &parent, &children, &count)) return false;
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

bool XDisplay::popup_menu_shown(pid_t pid) {
  ErrorTrap trap(display_);
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return false;
  Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type_atom = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  Atom menu = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  bool shown = false;
  // The search stops at the first such window that is viewable.
  for (unsigned i = 0; i < count && !shown; ++i) {
    if (single_property(display_, children[i], pid_atom, XA_CARDINAL) != static_cast<unsigned long>(pid)) continue;
    if (single_property(display_, children[i], type_atom, XA_ATOM) != menu) continue;
    XWindowAttributes attributes{};
    shown = XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable;
  }
  if (children) XFree(children);
  return shown;
}

bool XDisplay::system_tray_running() {
  // One selection per screen: on screen 0 it is _NET_SYSTEM_TRAY_S0.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
  return XGetSelectionOwner(display_, XInternAtom(display_, name.c_str(), False)) != None;
}

std::optional<XDisplay::Rect> XDisplay::embedded_icon(pid_t pid) {
  ErrorTrap trap(display_);
  Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(display_);
  // Depth-first over the whole tree with an explicit stack, because the icon can sit below a
  // tray's window at any depth.
  std::vector<::Window> pending{root};
  while (!pending.empty()) {
    ::Window window = pending.back();
    pending.pop_back();
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root_return, &parent, &children, &count)) continue;
    // Children are queued before the checks, so the search also goes below windows that do not
    // match.
    pending.insert(pending.end(), children, children + count);
    if (children) XFree(children);
    // Embedded: somewhere below a tray's window, not a child of the root.
    if (window == root || parent == root || !text_property(window, "_XEMBED_INFO")) continue;
    if (single_property(display_, window, pid_atom, XA_CARDINAL) != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) continue;
    Rect rect{0, 0, attributes.width, attributes.height};
    ::Window child = 0;
    // Translates the icon's origin into root coordinates; the first match is returned.
    XTranslateCoordinates(display_, window, root, 0, 0, &rect.x, &rect.y, &child);
    return rect;
  }
  return std::nullopt;
}

int XDisplay::grab_key(const char* keysym_name, unsigned modifiers) {
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name));
  // A keysym with no key on this keyboard gives BadValue without sending any request.
  if (code == 0) return BadValue;
  ErrorTrap trap(display_);
  XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  // The sync in error() lets a refused grab show up here, as kBadAccess when another client holds
  // it.
  return trap.error();
}

void XDisplay::ungrab_key(const char* keysym_name, unsigned modifiers) {
  KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym_name));
  ErrorTrap trap(display_);
  XUngrabKey(display_, code, modifiers, DefaultRootWindow(display_));
}

}  // namespace vq::test
