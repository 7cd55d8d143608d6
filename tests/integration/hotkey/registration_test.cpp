// Registration of real hotkeys on the test X server, pressed with xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "hotkey/hotkey_registration.hpp"
#include "hotkey/key_table.hpp"
#include "integration/hotkey/x_support.hpp"
#include "lib/log.hpp"

namespace vq::hotkey {
namespace {

using hotkey_service::HotkeyEvent;
using hotkey_service::HotkeyState;
using test::collect_hotkey_events;
using test::drain_hotkey_events;
using test::xdotool;

// The default hotkey; the log and the refusals below name it Ctrl+Shift+Space.
const HotkeyConfig kDefault{"Space", true, true, false};
// 0x208 shifted 16 bits is 34,078,720; adding 62 gives 34,078,782, the id the log line and the
// refusals quote.
constexpr std::uint32_t kDefaultId = (0x208u << 16) | 62;

class HotkeyRegistrationX : public ::testing::Test {
 protected:
  void SetUp() override {
    VQ_REQUIRE_X();
    // All registrations share one event queue, so events left over from an earlier test are
    // drained before each test starts.
    drain_hotkey_events();
  }
};

TEST_F(HotkeyRegistrationX, EachPressGivesOnePressedAndOneReleasedEvent) {
  log::Capture capture;
  auto registration = register_hotkey(kDefault);
  ASSERT_TRUE(registration) << registration.error();
  EXPECT_EQ(registration->id(), kDefaultId);
  EXPECT_TRUE(capture.contains("Global hotkey registered: Ctrl+Shift+Space (id: 34078782)"));
  // A registration writes one hotkey log line and nothing else.
  EXPECT_EQ(capture.messages(log::kHotkey).size(), 1u);

  xdotool("key ctrl+shift+space");
  xdotool("key ctrl+shift+space");
  const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed},
                                             {kDefaultId, HotkeyState::released},
                                             {kDefaultId, HotkeyState::pressed},
                                             {kDefaultId, HotkeyState::released}};
  // Each tap gives one pressed and one released event, in the order of the taps.
  EXPECT_EQ(collect_hotkey_events(4), expected);
}

TEST_F(HotkeyRegistrationX, HoldingGivesOnePressAndOneRelease) {
  auto registration = register_hotkey(kDefault);
  ASSERT_TRUE(registration) << registration.error();
  // Long enough for the server's auto-repeat to start.
  xdotool("keydown ctrl+shift+space sleep 1.5 keyup space keyup ctrl+shift");
  const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed}, {kDefaultId, HotkeyState::released}};
  EXPECT_EQ(collect_hotkey_events(2), expected);
}

TEST_F(HotkeyRegistrationX, ReleaseArrivesWhenModifiersGoUpFirst) {
  auto registration = register_hotkey(kDefault);
  ASSERT_TRUE(registration) << registration.error();
  // The release is still reported when Ctrl and Shift go up before Space does.
  xdotool("keydown ctrl+shift+space keyup ctrl keyup shift keyup space");
  const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed}, {kDefaultId, HotkeyState::released}};
  EXPECT_EQ(collect_hotkey_events(2), expected);
}

TEST_F(HotkeyRegistrationX, OtherModifiersOrNoneDoNotTrigger) {
  auto registration = register_hotkey(kDefault);
  ASSERT_TRUE(registration) << registration.error();
  xdotool("key space");
  xdotool("key ctrl+space");
  xdotool("key ctrl+alt+shift+space");
  // No modifiers, too few, or an extra Alt: none of them match, and nothing arrives within 500 ms.
  EXPECT_TRUE(collect_hotkey_events(0, std::chrono::milliseconds(500)).empty());
}

TEST_F(HotkeyRegistrationX, CapsLockAndNumLockDoNotMatter) {
  auto registration = register_hotkey(kDefault);
  ASSERT_TRUE(registration) << registration.error();
  // Each lock key is toggled on before the press and off after it, so the next test finds it as it
  // was.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+shift+space");
    xdotool(std::string("key ") + lock);
    const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed}, {kDefaultId, HotkeyState::released}};
    EXPECT_EQ(collect_hotkey_events(2), expected);
  }
}

TEST_F(HotkeyRegistrationX, EventsOfAllRegistrationsShareOneQueue) {
  auto first = register_hotkey(kDefault);
  auto second = register_hotkey({"F5", false, false, false});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // With no modifiers the expected id is 164.
  EXPECT_EQ(second->id(), 164u);
  xdotool("key F5");
  xdotool("key ctrl+shift+space");
  const std::vector<HotkeyEvent> expected = {{164, HotkeyState::pressed},
                                             {164, HotkeyState::released},
                                             {kDefaultId, HotkeyState::pressed},
                                             {kDefaultId, HotkeyState::released}};
  // The events come out in press order across both registrations, F5 before the default hotkey.
  EXPECT_EQ(collect_hotkey_events(4), expected);
}

TEST_F(HotkeyRegistrationX, NumpadEnterStandsForBothEnterKeys) {
  auto registration = register_hotkey({"NumpadEnter", true, false, false});
  ASSERT_TRUE(registration) << registration.error();
  // Ctrl with NumpadEnter: 0x8 shifted 16 bits is 524,288, plus 101 gives 524,389.
  const std::uint32_t id = (0x8u << 16) | 101;
  xdotool("key ctrl+KP_Enter");
  // The main Return key fires the same id as the keypad Enter.
  xdotool("key ctrl+Return");
  const std::vector<HotkeyEvent> expected = {
      {id, HotkeyState::pressed}, {id, HotkeyState::released}, {id, HotkeyState::pressed}, {id, HotkeyState::released}};
  EXPECT_EQ(collect_hotkey_events(4), expected);
}

TEST_F(HotkeyRegistrationX, RefusalsNameTheHotkeyAndTheCause) {
  auto live = register_hotkey(kDefault);
  ASSERT_TRUE(live) << live.error();
  auto escape = register_hotkey({"Escape", true, false, false});
  ASSERT_TRUE(escape) << escape.error();
  auto enter = register_hotkey({"Enter", false, false, true});
  ASSERT_TRUE(enter) << enter.error();

  struct Case {
    HotkeyConfig config;
    std::string error;
  };
  // A duplicate is reported under the stored spelling (Esc becomes Escape) with the id of the live
  // registration; lowercase, empty and unlisted names are unknown keys.
  const std::vector<Case> cases = {
      {kDefault,
       "Failed to register hotkey Ctrl+Shift+Space: HotKey already registered: Ctrl+Shift+Space (id 34078782)"},
      {{"Esc", true, false, false},
       "Failed to register hotkey Ctrl+Esc: HotKey already registered: Ctrl+Escape (id 524402)"},
      {{"NumpadEnter", false, false, true},
       "Failed to register hotkey Alt+NumpadEnter: HotKey already registered: Alt+NumpadEnter (id 65637)"},
      {{"a", true, false, false}, "Unknown key: 'a'. Use key names like F5, Space, Insert, A-Z, 0-9, etc."},
      {{"", false, false, false}, "Unknown key: ''. Use key names like F5, Space, Insert, A-Z, 0-9, etc."},
      {{"F13", true, false, false}, "Unknown key: 'F13'. Use key names like F5, Space, Insert, A-Z, 0-9, etc."},
      {{"NumpadSubtractX", true, false, false},
       "Unknown key: 'NumpadSubtractX'. Use key names like F5, Space, Insert, A-Z, 0-9, etc."},
  };
  log::Capture capture;
  for (const auto& c : cases) {
    auto result = register_hotkey(c.config);
    ASSERT_FALSE(result) << c.config.key;
    EXPECT_EQ(result.error(), c.error);
  }
  // No log line at all means a refusal neither registers nor unregisters anything.
  EXPECT_TRUE(capture.messages(log::kHotkey).empty()) << "a refusal registers and unregisters nothing";

  // The live hotkey still works.
  xdotool("key ctrl+shift+space");
  const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed}, {kDefaultId, HotkeyState::released}};
  // The refused attempts left the live default hotkey working.
  EXPECT_EQ(collect_hotkey_events(2), expected);
}

TEST_F(HotkeyRegistrationX, AnotherProgramsGrabRefusesTheCombination) {
  test::OtherXClient other;
  ASSERT_TRUE(other.ok());
  // `grab` returns 0 when the other client's grab succeeds.
  ASSERT_EQ(other.grab(XK_space, ControlMask | ShiftMask), 0);
  auto result = register_hotkey(kDefault);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to register hotkey Ctrl+Shift+Space: HotKey already registered: Ctrl+Shift+Space (id 34078782)");

  // Only the plain variant was taken by the other program; the refusal left none of ours
  // behind, so once it lets go the combination can be registered.
  other.ungrab(XK_space, ControlMask | ShiftMask);
  auto again = register_hotkey(kDefault);
  EXPECT_TRUE(again) << again.error();
}

TEST_F(HotkeyRegistrationX, DroppingUnregistersAndFreesTheCombination) {
  log::Capture capture;
  {
    auto registration = register_hotkey(kDefault);
    ASSERT_TRUE(registration) << registration.error();
    // Moving the registration keeps one live hotkey, dropped once.
    std::optional<HotkeyRegistration> held;
    // Only one unregister line appears below, so the moved-from registration releases nothing when
    // it is destroyed.
    held.emplace(std::move(*registration));
  }
  EXPECT_EQ(capture.messages(log::kHotkey),
            (std::vector<std::string>{"Global hotkey registered: Ctrl+Shift+Space (id: 34078782)",
                                      "Global hotkey unregistered"}));
  xdotool("key ctrl+shift+space");
  // After the drop the combination gives no events.
  EXPECT_TRUE(collect_hotkey_events(0, std::chrono::milliseconds(500)).empty());

  test::OtherXClient other;
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.grab(XK_space, ControlMask | ShiftMask), 0);
  // The combination is free both without and with Caps Lock, so the drop released both of these
  // variants.
  EXPECT_EQ(other.grab(XK_space, ControlMask | ShiftMask | LockMask), 0);
}

TEST(HotkeyRegistrationNoDisplay, FailsToCreateTheManager) {
  const char* saved = std::getenv("DISPLAY");
  // The value is copied because a later `setenv` may overwrite the string `getenv` returned.
  const std::string display = saved ? saved : "";
  struct Case {
    const char* value;  // nullptr = unset
    std::string error;
  };
  const std::vector<Case> cases = {
      {nullptr,
       "Failed to create hotkey manager: no X display to grab keys on: the DISPLAY environment variable is not set"},
      {":4321", "Failed to create hotkey manager: cannot open the X display \":4321\""},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("DISPLAY", c.value, 1);
    else
      unsetenv("DISPLAY");
    // Without a display, and with one that cannot be opened, the registration fails while creating
    // its manager and names the cause.
    auto result = register_hotkey(kDefault);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The display is restored so the tests that run later still reach the X server.
  if (saved)
    setenv("DISPLAY", display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vq::hotkey
