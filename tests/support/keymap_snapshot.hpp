#pragma once
// The display's core keyboard and modifier mappings, for before/after comparisons of a typing
// that lends key codes to characters. Include only where Xlib's macros are welcome.
#include <X11/Xlib.h>

#include <vector>

namespace vq::test {

struct KeymapSnapshot {
  std::vector<unsigned long> keysyms;
  std::vector<unsigned char> modifiers;
  int per_code = 0;
  bool operator==(const KeymapSnapshot&) const = default;
};

// Empty when the display cannot be opened.
inline KeymapSnapshot snapshot_keymap() {
  KeymapSnapshot snap;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return snap;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* syms = XGetKeyboardMapping(display, min_code, max_code - min_code + 1, &snap.per_code);
  snap.keysyms.assign(syms, syms + (max_code - min_code + 1) * snap.per_code);
  XFree(syms);
  XModifierKeymap* mods = XGetModifierMapping(display);
  snap.modifiers.assign(mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod);
  XFreeModifiermap(mods);
  XCloseDisplay(display);
  return snap;
}

}  // namespace vq::test
