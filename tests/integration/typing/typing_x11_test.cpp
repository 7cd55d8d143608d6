/*
 * Integration tests that type text through the text input into a GTK text window on a test X
 * server and check that exactly that text arrives. snapshot_keymap records the core key and
 * modifier mappings before and after each typing, so any key code borrowed for a character must be
 * given back. EnvOverride changes DISPLAY for one case, to check that a failed initialization
 * names its cause. The fixture opens the window and then the text input in SetUp, and skips every
 * test unless VQ_TEST_X is set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode/unicode.hpp"
#include "text_input/text_input.hpp"
#include "typing/text_window_client.hpp"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using vq::text_input::init_text_input;
using vq::text_input::type_text;

// The core keyboard mapping and modifier mapping, for before/after comparisons.
struct KeymapSnapshot {
  // One keysym per slot: per_code slots for each key code, starting at the lowest code the display
  // reports.
  std::vector<unsigned long> keysyms;
  // Eight modifier rows of max_keypermod key codes each, with 0 for an empty slot.
  std::vector<unsigned char> modifiers;
  // Slots per key code as the server reports them; it stays 0 when no display could be opened.
  int per_code = 0;
  // The defaulted comparison also includes per_code, so a change in the slots per code counts as a
  // change even when the keysyms look alike.
  bool operator==(const KeymapSnapshot&) const = default;
};

KeymapSnapshot snapshot_keymap() {
  KeymapSnapshot snap;
  Display* display = XOpenDisplay(nullptr);
  // An empty snapshot, which callers reject through keysyms.empty() before they compare.
  if (!display) return snap;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* syms = XGetKeyboardMapping(display, min_code, max_code - min_code + 1, &snap.per_code);
  // The length is codes × slots: for example, codes 8 to 255 with 7 slots give 248 × 7 = 1736
  // keysyms.
  snap.keysyms.assign(syms, syms + (max_code - min_code + 1) * snap.per_code);
  XFree(syms);
  XModifierKeymap* mods = XGetModifierMapping(display);
  snap.modifiers.assign(mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod);
  XFreeModifiermap(mods);
  XCloseDisplay(display);
  return snap;
}

// A scoped change of one environment variable.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    // The optional tells an unset variable apart from one set to the empty string, so the
    // destructor restores the exact earlier state.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable, which is a separate case from an empty DISPLAY.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvOverride() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the override; the callers pass a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InitTextInput, WithoutUsableDisplayNamesTheCause) {
  struct Case {
    const char* display;
    const char* mentions;
  };
  // Cases: an unset DISPLAY, an empty one, and a display number with no server behind it, which
  // the error must name in quotes.
  const Case cases[] = {
      {nullptr, "DISPLAY"},
      {"", "DISPLAY"},
      {":4711", "\":4711\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "(unset)");
    // Scoped to one iteration, so DISPLAY is restored before the next case and before any later
    // test.
    EnvOverride env("DISPLAY", c.display);
    auto input = init_text_input();
    ASSERT_FALSE(input);
    EXPECT_TRUE(input.error().starts_with("Failed to initialize text input: ")) << input.error();
    EXPECT_NE(input.error().find(c.mentions), std::string::npos) << input.error();
  }
}

class TypingIntoGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (run under scripts/test-env.sh)";
    window_.emplace(VQ_TEXT_WINDOW_PROGRAM);
    ASSERT_TRUE(window_->ok()) << window_->error();
    auto input = init_text_input();
    ASSERT_TRUE(input) << input.error();
    // The optional lets the input be built only after the window is up and initialization has
    // succeeded.
    input_.emplace(std::move(*input));
  }

  // Types `text` into the empty field and answers what arrived.
  std::string type_into_field(const std::string& text) {
    EXPECT_TRUE(window_->clear());
    auto typed = type_text(*input_, text);
    // These are soft checks, so what arrived is still returned and compared even when the typing
    // reports failure.
    EXPECT_TRUE(typed) << typed.error();
    return window_->wait_for(text);
  }

  std::optional<vq::typing_support::TextWindow> window_;
  std::optional<vq::text_input::TextInput> input_;
};

// Characters that are on no keyboard layout, enough of them to need several rounds of
// borrowed key codes within one call.
std::string many_distinct_characters() {
  std::u32string chars;
  // 300 consecutive ideographs from U+4E00, more distinct characters than one round of borrowed
  // key codes holds.
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 300; ++cp) chars += cp;
  // Every seventh of them again (0, 7, … 294), which is 43 repeats, for 343 characters in all.
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 300; cp += 7) chars += cp;  // some come back later
  return vq::unicode::encode(chars);
}

TEST_F(TypingIntoGtk, FieldHoldsExactlyTheTextAndKeymapIsRestored) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"ascii", "Hello, World! 0123456789 ~`!@#$%^&*()_+-=[]{}|\\;:'\",.<>/? The quick brown fox."},
      {"umlauts and emoji", "Grüße 😀"},
      {"line feed", "first line\nsecond line\n"},
      {"tab", "a\tb\t\tc"},
      {"mixed scripts", "Ελληνικά, русский, 日本語, עברית, café, naïve, ½ € → ✓ 🎉👍🏽"},
      {"repeated borrowed characters", "😀😀😀ééé😀é😀ß"},
      {"more distinct characters than spare keys", many_distinct_characters()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new snapshot for each case, so a leak is tied to the case named by the trace.
    auto before = snapshot_keymap();
    ASSERT_FALSE(before.keysyms.empty());
    EXPECT_EQ(type_into_field(c.text), c.text);
    EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
  }
}

TEST_F(TypingIntoGtk, ConsecutiveCallsArriveInOrder) {
  ASSERT_TRUE(window_->clear());
  // Separate calls that mix borrowed characters, a line feed and a tab; all must arrive joined in
  // call order.
  const std::string parts[] = {"Grüße ", "😀\n", "again ", "ñ and ü", "\tend"};
  std::string all;
  for (const auto& part : parts) {
    ASSERT_TRUE(type_text(*input_, part));
    all += part;
  }
  EXPECT_EQ(window_->wait_for(all), all);
}

TEST_F(TypingIntoGtk, CapsLockNeitherChangesTheTextNorStaysOff) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Caps Lock is locked before typing; the text must still arrive with its own case.
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(display, False);
  const std::string text = "Hello World, café ÉÈ ß 😀 abc XYZ";
  EXPECT_EQ(type_into_field(text), text);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock was left off";
  // Unlocked again, so later tests start with Caps Lock off.
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
  XCloseDisplay(display);
}

TEST_F(TypingIntoGtk, NullCharacterTypesNothing) {
  ASSERT_TRUE(window_->clear());
  // The explicit length of 5 keeps the embedded null; a constructor from a C string would stop
  // after "ab".
  auto result = type_text(*input_, std::string("ab\0cd", 5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to type text: you tried to simulate invalid input: (the text contained a null byte)");
  // The field then holds only "z", which shows that nothing before the null byte was typed and
  // that the input is still usable after the error.
  ASSERT_TRUE(type_text(*input_, "z"));
  EXPECT_EQ(window_->wait_for("z"), "z");
}

}  // namespace
