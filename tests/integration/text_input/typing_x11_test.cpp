#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey_service/event_queue.hpp"
#include "platform/hotkey_service/manager.hpp"
#include "platform/keystrokes/x11_keyboard.hpp"
#include "platform/unicode/unicode.hpp"
#include "support/text_window_client.hpp"
#include "support/typing_texts.hpp"
#include "text_input/text_input.hpp"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include "support/keymap_snapshot.hpp"

namespace {

using vq::test::letters_in_rounds;
using vq::test::letters_on_the_keyboard;
using vq::test::snapshot_keymap;
using vq::text_input::init_text_input;
using vq::text_input::type_text;

// A scoped change of one environment variable.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvOverride() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InitTextInput, WithoutUsableDisplayNamesTheCause) {
  struct Case {
    const char* display;
    const char* mentions;
  };
  const Case cases[] = {
      {nullptr, "DISPLAY"},
      {"", "DISPLAY"},
      {":4711", "\":4711\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "(unset)");
    EnvOverride env("DISPLAY", c.display);
    auto input = init_text_input();
    ASSERT_FALSE(input);
    EXPECT_TRUE(input.error().starts_with("Failed to initialize text input: ")) << input.error();
    EXPECT_NE(input.error().find(c.mentions), std::string::npos) << input.error();
  }
}

// A typing target window and the keyboard.
class TypingTest : public ::testing::Test {
 protected:
  void open(const char* program) {
    window_.emplace(program);
    ASSERT_TRUE(window_->ok()) << window_->error();
    auto input = init_text_input();
    ASSERT_TRUE(input) << input.error();
    input_.emplace(std::move(*input));
  }

  // Types `text` into the empty field and answers what arrived.
  std::string type_into_field(const std::string& text) {
    EXPECT_TRUE(window_->clear());
    auto typed = type_text(*input_, text);
    EXPECT_TRUE(typed) << typed.error().text;
    EXPECT_FALSE(typed && typed->keys_pressed) << "the typing says keys were pressed";
    return window_->wait_for(text);
  }

  std::optional<vq::test::TextWindow> window_;
  std::optional<vq::text_input::TextInput> input_;
};

class TypingIntoGtk : public TypingTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (run under scripts/test-env.sh)";
    open(VQ_TEXT_WINDOW_PROGRAM);
  }
};

// A window that answers no pings: nothing tells the keyboard when it has read its keys.
class TypingIntoBare : public TypingTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (run under scripts/test-env.sh)";
    open(VQ_BARE_WINDOW_PROGRAM);
  }
};

// A GTK text field, which answers pings, and a bare Xlib window, which does not.
struct Target {
  const char* name;
  const char* program;
};

class TypingIntoEither : public TypingTest, public ::testing::WithParamInterface<Target> {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (run under scripts/test-env.sh)";
    open(GetParam().program);
  }
};

INSTANTIATE_TEST_SUITE_P(Targets, TypingIntoEither,
                         ::testing::Values(Target{"Gtk", VQ_TEXT_WINDOW_PROGRAM},
                                           Target{"Xlib", VQ_BARE_WINDOW_PROGRAM}),
                         [](const ::testing::TestParamInfo<Target>& info) { return info.param.name; });

// Characters that are on no keyboard layout, enough of them to need several rounds of
// borrowed key codes within one call.
std::string many_distinct_characters() {
  std::u32string chars;
  for (char32_t cp = 0x4e00; cp < 0x4e00 + 300; ++cp) chars += cp;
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
      {"mixed scripts",
       "Ελληνικά, русский, 日本語, עברית, café, naïve, ½ € → ✓ 🎉👍🏽"},
      {"repeated borrowed characters", "😀😀😀ééé😀é😀ß"},
      {"more distinct characters than spare keys", many_distinct_characters()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = snapshot_keymap();
    ASSERT_FALSE(before.keysyms.empty());
    EXPECT_EQ(type_into_field(c.text), c.text);
    EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
  }
}

TEST_F(TypingIntoGtk, ConsecutiveCallsArriveInOrder) {
  ASSERT_TRUE(window_->clear());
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
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(display, False);
  const std::string text = "Hello World, café ÉÈ ß 😀 abc XYZ";
  EXPECT_EQ(type_into_field(text), text);
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  EXPECT_TRUE(state.locked_mods & LockMask) << "Caps Lock was left off";
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
  XCloseDisplay(display);
}

TEST_F(TypingIntoGtk, NullCharacterTypesNothing) {
  ASSERT_TRUE(window_->clear());
  auto result = type_text(*input_, std::string("ab\0cd", 5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "Failed to type text: you tried to simulate invalid input: (the text contained a null byte)");
  EXPECT_FALSE(result.error().keys_sent);
  ASSERT_TRUE(type_text(*input_, "z"));
  EXPECT_EQ(window_->wait_for("z"), "z");
}

// Modifier keys that are down on the display now: the keys of every modifier row but Lock,
// apart from Num Lock, which is a lock too.
std::set<int> modifier_keys_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  std::set<int> down;
  XModifierKeymap* map = XGetModifierMapping(display);
  for (int row = 0; row < 8; ++row) {
    if (row == LockMapIndex) continue;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[row * map->max_keypermod + k];
      if (code != 0 && code != num_lock && (keys[code / 8] & (1 << (code % 8)))) down.insert(code);
    }
  }
  XFreeModifiermap(map);
  return down;
}

// The user holds a modifier key while the text is typed and lets go of it at some point, or
// not at all. The text arrives exactly, and afterwards the typing has left no modifier down
// that the user does not hold.
TEST_F(TypingIntoGtk, HeldModifierKeysDoNotChangeTheText) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  struct Key {
    const char* name;
    KeySym sym;
  };
  const Key keys[] = {{"Shift", XK_Shift_L},
                      {"Ctrl", XK_Control_L},
                      {"Alt", XK_Alt_L},
                      {"Super", XK_Super_L},
                      {"AltGr", XK_ISO_Level3_Shift}};
  constexpr int kNever = -1;
  const int released_after_ms[] = {0, 150, 1000, kNever};
  const std::string text = "Hello world, that's 42 Apples!";
  for (const auto& key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key.sym);
    ASSERT_NE(code, 0) << key.name << " is not on the test keyboard";
    for (int after : released_after_ms) {
      SCOPED_TRACE(std::string(key.name) + " released after " +
                   (after == kNever ? "never" : std::to_string(after) + " ms"));
      ASSERT_TRUE(window_->clear());
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XSync(display, False);
      ASSERT_EQ(modifier_keys_down(display), std::set<int>{code});
      // The user's fingers, on a display connection of their own.
      std::thread user;
      if (after != kNever)
        user = std::thread([code, after] {
          Display* own = XOpenDisplay(nullptr);
          std::this_thread::sleep_for(std::chrono::milliseconds(after));
          XTestFakeKeyEvent(own, code, False, CurrentTime);
          XCloseDisplay(own);
        });
      auto typed = type_text(*input_, text);
      EXPECT_TRUE(typed) << typed.error().text;
      if (user.joinable()) user.join();
      EXPECT_EQ(window_->wait_for(text), text);
      const auto left = modifier_keys_down(display);
      EXPECT_TRUE(left.empty() || (after == kNever && left == std::set<int>{code}))
          << left.size() << " modifier keys are down";
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XSync(display, False);
    }
  }
  XCloseDisplay(display);
}

// Control characters from a transcript never reach the window as keys (a terminal would act
// on them): only line feeds (as Return) and tabs (as Tab) are typed among them.
TEST_F(TypingIntoGtk, ControlCharactersAreNotTyped) {
  const std::string text =
      "stop\x03 now \x1b[31mred\x1b[0m \x07"
      "bell\x08\x7f del\r\nnext\tcol\rcr \u0085\u009b1mend\x01\x1f";
  const std::string expected = "stop now [31mred[0m bell del\nnext\tcolcr 1mend";
  ASSERT_TRUE(window_->clear());
  auto typed = type_text(*input_, text);
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_EQ(window_->wait_for(expected), expected);
  // What a terminal would have read: Return arrives as CR.
  const std::string as_read = "stop now [31mred[0m bell del\rnext\tcolcr 1mend";
  EXPECT_EQ(window_->keys(), as_read);
}

// The program's own hotkeys on bare keys ("Space", "A") and on Shift+A: typing their
// characters neither fires them nor loses a character to their grab.
TEST_F(TypingIntoGtk, OwnHotkeysNeitherFireNorSwallowCharacters) {
  using namespace vq::hotkey_service;
  auto manager = GlobalHotkeyManager::create();
  ASSERT_TRUE(manager) << manager.error();
  const Hotkey hotkeys[] = {{0, Code::Space, static_cast<std::uint32_t>(Code::Space)},
                            {0, Code::KeyA, static_cast<std::uint32_t>(Code::KeyA)},
                            {kShift, Code::KeyA, (kShift << 16) | static_cast<std::uint32_t>(Code::KeyA)},
                            {0, Code::Enter, static_cast<std::uint32_t>(Code::Enter)}};
  for (const auto& hotkey : hotkeys) ASSERT_TRUE((*manager)->register_hotkey(hotkey)) << describe(hotkey);
  while (try_receive_event()) {
  }
  const std::string text = "Bananas and Apples in a row.\nAAA aaa";
  EXPECT_EQ(type_into_field(text), text);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for any late event of the grab
  EXPECT_FALSE(try_receive_event()) << "the typing fired a hotkey";
}

// Registers the program's default hotkey, Ctrl+Shift+Space, in this process, so that the typing
// watches its keys; the hotkey lives as long as the answer. Null (with a failure) when it cannot.
std::unique_ptr<vq::hotkey_service::GlobalHotkeyManager> register_default_hotkey() {
  using namespace vq::hotkey_service;
  auto manager = GlobalHotkeyManager::create();
  if (!manager) {
    ADD_FAILURE() << manager.error();
    return nullptr;
  }
  const Hotkey hotkey{kControl | kShift, Code::Space,
                      ((kControl | kShift) << 16) | static_cast<std::uint32_t>(Code::Space)};
  if (!(*manager)->register_hotkey(hotkey)) {
    ADD_FAILURE() << "cannot register " << describe(hotkey);
    return nullptr;
  }
  return std::move(*manager);
}

// A finger bouncing on the program's own hotkey, Ctrl+Shift+Space, while a long text is
// typed: another client presses the keys 150 ms after the typing began and lets go of them
// after a while. Keys typed meanwhile would go to the hotkey's grab or arrive as Ctrl+Shift
// shortcuts. At most the run of keys in flight may be hit, and then the caller hears of it.
TEST_P(TypingIntoEither, HotkeyPressedDuringTypingCostsAtMostOneRun) {
  using vq::hotkey_service::try_receive_event;
  const auto manager = register_default_hotkey();
  ASSERT_TRUE(manager);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Shift_L),
                          XKeysymToKeycode(display, XK_space)};
  XCloseDisplay(display);

  const std::string on_keyboard = letters_on_the_keyboard();
  const std::string in_rounds = letters_in_rounds();
  struct Case {
    const char* text_name;
    const std::string& text;
    int pressed_after_ms;
    int held_ms;  // 0: a bounce; 700: longer than the typing waits for a held key
  };
  const Case cases[] = {
      // Early in a text on the keyboard, while the runs go out one after the other.
      {"on the keyboard", on_keyboard, 20, 0},    {"on the keyboard", on_keyboard, 20, 40},
      {"on the keyboard", on_keyboard, 150, 0},   {"on the keyboard", on_keyboard, 150, 40},
      {"on the keyboard", on_keyboard, 150, 700}, {"in rounds", in_rounds, 150, 0},
      {"in rounds", in_rounds, 150, 40},          {"in rounds", in_rounds, 150, 700},
  };
  for (const auto& [name, text, after, held] : cases) {
    SCOPED_TRACE(std::string("letters ") + name + ", pressed after " + std::to_string(after) + " ms, held for " +
                 std::to_string(held) + " ms");
    ASSERT_TRUE(window_->clear());
    while (try_receive_event()) {
    }
    std::thread user([&keys, after, held] {
      Display* own = XOpenDisplay(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      for (KeyCode code : keys) XTestFakeKeyEvent(own, code, True, CurrentTime);
      XSync(own, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(held));
      for (KeyCode code : keys) XTestFakeKeyEvent(own, code, False, CurrentTime);
      XCloseDisplay(own);
    });
    auto typed = type_text(*input_, text);
    user.join();
    ASSERT_TRUE(typed) << typed.error().text;
    // Until the window has read every key: a slow one (a sanitizer build) would otherwise still
    // be reading this text while the next one is typed.
    const std::string arrived = window_->wait_for(text, std::chrono::seconds(120));
    auto with_ctrl = window_->ctrl_keys();
    ASSERT_TRUE(with_ctrl);
    EXPECT_LE(*with_ctrl, vq::keystrokes::kCharactersPerRun) << "keys arrived with Ctrl held";
    if (!typed->keys_pressed) {
      EXPECT_EQ(arrived, text) << "the typing did not say that keys were pressed";
      EXPECT_EQ(*with_ctrl, 0u) << "keys arrived with Ctrl held, and the typing did not say that keys were pressed";
    }
  }
}

// A shortcut pressed during typing that moves the keyboard focus (one that closes the window,
// or switches to another): the rest of the text does not follow the focus. At most the run of
// keys in flight reaches the other window.
TEST_P(TypingIntoEither, TextDoesNotFollowTheFocusThatAShortcutMoved) {
  vq::test::TextWindow other(GetParam().program);
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(window_->focus());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Shift_L)};
  XCloseDisplay(display);
  const std::string text = letters_in_rounds();
  ASSERT_TRUE(window_->clear());

  std::thread user([&keys, &other] {
    Display* own = XOpenDisplay(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (KeyCode code : keys) XTestFakeKeyEvent(own, code, True, CurrentTime);
    XSync(own, False);
    other.focus();
    for (KeyCode code : keys) XTestFakeKeyEvent(own, code, False, CurrentTime);
    XCloseDisplay(own);
  });
  auto typed = type_text(*input_, text);
  user.join();
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_TRUE(typed->keys_pressed);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for keys the other window reads late
  auto reached_other = other.keys();
  ASSERT_TRUE(reached_other);
  EXPECT_LE(vq::unicode::count_chars(*reached_other), vq::keystrokes::kCharactersPerRun)
      << "keys that followed the focus: " << *reached_other;
}

// Characters off the keyboard that fit into one round of borrowed key codes.
const std::string kBorrowedText = "Grüße aus Αθήνα und Москва 😀 — déjà vu.";

// A window that stops reading its keys for longer than a few seconds (busy, swapping) and then
// goes on gets exactly the text: the key codes borrowed for it keep their characters until it
// has read them. Afterwards the keyboard is as it was.
TEST_P(TypingIntoEither, WindowThatReadsLateGetsTheExactText) {
  auto before = snapshot_keymap();
  ASSERT_TRUE(window_->clear());
  window_->suspend();
  std::thread wake([this] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    window_->resume();
  });
  auto typed = type_text(*input_, kBorrowedText);
  wake.join();
  EXPECT_TRUE(typed) << typed.error().text;
  EXPECT_EQ(window_->wait_for(kBorrowedText), kBorrowedText);
  input_.reset();
  EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
}

// A window that has not read its keys within the limit fails the typing, but every key went out
// and it may still read them: the borrowed key codes keep their characters for it, so the text
// arrives exactly once it goes on. The next typing gives the codes back.
TEST_F(TypingIntoGtk, WindowThatReadsAfterTheLimitStillGetsTheExactText) {
  auto before = snapshot_keymap();
  ASSERT_TRUE(window_->clear());
  window_->suspend();
  auto typed = type_text(*input_, kBorrowedText);
  window_->resume();
  ASSERT_FALSE(typed);
  EXPECT_TRUE(typed.error().text.starts_with("Failed to type text: ")) << typed.error().text;
  EXPECT_TRUE(typed.error().keys_sent);
  EXPECT_EQ(window_->wait_for(kBorrowedText), kBorrowedText);
  ASSERT_TRUE(type_text(*input_, "z"));
  EXPECT_EQ(window_->wait_for(kBorrowedText + "z"), kBorrowedText + "z");
  EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
}

// Codes kept for a window without pings, then another client gives one of them a real key (as a
// layout load does): the next typing leaves that key alone, and it still types its character.
TEST_F(TypingIntoBare, KeptCodeThatBecameARealKeyIsNotTakenFromIt) {
  auto before = snapshot_keymap();
  ASSERT_TRUE(window_->clear());
  auto typed = type_text(*input_, kBorrowedText);
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_EQ(window_->wait_for(kBorrowedText), kBorrowedText);

  // A code that the typing left with a borrowed character.
  const auto kept = snapshot_keymap();
  ASSERT_EQ(kept.per_code, before.per_code);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  int code = 0;
  for (int c = min_code; c <= max_code && code == 0; ++c)
    for (int i = 0; i < kept.per_code; ++i)
      if (kept.keysyms[(c - min_code) * kept.per_code + i] != before.keysyms[(c - min_code) * kept.per_code + i])
        code = c;
  ASSERT_NE(code, 0) << "no borrowed code was kept for the window without pings";

  KeySym section[2] = {XK_section, XK_section};
  XChangeKeyboardMapping(display, code, 2, section, 1);
  XSync(display, False);

  ASSERT_TRUE(window_->clear());
  ASSERT_TRUE(type_text(*input_, "z"));
  EXPECT_EQ(window_->wait_for("z"), "z");
  EXPECT_EQ(XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0), static_cast<KeySym>(XK_section));
  ASSERT_TRUE(window_->clear());
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  EXPECT_EQ(window_->wait_for("§"), "§");

  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display, code, 2, none, 1);
  XCloseDisplay(display);
  EXPECT_TRUE(snapshot_keymap() == before) << "the keyboard mapping changed";
}

// Waits (up to 10 s) until the display has taken `count` key presses from any client.
void wait_for_key_presses(Display* display, int count) {
  int opcode = 0, event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int seen = 0; seen < count && std::chrono::steady_clock::now() < deadline;) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 10);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == GenericEvent && event.xcookie.extension == opcode && XGetEventData(display, &event.xcookie)) {
      if (event.xcookie.evtype == XI_RawKeyPress) ++seen;
      XFreeEventData(display, &event.xcookie);
    }
  }
}

// A display without raw key events (a test switches them off): the keyboard's own Shift and
// Space presses are not taken for someone else's, and a key held by another client is still seen.
TEST_F(TypingIntoGtk, WithoutRawKeyEventsOnlyOthersKeysCount) {
  const auto manager = register_default_hotkey();
  ASSERT_TRUE(manager);
  auto keyboard = vq::keystrokes::open_x11_keyboard({.raw_key_events = false});
  ASSERT_TRUE(keyboard) << keyboard.error();
  vq::text_input::TextInput input(std::move(*keyboard));

  const std::string mixed = "Hello World, This Is Mixed Case Text With Spaces. ÄÖÜ äöü 😀";
  ASSERT_TRUE(window_->clear());
  auto typed = type_text(input, mixed);
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_FALSE(typed->keys_pressed);
  EXPECT_EQ(window_->wait_for(mixed), mixed);

  // Another client holds Ctrl down from the 100th key of a long text on until the typing ends:
  // without raw events a key is seen only while it is down.
  const std::string long_text = letters_on_the_keyboard();
  ASSERT_TRUE(window_->clear());
  std::atomic<bool> done{false};
  std::thread user([&done] {
    Display* own = XOpenDisplay(nullptr);
    const KeyCode ctrl = XKeysymToKeycode(own, XK_Control_L);
    wait_for_key_presses(own, 100);
    XTestFakeKeyEvent(own, ctrl, True, CurrentTime);
    XSync(own, False);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    XTestFakeKeyEvent(own, ctrl, False, CurrentTime);
    XCloseDisplay(own);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // for the user's look-out to begin
  typed = type_text(input, long_text);
  done.store(true);
  user.join();
  ASSERT_TRUE(typed) << typed.error().text;
  EXPECT_TRUE(typed->keys_pressed);
  window_->wait_for(long_text, std::chrono::seconds(60));
}

}  // namespace
