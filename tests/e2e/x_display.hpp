#pragma once
// A second X client beside the program: finds its windows, talks to them as a window manager
// would, and holds key grabs of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace vq::test {

// Xlib's values, restated so that this header does not pull in Xlib's macros.
using XWindow = unsigned long;
inline constexpr unsigned kShift = 1u << 0;    // ShiftMask
inline constexpr unsigned kControl = 1u << 2;  // ControlMask
inline constexpr unsigned kAlt = 1u << 3;      // Mod1Mask
inline constexpr int kBadAccess = 10;          // another client holds the grab

// A window's single 32-bit property of the given type (_NET_WM_PID, _NET_WM_WINDOW_TYPE...);
// nothing when it is missing or of another shape.
std::optional<unsigned long> single_property(Display* display, XWindow window, unsigned long property,
                                             unsigned long wanted_type);

struct WindowInfo {
  XWindow id = 0;
  std::string title;  // _NET_WM_NAME, else WM_NAME
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool fixed_size = false;          // WM_NORMAL_HINTS: minimum = maximum
  bool undecorated = false;         // _MOTIF_WM_HINTS asks for no frame
  std::vector<std::string> states;  // _NET_WM_STATE atom names
};

class XDisplay {
 public:
  XDisplay();  // opens $DISPLAY; check ok()
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* get() const { return display_; }

  // The program's normal top-level windows (not the tray's embedded icon nor the client
  // leader): children of the root with its _NET_WM_PID and the normal window type.
  std::vector<WindowInfo> app_windows(pid_t pid);
  std::optional<WindowInfo> describe(XWindow id);
  // The WM_DELETE_WINDOW message a window manager sends when the user closes a window.
  void request_close(XWindow id);
  // Whether the keyboard focus is in that top-level window.
  bool has_focus(XWindow id);
  // Whether a pop-up menu of the program is on the screen.
  bool popup_menu_shown(pid_t pid);
  // Whether a client owns the system tray selection of the screen (a tray is running).
  bool system_tray_running();
  // The program's icon as embedded in a system tray: its screen rectangle, when it is shown.
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Rect> embedded_icon(pid_t pid);

  // A passive grab of the key with exactly these modifiers on the root window; answers the X
  // error code (0: granted, kBadAccess: another client holds it).
  int grab_key(const char* keysym_name, unsigned modifiers);
  void ungrab_key(const char* keysym_name, unsigned modifiers);

 private:
  std::optional<std::string> text_property(XWindow id, const char* name);
  Display* display_ = nullptr;
};

}  // namespace vq::test
