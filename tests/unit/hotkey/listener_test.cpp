// The listener loop driven by a scripted event queue and a fake clock.
#include "hotkey/hotkey_listener.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/wiring.hpp"
#include "dictation/events.hpp"
#include "lib/trace.hpp"
#include "platform/json/json.hpp"
#include "support/recording_events.hpp"
#include "support/test_state.hpp"

namespace vq::hotkey {
namespace {

using hotkey_service::HotkeyEvent;
using hotkey_service::HotkeyState;
using namespace std::chrono_literals;

// Ctrl+Shift+Space by the key table: modifier bits 0x208 above bit 16 and key number 62.
constexpr std::uint32_t kId = (0x208u << 16) | 62;
// F5 with no modifiers, used as an event from some other hotkey or as the id of a replacement
// registration.
constexpr std::uint32_t kOtherId = 164;

// One scripted event: its id and state, its time as an offset from the start, and a hook that can
// change the shared state right before the listener sees the event.
struct Step {
  int at_ms;  // when the key was pressed or released, after the thread's start
  HotkeyEvent event;
  std::function<void(test::TestState&)> before = {};  // runs just before the event is taken
};

// Events default to kId, the id every script registers unless it replaces it.
HotkeyEvent press(std::uint32_t id = kId) { return {id, HotkeyState::pressed}; }
HotkeyEvent release(std::uint32_t id = kId) { return {id, HotkeyState::released}; }

// Hold mode is read from the shared settings, so a step's hook can switch it between two events.
void set_hold(test::TestState& t, bool on) { t.state->settings.lock()->hold_mode = on; }

// Starts a recording the way the window would, without the listener, so the next hotkey event
// finds dictation already active.
void start_from_window(test::TestState& t) {
  auto recording = t.state->recording.lock();
  ASSERT_TRUE(recording->recorder.start_recording());
  recording->dictation_active = true;
}

// Runs the loop in this thread until the script is used up; answers what it did, in order:
// trace lines, tones, emitted events and pipeline runs.
class ListenerRun {
 public:
  // The trace sink and the event sink both append to one journal, so trace lines, tones, emits and
  // pipeline runs keep the order they happened in. The destructor clears the trace sink so later
  // tests do not write into this object's journal.
  explicit ListenerRun(test::TestState& t) : t_(t) {
    set_trace_sink([this](std::string_view line) { journal_.push_back("trace " + std::string(line)); });
    events_->on_emit = [this](const std::string& e) { journal_.push_back("emit " + e); };
  }
  ~ListenerRun() { set_trace_sink({}); }

  // Each pipeline run takes this long on the fake clock.
  std::chrono::milliseconds processing_time{0};

  // The queue lives in this call and wait_event captures it by reference. run therefore relies on
  // run_hotkey_listener returning once quitting is set, as the trailing exit trace in every
  // expected journal shows.
  std::vector<std::string> run(std::vector<Step> steps) {
    std::deque<Step> queue(steps.begin(), steps.end());
    // The fake clock starts well past the steady clock's zero, and every step's time is measured
    // from this start.
    const auto start = std::chrono::steady_clock::time_point{} + 1000h;
    now_ = start;
    ListenerHooks hooks;
    hooks.now = [this] { return now_; };
    hooks.wait_event = [&, this](std::chrono::milliseconds limit) -> std::optional<HotkeyEvent> {
      // Every wait the listener asks for in these runs must be 10 ms long.
      EXPECT_EQ(limit, 10ms);
      // An empty script ends the run: quitting is set and the wait times out, leaving the listener
      // to notice quitting and write its exit trace.
      if (queue.empty()) {
        t_.state->quitting = true;
        now_ += limit;
        return std::nullopt;
      }
      // An event made while the listener was busy is taken as soon as it is free again.
      Step step = queue.front();
      queue.pop_front();
      step.event.at = start + std::chrono::milliseconds(step.at_ms);
      // The clock never goes back. An event stamped during a long pipeline run keeps its own stamp
      // in step.event.at while it is handled at the later time.
      now_ = std::max(now_, step.event.at);
      if (step.before) step.before(t_);
      return step.event;
    };
    // Tones are logged in whole hertz: 720 marks a start and 520 a stop in the expected journals.
    hooks.play_tone = [this](float hz) { journal_.push_back("tone " + std::to_string(static_cast<int>(hz))); };
    // Stands in for the pipeline. It logs the sample count and whether fillers are to be removed,
    // then adds processing_time to the fake clock, so later events look queued behind a busy
    // listener.
    hooks.process_recording = [this](const EventSinkPtr& app, std::vector<float> samples, bool remove_fillers) {
      EXPECT_EQ(app.get(), events_.get());
      {
        // No group lock is held here (a held `recording` lock would block this).
        auto recording = t_.state->recording.lock();
        EXPECT_FALSE(recording->dictation_active);
      }
      journal_.push_back("process " + std::to_string(samples.size()) + (remove_fillers ? " fillers" : " raw"));
      now_ += processing_time;
    };
    // The loop runs on this thread over the groups the app wiring builds from the test state, so
    // the journal is complete when it returns.
    run_hotkey_listener(events_, app::listener_groups(*t_.state), hooks);
    return journal_;
  }

 private:
  test::TestState& t_;
  std::shared_ptr<test::RecordingEvents> events_ = std::make_shared<test::RecordingEvents>();
  std::vector<std::string> journal_;
  std::chrono::steady_clock::time_point now_;
};

// These are the expected journal blocks. A start traces, plays 720 Hz and emits status true. A
// stop traces, plays 520 Hz, emits status false and runs the pipeline, here with no samples and
// with filler removal on by default.
const std::vector<std::string> kToggleStart = {"trace Toggle: starting", "tone 720", "emit dictation-status true"};
const std::vector<std::string> kToggleStop = {"trace Toggle: stopping", "tone 520", "emit dictation-status false",
                                              "process 0 fillers"};
const std::vector<std::string> kHoldStart = {"trace Hold: key down, starting", "tone 720",
                                             "emit dictation-status true"};
const std::vector<std::string> kHoldStop = {"trace Hold: key up, stopping", "tone 520", "emit dictation-status false",
                                            "process 0 fillers"};
const std::vector<std::string> kExit = {"trace Hotkey thread exiting"};

// Concatenates journal blocks in the order given.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One listener script: the mode it starts in, the events, the whole expected journal, whether
// dictation is active afterwards, and how long each pipeline run takes on the fake clock.
struct Case {
  std::string name;
  bool hold_mode;
  std::vector<Step> steps;
  std::vector<std::string> expected;
  bool active_after;
  std::chrono::milliseconds processing_time{0};
};

class HotkeyListener : public ::testing::TestWithParam<Case> {};

TEST_P(HotkeyListener, HandlesTheScript) {
  const Case& c = GetParam();
  auto t = test::make_test_state();
  // The listener acts only on events whose id matches the stored registration, so kId is
  // registered before the run.
  t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
  set_hold(t, c.hold_mode);
  ListenerRun run(t);
  run.processing_time = c.processing_time;
  EXPECT_EQ(run.run(c.steps), c.expected);
  EXPECT_EQ(t.state->recording.lock()->dictation_active, c.active_after);
}

// A toggle press closer than 300 ms to the last accepted press is dropped and does not move that
// mark: with presses at 0, 200 and 350, the 350 press is accepted. With 2000 ms of processing, a
// press at 450 is still only 50 ms after the stop at 400 and is dropped, while one at 700 starts
// again. Hold mode starts on press, stops on release and ignores the debounce. It drops a release
// when no dictation runs or when the registration changed under it.
INSTANTIATE_TEST_SUITE_P(
    Scripts, HotkeyListener,
    ::testing::Values(
        Case{"NothingQueuedEndsAtQuitting", false, {}, kExit, false},
        Case{"FirstPressIsAcceptedAtOnce", false, {{0, press()}}, join({kToggleStart, kExit}), true},
        Case{"PressAt299IsDroppedAt300Accepted",
             false,
             {{0, press()}, {299, press()}, {300, press()}},
             join({kToggleStart, kToggleStop, kExit}),
             false},
        Case{"DroppedPressDoesNotMoveTheDebounce",
             false,
             {{0, press()}, {200, press()}, {350, press()}},
             join({kToggleStart, kToggleStop, kExit}),
             false},
        Case{"TogglePressesCountFromTheLastAcceptedOne",
             false,
             {{0, press()}, {300, press()}, {599, press()}, {600, press()}},
             join({kToggleStart, kToggleStop, kToggleStart, kExit}),
             true},
        Case{"ReleasesNeverToggle",
             false,
             {{0, press()}, {10, release()}, {400, release()}},
             join({kToggleStart, kExit}),
             true},
        Case{"EventsOfAnotherIdAreDropped",
             false,
             {{0, press(kOtherId)}, {1, press()}, {400, press(kOtherId)}, {401, release(kOtherId)}},
             join({kToggleStart, kExit}),
             true},
        Case{"TogglePressStopsAWindowDictation",
             false,
             {{0, press(), start_from_window}},
             join({kToggleStop, kExit}),
             false},
        Case{"PressQueuedDuringProcessingStartsAgain",
             false,
             {{0, press()}, {400, press()}, {700, press()}},
             join({kToggleStart, kToggleStop, kToggleStart, kExit}),
             true,
             2000ms},
        // The debounce counts between the presses themselves, however late they are handled.
        Case{"PressQueuedSoonAfterTheStopIsDroppedHoweverLongTheProcessing",
             false,
             {{0, press()}, {400, press()}, {450, press()}},
             join({kToggleStart, kToggleStop, kExit}),
             false,
             2000ms},
        // A start and a stop pressed while a long dictation is processed are both honoured,
        // so the microphone is not left on.
        Case{"StartAndStopQueuedDuringProcessingLeaveTheRecorderOff",
             false,
             {{0, press()}, {400, press()}, {5000, press()}, {5500, press()}},
             join({kToggleStart, kToggleStop, kToggleStart, kToggleStop, kExit}),
             false,
             30000ms},
        Case{"HoldStartsOnPressAndStopsOnRelease",
             true,
             {{0, press()}, {50, release()}},
             join({kHoldStart, kHoldStop, kExit}),
             false},
        Case{"HoldPressAndReleaseAtOneInstant",
             true,
             {{0, press()}, {0, release()}},
             join({kHoldStart, kHoldStop, kExit}),
             false},
        Case{"HoldIgnoresTheDebounce",
             true,
             {{0, press()}, {1, release()}, {2, press()}, {3, release()}},
             join({kHoldStart, kHoldStop, kHoldStart, kHoldStop, kExit}),
             false},
        Case{"HoldReleaseWithoutDictationIsDropped", true, {{0, release()}}, kExit, false},
        Case{"HoldPressDuringWindowDictationIsDroppedReleaseStopsIt",
             true,
             {{0, press(), start_from_window}, {50, release()}},
             join({kHoldStop, kExit}),
             false},
        Case{"ModeSwitchedToToggleWhileHeld",
             true,
             {{0, press()}, {100, release(), [](test::TestState& t) { set_hold(t, false); }}, {150, press()}},
             // The release is dropped; the first toggle press is never debounced by hold mode.
             join({kHoldStart, kToggleStop, kExit}),
             false},
        Case{"ReleaseOfAReplacedHotkeyIsDropped",
             true,
             {{0, press()},
              {50, release(),
               [](test::TestState&
                      t) { t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kOtherId)); }}},
             join({kHoldStart, kExit}),
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// With no registration stored, even presses 500 ms apart produce nothing but the exit trace.
TEST(HotkeyListenerState, NoStoredRegistrationDropsEveryEvent) {
  auto t = test::make_test_state();
  ListenerRun run(t);
  EXPECT_EQ(run.run({{0, press()}, {500, press()}}), kExit);
}

// Turning remove_fillers off shows as "raw" in the pipeline line, and at the default 16 kHz the
// 1600 fed samples arrive as 1600.
TEST(HotkeyListenerState, RecordedSamplesAndTheFillerFlagReachThePipeline) {
  auto t = test::make_test_state();
  t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
  t.state->recording.lock()->remove_fillers = false;
  const auto feed = [](test::TestState& s) { s.host->feed(std::vector<float>(1600, 0.25f)); };
  ListenerRun run(t);
  const auto journal = run.run({{0, press(), feed}, {500, press(), feed}});
  // Only the block fed while recording is taken (the one before the start is not).
  EXPECT_EQ(journal, join({kToggleStart,
                           {"trace Toggle: stopping", "tone 520", "emit dictation-status false", "process 1600 raw"},
                           kExit}));
}

// The input fails while a recording runs: what arrived before is still processed, and the
// window is told after the stop's "dictation-status" false (which clears its error card). A
// failure while no recording runs is mended by the next start and is not the user's concern.
TEST(HotkeyListenerState, InputLostDuringTheRecordingIsReportedAfterTheStop) {
  // One loss scenario: a hook run before the starting press, a hook run before the stopping event
  // (a release in hold mode, a press in toggle mode), and the journal expected.
  struct LossCase {
    const char* name;
    bool hold_mode;
    std::function<void(test::TestState&)> before_start;
    std::function<void(test::TestState&)> before_stop;
    std::vector<std::string> expected;
  };
  const auto speak = [](test::TestState& s) { s.host->feed(std::vector<float>(1600, 0.25f)); };
  const auto lose = [](test::TestState& s) { s.host->fail_input("Connection terminated"); };
  const auto speak_then_lose = [=](test::TestState& s) {
    speak(s);
    lose(s);
  };
  // The two messages are JSON-quoted as they are emitted, so they compare exactly with the journal
  // lines. Which one appears depends on whether any samples arrived before the loss.
  const std::string lost = "emit dictation-error " + json::quote(dictation::kInputLost);
  const std::string lost_nothing = "emit dictation-error " + json::quote(dictation::kInputLostNothingRecorded);
  const LossCase cases[] = {
      {"ToggleWithSpeechBeforeTheLoss",
       false,
       {},
       speak_then_lose,
       join({kToggleStart,
             {"trace Toggle: stopping", "tone 520", "emit dictation-status false", lost, "process 1600 fillers"},
             kExit})},
      {"HoldWithSpeechBeforeTheLoss",
       true,
       {},
       speak_then_lose,
       join({kHoldStart,
             {"trace Hold: key up, stopping", "tone 520", "emit dictation-status false", lost, "process 1600 fillers"},
             kExit})},
      {"NothingArrivedBeforeTheLoss",
       false,
       {},
       lose,
       join({kToggleStart,
             {"trace Toggle: stopping", "tone 520", "emit dictation-status false", lost_nothing, "process 0 fillers"},
             kExit})},
      {"LossWhileIdleIsMendedByTheStart", false, lose, speak,
       join({kToggleStart,
             {"trace Toggle: stopping", "tone 520", "emit dictation-status false", "process 1600 fillers"},
             kExit})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test::make_test_state();
    t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
    set_hold(t, c.hold_mode);
    ListenerRun run(t);
    const auto second = c.hold_mode ? release() : press();
    EXPECT_EQ(run.run({{0, press(), c.before_start}, {500, second, c.before_stop}}), c.expected);
    // Every case ends with dictation stopped, whether or not the input was lost.
    EXPECT_FALSE(t.state->recording.lock()->dictation_active);
  }
}

// A failed start emits an error instead of status true and leaves dictation off, so the press at
// 400 ms is a fresh start. The back hook restores the device just before that press.
TEST(HotkeyListenerState, StartWithoutAnInputReportsAndRecoversWhenItIsBack) {
  auto t = test::make_test_state();
  t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
  // The sound server went away and nothing can be opened in its place.
  t.host->fail_input("Connection terminated");
  t.host->has_input_device = false;
  const auto back = [](test::TestState& s) { s.host->has_input_device = true; };
  const auto feed = [](test::TestState& s) { s.host->feed(std::vector<float>(1600, 0.25f)); };
  ListenerRun run(t);
  const auto journal = run.run({{0, press()}, {400, press(), back}, {800, press(), feed}});
  EXPECT_EQ(journal,
            join({{"trace Toggle: starting", "tone 720", "emit dictation-error \"No input device available\""},
                  kToggleStart,
                  {"trace Toggle: stopping", "tone 520", "emit dictation-status false", "process 1600 fillers"},
                  kExit}));
  EXPECT_FALSE(t.state->recording.lock()->dictation_active);
}

TEST(HotkeyListenerState, HoldStartWithoutAnInputReportsAndTheReleaseIsDropped) {
  auto t = test::make_test_state();
  t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
  set_hold(t, true);
  t.host->fail_input("Connection terminated");
  t.host->has_input_device = false;
  ListenerRun run(t);
  // Nothing started, so the release at 50 ms finds no dictation and is dropped, leaving only the
  // exit trace after the error.
  EXPECT_EQ(run.run({{0, press()}, {50, release()}}),
            join({{"trace Hold: key down, starting", "tone 720", "emit dictation-error \"No input device available\""},
                  kExit}));
  EXPECT_FALSE(t.state->recording.lock()->dictation_active);
}

TEST(HotkeyListenerState, FailedStopReportsAndStillMovesTheDebounce) {
  // A device rate of 0 Hz makes the conversion to 16 kHz fail.
  auto t = test::make_test_state(0);
  t.state->hotkey_registration.lock()->emplace(HotkeyRegistration::unbound(kId));
  const auto feed = [](test::TestState& s) { s.host->feed(std::vector<float>(480, 0.25f)); };
  ListenerRun run(t);
  const auto journal = run.run({{0, press()}, {400, press(), feed}, {699, press()}, {700, press()}});
  // Three start lines, the stop's trace and tone, the error, status false, three more start lines
  // and the exit trace make 11.
  ASSERT_EQ(journal.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + 5),
            join({kToggleStart, {"trace Toggle: stopping", "tone 520"}}));
  EXPECT_TRUE(journal[5].starts_with("emit dictation-error \"Failed to create resampler")) << journal[5];
  // No pipeline run; the press 299 ms after the failed stop is dropped, the one at 300 starts.
  EXPECT_EQ(std::vector<std::string>(journal.begin() + 6, journal.end()),
            join({{"emit dictation-status false"}, kToggleStart, kExit}));
  // The press at 700 ms, 300 ms after the failed stop, started a new dictation that is still
  // running when the script ends.
  EXPECT_TRUE(t.state->recording.lock()->dictation_active);
}

}  // namespace
}  // namespace vq::hotkey
