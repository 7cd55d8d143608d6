/*
 * Maps the key names of a hotkey record to hotkey-service key codes, and builds the modifier bits
 * and numeric id used to register the hotkey and recognise its events. parse_key tries a single
 * character, then the F and Numpad ranges, then a fixed name table. modifier_bits and hotkey_id
 * together form the id that the registration stores.
 */
#include "hotkey/key_table.hpp"

#include <array>
#include <utility>

namespace vq::hotkey {

namespace {

using hotkey_service::Code;

// Steps n codes past first, so a name inside a range maps by its position, e.g. 'C' gives KeyA
// plus 2 and F10 gives F1 plus 9.
constexpr Code offset(Code first, int n) {
  return static_cast<Code>(static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(n));
}

// Names of two or more characters, apart from the ranges F1-F12 and Numpad0-Numpad9.
constexpr std::array<std::pair<std::string_view, Code>, 42> kLongNames = {{
    {"Backquote", Code::Backquote},
    {"Backslash", Code::Backslash},
    {"BracketLeft", Code::BracketLeft},
    {"BracketRight", Code::BracketRight},
    {"Comma", Code::Comma},
    {"Equal", Code::Equal},
    {"Minus", Code::Minus},
    {"Period", Code::Period},
    {"Quote", Code::Quote},
    {"Semicolon", Code::Semicolon},
    {"Slash", Code::Slash},
    {"Backspace", Code::Backspace},
    {"CapsLock", Code::CapsLock},
    {"Enter", Code::Enter},
    {"Space", Code::Space},
    {"Tab", Code::Tab},
    {"Delete", Code::Delete},
    {"End", Code::End},
    {"Home", Code::Home},
    {"Insert", Code::Insert},
    {"PageDown", Code::PageDown},
    {"PageUp", Code::PageUp},
    {"Down", Code::ArrowDown},
    {"ArrowDown", Code::ArrowDown},
    {"Left", Code::ArrowLeft},
    {"ArrowLeft", Code::ArrowLeft},
    {"Right", Code::ArrowRight},
    {"ArrowRight", Code::ArrowRight},
    {"Up", Code::ArrowUp},
    {"ArrowUp", Code::ArrowUp},
    {"NumLock", Code::NumLock},
    {"NumpadAdd", Code::NumpadAdd},
    {"NumpadDecimal", Code::NumpadDecimal},
    {"NumpadDivide", Code::NumpadDivide},
    {"NumpadEnter", Code::NumpadEnter},
    {"NumpadMultiply", Code::NumpadMultiply},
    {"NumpadSubtract", Code::NumpadSubtract},
    {"Esc", Code::Escape},
    {"Escape", Code::Escape},
    {"PrintScreen", Code::PrintScreen},
    {"ScrollLock", Code::ScrollLock},
    {"Pause", Code::Pause},
}};

// Only upper-case letters and digits map by range. A lower-case letter, or any character not
// listed, gives no key.
std::optional<Code> single_character(char c) {
  if (c >= 'A' && c <= 'Z') return offset(Code::KeyA, c - 'A');
  if (c >= '0' && c <= '9') return offset(Code::Digit0, c - '0');
  switch (c) {
    case '`': return Code::Backquote;
    case '\\': return Code::Backslash;
    case '[': return Code::BracketLeft;
    case ']': return Code::BracketRight;
    case ',': return Code::Comma;
    case '=': return Code::Equal;
    case '-': return Code::Minus;
    case '.': return Code::Period;
    case '\'': return Code::Quote;
    case ';': return Code::Semicolon;
    case '/': return Code::Slash;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Code> parse_key(std::string_view name) {
  // A one-character name never reaches the table, so "F" alone is the letter key, not a function
  // key.
  if (name.size() == 1) return single_character(name[0]);
  // "F1".."F12"
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
    // For two or three characters starting with F, every character after the F must be a digit.
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    // Leading zeros and values outside 1..12 are refused, e.g. F0, F05 and F13 give no key, while
    // F12 gives F1 plus 11.
    if (name[1] == '0' || n < 1 || n > 12) return std::nullopt;
    return offset(Code::F1, n - 1);
  }
  // "Numpad0".."Numpad9"
  if (name.size() == 7 && name.starts_with("Numpad") && name[6] >= '0' && name[6] <= '9')
    return offset(Code::Numpad0, name[6] - '0');
  // A linear search over the table. Several names give the same code, such as Up and ArrowUp, or
  // Esc and Escape.
  for (const auto& [text, code] : kLongNames)
    if (text == name) return code;
  // Case matters throughout, so "space" and "f5" give no key.
  return std::nullopt;
}

std::uint32_t modifier_bits(const HotkeyConfig& config) {
  // The flags combine independently, e.g. the default Ctrl+Shift record gives kControl | kShift.
  std::uint32_t bits = 0;
  if (config.alt) bits |= hotkey_service::kAlt;
  if (config.ctrl) bits |= hotkey_service::kControl;
  if (config.shift) bits |= hotkey_service::kShift;
  return bits;
}

std::uint32_t hotkey_id(std::uint32_t modifiers, hotkey_service::Code key) {
  // The modifiers occupy bit 16 and up, and the key number the low bits, e.g. Alt (0x1) with a key
  // numbered 5 gives 0x10005.
  return (modifiers << 16) | static_cast<std::uint32_t>(key);
}

}  // namespace vq::hotkey
