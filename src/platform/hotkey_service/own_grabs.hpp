#pragma once
// The keys that this process's hotkey managers hold grabbed on the display. The keyboard that
// types on the same display reads them: a key it typed with a grabbed combination would go to
// the grab (firing the program's own hotkey) instead of to the focused window.
#include <cstdint>
#include <vector>

namespace vq::hotkey_service {

struct GrabbedKey {
  std::uint8_t keycode = 0;
  unsigned modifiers = 0;  // X modifier mask of Shift, Control and Mod1; lock variants left out
  bool operator==(const GrabbedKey&) const = default;
};

// Every key grabbed now, one entry per grab (a key grabbed twice appears twice).
std::vector<GrabbedKey> grabbed_keys();

void add_grabbed_keys(const std::vector<GrabbedKey>& keys);
void remove_grabbed_keys(const std::vector<GrabbedKey>& keys);

}  // namespace vq::hotkey_service
