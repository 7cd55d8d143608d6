/*
 * Checks the fixed table of key names that parse_key accepts, the modifier bits taken from a
 * config, and the id that hotkey_id builds from both. every_accepted_name lists each accepted name
 * with its expected key number. The tests use that list both to check every lookup and to show
 * that ids never collide across key numbers and modifier sets.
 */
#include "hotkey/key_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vq::hotkey {
namespace {

// An accepted key name and the number parse_key must return for it.
struct NameCase {
  std::string name;
  std::uint32_t number;
};

// Letters A to Z map to 19 to 44, digits 0 to 9 to 5 to 14, F1 to F12 to 160 to 171, and Numpad0
// to Numpad9 to 84 to 93. The rest are listed by hand, with alias pairs such as Esc and Escape, or
// "`" and Backquote, sharing one number.
std::vector<NameCase> every_accepted_name() {
  std::vector<NameCase> cases;
  for (int i = 0; i < 26; ++i) cases.push_back({std::string(1, static_cast<char>('A' + i)), 19u + i});
  for (int i = 0; i < 10; ++i) cases.push_back({std::string(1, static_cast<char>('0' + i)), 5u + i});
  for (int i = 0; i < 12; ++i) cases.push_back({"F" + std::to_string(i + 1), 160u + i});
  for (int i = 0; i < 10; ++i) cases.push_back({"Numpad" + std::to_string(i), 84u + i});
  const std::vector<NameCase> others = {
      {"`", 0},
      {"\\", 1},
      {"[", 2},
      {"]", 3},
      {",", 4},
      {"=", 15},
      {"-", 45},
      {".", 46},
      {"'", 47},
      {";", 48},
      {"/", 49},
      {"Backquote", 0},
      {"Backslash", 1},
      {"BracketLeft", 2},
      {"BracketRight", 3},
      {"Comma", 4},
      {"Equal", 15},
      {"Minus", 45},
      {"Period", 46},
      {"Quote", 47},
      {"Semicolon", 48},
      {"Slash", 49},
      {"Backspace", 52},
      {"CapsLock", 53},
      {"Enter", 57},
      {"Space", 62},
      {"Tab", 63},
      {"Delete", 72},
      {"End", 73},
      {"Home", 75},
      {"Insert", 76},
      {"PageDown", 77},
      {"PageUp", 78},
      {"Down", 79},
      {"ArrowDown", 79},
      {"Left", 80},
      {"ArrowLeft", 80},
      {"Right", 81},
      {"ArrowRight", 81},
      {"Up", 82},
      {"ArrowUp", 82},
      {"NumLock", 83},
      {"NumpadAdd", 94},
      {"NumpadDecimal", 99},
      {"NumpadDivide", 100},
      {"NumpadEnter", 101},
      {"NumpadMultiply", 109},
      {"NumpadSubtract", 113},
      {"Esc", 114},
      {"Escape", 114},
      {"PrintScreen", 117},
      {"ScrollLock", 118},
      {"Pause", 119},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

TEST(KeyTable, EveryNameGivesItsKeyNumber) {
  const auto cases = every_accepted_name();
  // 26 letters, 10 digits, 12 function keys, 10 numpad digits and 53 listed names make 111, so the
  // count catches a row added or lost.
  EXPECT_EQ(cases.size(), 111u);
  for (const auto& c : cases) {
    const auto key = parse_key(c.name);
    ASSERT_TRUE(key.has_value()) << "refused: " << c.name;
    EXPECT_EQ(static_cast<std::uint32_t>(*key), c.number) << c.name;
  }
}

// Matching is exact. Wrong case, surrounding spaces, leading zeros, out-of-range numbers,
// near-miss spellings, modifier names and a lone NUL byte are all refused.
TEST(KeyTable, RefusesNamesOutsideTheTable) {
  const std::vector<std::string> refused = {
      "",
      "a",
      "z",
      "space",
      "SPACE",
      " Space",
      "Space ",
      "F0",
      "F01",
      "F13",
      "F24",
      "f5",
      "Del",
      "PgUp",
      "Return",
      "ESC",
      "escape",
      "Ctrl",
      "Shift",
      "Alt",
      "ControlLeft",
      "Numpad10",
      "NumpadEqual",
      "Numpad",
      "KeyA",
      "Digit1",
      "ArrowUpp",
      "NumpadSubtractX",
      "PrintScreenKey",
      "!",
      "@",
      "é",
      std::string("\0", 1),
  };
  for (const auto& name : refused) EXPECT_FALSE(parse_key(name).has_value()) << "accepted: '" << name << "'";
}

// From the rows, alt gives 0x1, ctrl 0x8 and shift 0x200, combined with OR. The id puts these bits
// above bit 16 and the key number below, so Ctrl+Shift+Space is (0x208 << 16) | 62, while F5 with
// no modifiers is plain 164.
TEST(KeyTable, IdsJoinModifierBitsAndKeyNumber) {
  struct Case {
    HotkeyConfig config;
    std::uint32_t bits;
    std::uint32_t id;
  };
  const std::vector<Case> cases = {
      {{"Space", true, true, false}, 0x208, (0x208u << 16) | 62},
      {{"Space", true, true, true}, 0x209, (0x209u << 16) | 62},
      {{"F5", false, false, false}, 0, 164},
      {{"K", false, false, true}, 0x1, (0x1u << 16) | 29},
      {{"Z", true, false, false}, 0x8, (0x8u << 16) | 44},
      {{"0", false, true, false}, 0x200, (0x200u << 16) | 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifier_bits(c.config), c.bits) << c.config.key;
    const auto key = parse_key(c.config.key);
    ASSERT_TRUE(key);
    EXPECT_EQ(hotkey_id(modifier_bits(c.config), *key), c.id) << c.config.key;
  }
}

TEST(KeyTable, AliasesShareOneIdAndOtherKeysDiffer) {
  // Only names from the accepted table are passed, so the parsed key is always present.
  const auto id_of = [](std::string_view name, std::uint32_t bits) { return hotkey_id(bits, *parse_key(name)); };
  EXPECT_EQ(id_of("Esc", 0x8), id_of("Escape", 0x8));
  EXPECT_EQ(id_of("Up", 0x208), id_of("ArrowUp", 0x208));
  EXPECT_EQ(id_of("`", 0), id_of("Backquote", 0));
  EXPECT_NE(id_of("Enter", 0x8), id_of("NumpadEnter", 0x8));
  EXPECT_NE(id_of("Space", 0x8), id_of("Space", 0x208));

  // Every distinct key and modifier set gives a distinct id.
  std::set<std::uint32_t> numbers;
  for (const auto& c : every_accepted_name()) numbers.insert(c.number);
  std::set<std::uint32_t> ids;
  // The eight sets are every combination of the three modifier bits. Aliases collapse into one
  // entry of `numbers`, so an equal count means each pair of modifier set and key number gets its
  // own id.
  for (std::uint32_t bits : {0x0u, 0x1u, 0x8u, 0x9u, 0x200u, 0x201u, 0x208u, 0x209u})
    for (auto n : numbers) ids.insert(hotkey_id(bits, static_cast<hotkey_service::Code>(n)));
  EXPECT_EQ(ids.size(), numbers.size() * 8);
}

}  // namespace
}  // namespace vq::hotkey
