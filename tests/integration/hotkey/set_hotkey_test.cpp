// Reassigning the live hotkey, and the listener on real key presses, on the test X server.
#include <gtest/gtest.h>

#include <thread>

#include "app/wiring.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "integration/hotkey/x_support.hpp"
#include "lib/log.hpp"
#include "shell/dispatcher.hpp"
#include "support/config_dir.hpp"
#include "support/recording_events.hpp"
#include "support/test_state.hpp"

namespace vq::hotkey {
namespace {

using hotkey_service::HotkeyEvent;
using hotkey_service::HotkeyState;

const HotkeyConfig kDefault{"Space", true, true, false};
constexpr std::uint32_t kDefaultId = (0x208u << 16) | 62;

class SetHotkey : public vq::test::ConfigDirTest {
 protected:
  void SetUp() override {
    // The skip comes before the base set-up, so a skipped test creates no config folder.
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the test X server (VQ_TEST_X)";
    ConfigDirTest::SetUp();
    // The event queue is shared by the whole process, so events left by an earlier test are
    // emptied out before this one registers anything.
    test::drain_hotkey_events();
    t_ = test::make_test_state();
    // The default Ctrl+Shift+Space is made live and stored in the shared registration, so every
    // test starts from a hotkey that `set_hotkey` has to replace.
    auto live = register_hotkey(kDefault);
    ASSERT_TRUE(live) << live.error();
    t_.state->hotkey_registration.lock()->emplace(std::move(*live));
  }

  // Returns 0 when nothing is registered, so a lost registration fails the id comparisons instead
  // of dereferencing an empty optional.
  std::uint32_t live_id() {
    auto registration = t_.state->hotkey_registration.lock();
    return registration->has_value() ? (*registration)->id() : 0;
  }

  test::TestState t_;
};

TEST_F(SetHotkey, TheLiveCombinationIsRefusedAndKeepsWorking) {
  log::Capture capture;
  // Asking for the combination that is already live fails with the id in the message: (0x208 <<
  // 16) | 62 = 34078720 + 62 = 34078782. Nothing is logged, the config stays the same and no file
  // is written.
  auto result = set_hotkey(t_.state->hotkey_registration, t_.state->hotkey_config, kDefault);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to register hotkey Ctrl+Shift+Space: HotKey already registered: Ctrl+Shift+Space (id 34078782)");
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(live_id(), kDefaultId);
  EXPECT_EQ(*t_.state->hotkey_config.lock(), kDefault);
  EXPECT_FALSE(file_text().has_value());

  // The refused call left the old grab in place: one press still gives exactly a pressed and a
  // released event.
  test::xdotool("key ctrl+shift+space");
  const std::vector<HotkeyEvent> expected = {{kDefaultId, HotkeyState::pressed}, {kDefaultId, HotkeyState::released}};
  EXPECT_EQ(test::collect_hotkey_events(2), expected);
}

TEST_F(SetHotkey, ANewCombinationReplacesTheOldOne) {
  log::Capture capture;
  // The fields are key, ctrl, shift, alt, so this is Ctrl+Alt+K. Its id is (9 << 16) | 29 = 589824
  // + 29 = 589853.
  auto result = set_hotkey(t_.state->hotkey_registration, t_.state->hotkey_config, {"K", true, false, true});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Ctrl+Alt+K");
  const std::uint32_t id = (0x9u << 16) | 29;
  EXPECT_EQ(live_id(), id);
  EXPECT_EQ(*t_.state->hotkey_config.lock(), (HotkeyConfig{"K", true, false, true}));
  // The new hotkey is registered before the old one is unregistered, and the change is logged
  // last.
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"Global hotkey registered: Ctrl+Alt+K (id: 589853)", "Global hotkey unregistered",
                                      "Hotkey changed to: Ctrl+Alt+K (id: 589853)"}));
  const auto records = capture.records();
  EXPECT_EQ(records.back().target, log::kApp);
  EXPECT_EQ(file_text(), R"({
  "alt": true,
  "ctrl": true,
  "key": "K",
  "shift": false
})");

  // The old combination is pressed first. Its events would show up as surplus, because
  // `collect_hotkey_events` keeps listening for a quiet moment after the two it expects.
  test::xdotool("key ctrl+shift+space");
  test::xdotool("key ctrl+alt+k");
  const std::vector<HotkeyEvent> expected = {{id, HotkeyState::pressed}, {id, HotkeyState::released}};
  EXPECT_EQ(test::collect_hotkey_events(2), expected);

  // The old combination is free for other programs again.
  test::OtherXClient other;
  ASSERT_TRUE(other.ok());
  // A grab result of 0 means the X server granted it, so this process no longer holds
  // Ctrl+Shift+Space.
  EXPECT_EQ(other.grab(XK_space, ControlMask | ShiftMask), 0);
}

TEST_F(SetHotkey, AnAliasOfTheLiveKeyIsTheSameHotkey) {
  // "Esc" and "Escape" give the same grab. The second call is refused, the error names the live
  // Ctrl+Escape, and the stored key stays "Escape".
  auto escape = set_hotkey(t_.state->hotkey_registration, t_.state->hotkey_config, {"Escape", true, false, false});
  ASSERT_TRUE(escape) << escape.error();
  auto esc = set_hotkey(t_.state->hotkey_registration, t_.state->hotkey_config, {"Esc", true, false, false});
  ASSERT_FALSE(esc);
  EXPECT_EQ(esc.error(), "Failed to register hotkey Ctrl+Esc: HotKey already registered: Ctrl+Escape (id 524402)");
  EXPECT_EQ(t_.state->hotkey_config.lock()->key, "Escape");
}

TEST_F(SetHotkey, AFailedSaveLeavesTheNewHotkeyLiveAndTheOldRecord) {
  // A plain file is put where the config folder belongs, so creating the folder fails during the
  // save.
  std::filesystem::create_directories(path().parent_path().parent_path());
  std::ofstream(path().parent_path()) << "a file where the folder belongs";
  auto result = set_hotkey(t_.state->hotkey_registration, t_.state->hotkey_config, {"F5", false, false, false});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to create config dir: ")) << result.error();
  // The new F5 grab stays live (id 164, no modifier bits) even though the save failed, while the
  // stored config is still the default.
  EXPECT_EQ(live_id(), 164u);
  EXPECT_EQ(*t_.state->hotkey_config.lock(), kDefault);
  test::xdotool("key F5");
  const std::vector<HotkeyEvent> expected = {{164, HotkeyState::pressed}, {164, HotkeyState::released}};
  EXPECT_EQ(test::collect_hotkey_events(2), expected);
}

TEST_F(SetHotkey, ThroughTheDispatcher) {
  // `invoke_handler` gives an optional answer that wraps the command's own expected result. An
  // empty outer answer means no handler took the name.
  const auto call = [&](std::string name, std::string_view args) {
    auto answer = shell::invoke_handler({std::move(name), *json::parse(args)}, t_.state, nullptr);
    EXPECT_TRUE(answer.has_value());
    return *answer;
  };
  // The unknown "extra" field is ignored. The answer is the label encoded as a JSON string.
  auto changed = call("set_hotkey", R"({"config":{"key":"F5","ctrl":false,"shift":false,"alt":false,"extra":[1]}})");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, "\"F5\"");
  EXPECT_EQ(call("get_hotkey_config", "{}"), R"({"key":"F5","ctrl":false,"shift":false,"alt":false})");
  // The array form uses the same field order, and the label always lists Ctrl, then Alt, then
  // Shift.
  auto array_form = call("set_hotkey", R"({"config":["F6",true,true,true]})");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(*array_form, "\"Ctrl+Alt+Shift+F6\"");
  auto lower = call("set_hotkey", R"({"config":{"key":"a","ctrl":true,"shift":false,"alt":false}})");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(), "Unknown key: 'a'. Use key names like F5, Space, Insert, A-Z, 0-9, etc.");
}

// The listener thread on the service's real queue and the steady clock, with the real
// dictation pipeline (no engine, an empty recording).
TEST_F(SetHotkey, ListenerStartsAndStopsOnRealPresses) {
  auto events = std::make_shared<test::RecordingEvents>();
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "hold" : "toggle");
    // The loop clears `quitting` here because the previous mode set it to end that listener.
    t_.state->quitting = false;
    t_.state->settings.lock()->hold_mode = hold;
    std::thread listener([&] { app::hotkey_listener_loop(events, t_.state); });
    if (hold) {
      // In hold mode the recording runs from keydown to keyup. In toggle mode it runs from the
      // first press to the second press.
      test::xdotool("keydown ctrl+shift+space sleep 0.4 keyup space keyup ctrl+shift");
    } else {
      test::xdotool("key ctrl+shift+space sleep 0.4 key ctrl+shift+space");
    }
    const std::vector<std::string> expected = {"dictation-status true", "dictation-status false",
                                               "dictation-processing true", "dictation-processing false"};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events->emitted().size() < expected.size() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The listener stops only once `quitting` is set, so the join must come after it. The events
    // are compared only after the join.
    t_.state->quitting = true;
    listener.join();
    EXPECT_EQ(events->emitted(), expected);
    // Each mode gets a fresh recorder, so the hold run is not compared with what the toggle run
    // emitted.
    events = std::make_shared<test::RecordingEvents>();
  }
}

}  // namespace
}  // namespace vq::hotkey
