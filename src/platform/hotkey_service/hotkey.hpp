#pragma once
// What the system-wide hotkey service registers: a modifier set, a key and an id.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::hotkey_service {

// The service's modifier set (bits as the program stores them in a hotkey's id).
inline constexpr std::uint32_t kAlt = 0x1;
inline constexpr std::uint32_t kControl = 0x8;
inline constexpr std::uint32_t kShift = 0x200;

// Physical keys, named after the W3C UI Events "code" values; the number is the key's
// place in the service's list of keys and enters the hotkey's id.
enum class Code : std::uint32_t {
  Backquote = 0,
  Backslash = 1,
  BracketLeft = 2,
  BracketRight = 3,
  Comma = 4,
  Digit0 = 5,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Equal = 15,
  KeyA = 19,
  KeyB,
  KeyC,
  KeyD,
  KeyE,
  KeyF,
  KeyG,
  KeyH,
  KeyI,
  KeyJ,
  KeyK,
  KeyL,
  KeyM,
  KeyN,
  KeyO,
  KeyP,
  KeyQ,
  KeyR,
  KeyS,
  KeyT,
  KeyU,
  KeyV,
  KeyW,
  KeyX,
  KeyY,
  KeyZ,
  Minus = 45,
  Period = 46,
  Quote = 47,
  Semicolon = 48,
  Slash = 49,
  Backspace = 52,
  CapsLock = 53,
  Enter = 57,
  Space = 62,
  Tab = 63,
  Delete = 72,
  End = 73,
  Home = 75,
  Insert = 76,
  PageDown = 77,
  PageUp = 78,
  ArrowDown = 79,
  ArrowLeft = 80,
  ArrowRight = 81,
  ArrowUp = 82,
  NumLock = 83,
  Numpad0 = 84,
  Numpad1,
  Numpad2,
  Numpad3,
  Numpad4,
  Numpad5,
  Numpad6,
  Numpad7,
  Numpad8,
  Numpad9,
  NumpadAdd = 94,
  NumpadDecimal = 99,
  NumpadDivide = 100,
  NumpadEnter = 101,
  NumpadMultiply = 109,
  NumpadSubtract = 113,
  Escape = 114,
  PrintScreen = 117,
  ScrollLock = 118,
  Pause = 119,
  F1 = 160,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// The code's name ("Space", "KeyA", "F5"), or empty for a value outside the enumeration.
std::string_view code_name(Code code);

struct Hotkey {
  std::uint32_t modifiers = 0;  // kAlt | kControl | kShift
  Code key = Code::Space;
  std::uint32_t id = 0;
  bool operator==(const Hotkey&) const = default;
};

// "Ctrl+Shift+Space (id 13631550)": the service's description of a hotkey in its texts.
std::string describe(const Hotkey& hotkey);

enum class HotkeyState { pressed, released };

struct HotkeyEvent {
  std::uint32_t id = 0;
  HotkeyState state = HotkeyState::pressed;
  // When the service received it from the system: the moment of the key press or release,
  // however long the event then waits in the queue.
  std::chrono::steady_clock::time_point at{};
  // The same press or release of the same hotkey; when it was made does not enter.
  bool operator==(const HotkeyEvent& other) const { return id == other.id && state == other.state; }
};

}  // namespace vq::hotkey_service
