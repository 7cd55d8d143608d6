/*
 * Turns a key code into its name and a hotkey into readable text. The digit, numpad-digit, letter
 * and function-key codes are named by their offset into strings built once on first use; every
 * other code is looked up in a fixed table, and a value that matches nothing gets an empty name.
 * describe() puts the modifier words first, then that name (or the bare number), then the id.
 */
#include "platform/hotkey_service/hotkey.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vq::hotkey_service {

namespace {

constexpr std::array<std::pair<Code, std::string_view>, 47> kNamed = {{
    {Code::Backquote, "Backquote"},
    {Code::Backslash, "Backslash"},
    {Code::BracketLeft, "BracketLeft"},
    {Code::BracketRight, "BracketRight"},
    {Code::Comma, "Comma"},
    {Code::Equal, "Equal"},
    {Code::Minus, "Minus"},
    {Code::Period, "Period"},
    {Code::Quote, "Quote"},
    {Code::Semicolon, "Semicolon"},
    {Code::Slash, "Slash"},
    {Code::Backspace, "Backspace"},
    {Code::CapsLock, "CapsLock"},
    {Code::Enter, "Enter"},
    {Code::Space, "Space"},
    {Code::Tab, "Tab"},
    {Code::Delete, "Delete"},
    {Code::End, "End"},
    {Code::Home, "Home"},
    {Code::Insert, "Insert"},
    {Code::PageDown, "PageDown"},
    {Code::PageUp, "PageUp"},
    {Code::ArrowDown, "ArrowDown"},
    {Code::ArrowLeft, "ArrowLeft"},
    {Code::ArrowRight, "ArrowRight"},
    {Code::ArrowUp, "ArrowUp"},
    {Code::NumLock, "NumLock"},
    {Code::NumpadAdd, "NumpadAdd"},
    {Code::NumpadDecimal, "NumpadDecimal"},
    {Code::NumpadDivide, "NumpadDivide"},
    {Code::NumpadEnter, "NumpadEnter"},
    {Code::NumpadMultiply, "NumpadMultiply"},
    {Code::NumpadSubtract, "NumpadSubtract"},
    {Code::Escape, "Escape"},
    {Code::PrintScreen, "PrintScreen"},
    {Code::ScrollLock, "ScrollLock"},
    {Code::Pause, "Pause"},
}};

// Names of the ranges, built once.
struct RangeNames {
  std::array<std::string, 10> digits, numpad;
  std::array<std::string, 26> letters;
  std::array<std::string, 12> functions;
  RangeNames() {
    for (int i = 0; i < 10; ++i) {
      digits[i] = fmt::format("Digit{}", i);
      numpad[i] = fmt::format("Numpad{}", i);
    }
    // 'A' + i gives KeyA for 0 through KeyZ for 25.
    for (int i = 0; i < 26; ++i) letters[i] = fmt::format("Key{}", static_cast<char>('A' + i));
    // The index is 0-based but function keys count from 1, so index 0 holds "F1".
    for (int i = 0; i < 12; ++i) functions[i] = fmt::format("F{}", i + 1);
  }
};

// A function-local static is built on the first call and only once, even across threads. The
// string_views that code_name() returns point into it for the rest of the process.
const RangeNames& range_names() {
  static const RangeNames names;
  return names;
}

}  // namespace

std::string_view code_name(Code code) {
  const auto n = static_cast<std::uint32_t>(code);
  const auto in = [n](Code first, Code last) {
    return n >= static_cast<std::uint32_t>(first) && n <= static_cast<std::uint32_t>(last);
  };
  const auto& names = range_names();
  // For example, Digit7 is 12, and 12 - 5 gives index 7, "Digit7". The same offset rule holds for
  // Numpad0 (84), KeyA (19) and F1 (160).
  if (in(Code::Digit0, Code::Digit9)) return names.digits[n - static_cast<std::uint32_t>(Code::Digit0)];
  if (in(Code::Numpad0, Code::Numpad9)) return names.numpad[n - static_cast<std::uint32_t>(Code::Numpad0)];
  if (in(Code::KeyA, Code::KeyZ)) return names.letters[n - static_cast<std::uint32_t>(Code::KeyA)];
  if (in(Code::F1, Code::F12)) return names.functions[n - static_cast<std::uint32_t>(Code::F1)];
  // Only codes outside the four contiguous ranges reach this linear search.
  for (const auto& [c, name] : kNamed)
    if (c == code) return name;
  // A number between named codes, such as 16, gets an empty view here.
  return {};
}

std::string describe(const Hotkey& hotkey) {
  std::string text;
  // The words always come in the order Ctrl, Alt, Shift, whatever the values of the bits.
  if (hotkey.modifiers & kControl) text += "Ctrl+";
  if (hotkey.modifiers & kAlt) text += "Alt+";
  if (hotkey.modifiers & kShift) text += "Shift+";
  const auto name = code_name(hotkey.key);
  // An unnamed code prints as its number, e.g. "key 16".
  if (name.empty())
    text += fmt::format("key {}", static_cast<std::uint32_t>(hotkey.key));
  else
    text += name;
  // For example, kAlt with KeyA and id 5 gives "Alt+KeyA (id 5)".
  return fmt::format("{} (id {})", text, hotkey.id);
}

}  // namespace vq::hotkey_service
