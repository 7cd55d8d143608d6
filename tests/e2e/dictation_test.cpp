// The program's main job, done by the real binary: the user presses the global hotkey, speaks
// into the microphone, ends the recording, and the words appear in another application that
// has the keyboard focus. Transcription and improvement come from a loopback backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program.hpp"
#include "e2e/x_display.hpp"
#include "support/fake_backend.hpp"
#include "support/own_sound_server.hpp"
#include "support/text_window_client.hpp"

extern char** environ;

namespace vq::test {
namespace {

constexpr const char* kToken = "e2e-token";
constexpr const char* kTranscript = "um hello from the e2e test";
constexpr const char* kCleaned = "Hello from the e2e test";  // fillers removed, sentence-cased
constexpr const char* kTyped = "Hello from the e2e test.";   // what the backend made of it
constexpr int kWordsTyped = 5;
constexpr int kDictations = 2;  // the second one shows that the listener goes on after the first

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  return env;
}

int helper(const std::vector<std::string>& argv) { return run_command(argv, own_environment()); }

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

std::string utc_month() {
  auto day = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()));
  return text;
}

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Case {
  const char* name;
  bool hold_mode;
  int upload_status;
  const char* typed;                // what each dictation leaves in the text window
  std::vector<std::string> traces;  // each appears once per dictation on stderr
  std::vector<std::string> absent;  // never appears on stderr
  std::string last_trace;           // the pipeline has ended once this one is written
};

const Case kCases[] = {
    {"ToggleTypesTheImprovedText",
     false,
     200,
     kTyped,
     {"[Velquor] Toggle: starting\n", "[Velquor] Toggle: stopping\n", "[Velquor] Sending ", "[Velquor] Transcribed in ",
      ": \"um hello from the e2e test\"\n", "[Velquor] Improved: \"Hello from the e2e test.\"\n"},
     {"FAILED", "[Velquor] Hold:"},
     "[Velquor] Improved: "},
    {"HoldTypesTheImprovedText",
     true,
     200,
     kTyped,
     {"[Velquor] Hold: key down, starting\n", "[Velquor] Hold: key up, stopping\n", "[Velquor] Sending ",
      "[Velquor] Transcribed in ", "[Velquor] Improved: \"Hello from the e2e test.\"\n"},
     {"FAILED", "[Velquor] Toggle:"},
     "[Velquor] Improved: "},
    {"RefusedTokenTypesNothingAndKeepsRunning",
     false,
     401,
     "",
     {"[Velquor] Toggle: starting\n", "[Velquor] Toggle: stopping\n", "[Velquor] Sending ",
      "[Velquor] Transcription FAILED: Session expired. Please log in again.\n"},
     {"[Velquor] Transcribed in ", "[Velquor] Improved: ", "Empty transcription"},
     "[Velquor] Transcription FAILED: "},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DictationRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs an X server (run under scripts/test-env.sh)";
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "needs a sound server (run under scripts/test-env.sh)";
    sandbox_ = std::make_unique<Sandbox>();
  }

  void TearDown() override {
    // A failed check must not leave the combination held down for the tests that follow.
    if (sandbox_ && hold_mode_) helper({"xdotool", "keyup", "ctrl+shift+space"});
    end_run(program_, sandbox_, HasFailure());
  }

  std::string config_text(const std::string& backend_url, bool hold_mode) const {
    return nlohmann::json{
        {"backend_url", backend_url}, {"auth_token", kToken}, {"auto_punctuation", true}, {"hold_mode", hold_mode}}
        .dump(2);
  }

  // The program's window takes the focus when it appears; the target application gets it back,
  // as a user would click into it before dictating.
  bool focus_text_window() {
    XDisplay x;
    if (x.ok())
      eventually([&] {
        for (const auto& w : x.app_windows(program_->pid()))
          if (w.viewable) return true;
        return false;
      });
    std::this_thread::sleep_for(300ms);
    return helper({"timeout", "10", "xdotool", "search", "--name", "^Typing target$", "windowfocus", "--sync"}) == 0;
  }

  bool wait_for_trace(const std::string& trace, int times, std::chrono::milliseconds limit) {
    return eventually([&] { return count(program_->err(), trace) >= times || !program_->running(); }, limit) &&
           count(program_->err(), trace) >= times;
  }

  // Speaks into the virtual microphone for about a second (or keeps it silent when no speech
  // can be made: silence is still a recording).
  void speak() {
    auto until = std::chrono::steady_clock::now() + 1s;
    if (!speech_.empty()) run_command({"paplay", "-d", "virtmic", speech_}, sound_environment_);
    std::this_thread::sleep_until(until);
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<Program> program_;
  std::string speech_;
  bool hold_mode_ = false;
  // The environment in which speech is played into the program's microphone.
  std::vector<std::string> sound_environment_ = own_environment();
};

class DictationTest : public DictationRun, public testing::WithParamInterface<Case> {};

TEST_P(DictationTest, HotkeyDictationEndsInTheFocusedApplication) {
  const Case& c = GetParam();
  hold_mode_ = c.hold_mode;
  const std::string month_before = utc_month();

  FakeBackend backend(kTranscript, c.upload_status);
  ASSERT_TRUE(backend.ok()) << "the fake backend could not bind a loopback port";
  sandbox_->write_config(config_text(backend.url(), c.hold_mode));
  std::string speech = (sandbox_->root() / "speech.wav").string();
  if (helper({"espeak-ng", "-w", speech, "hello from the test"}) == 0) speech_ = speech;

  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();

  program_ = std::make_unique<Program>(*sandbox_);
  ASSERT_TRUE(program_->wait_for_record(
      [](const LogRecord& r) { return r.message.starts_with("Global hotkey registered: "); }, 30s))
      << "the hotkey was not registered";
  ASSERT_TRUE(focus_text_window()) << "the text window did not get the keyboard focus back";

  const std::string start_trace = c.traces[0];
  auto last_stop = std::chrono::steady_clock::now();
  for (int run = 1; run <= kDictations; ++run) {
    SCOPED_TRACE("dictation " + std::to_string(run));
    ASSERT_TRUE(window.clear());
    // A toggle press within 300 ms of the last stop press is dropped on purpose.
    std::this_thread::sleep_until(last_stop + 500ms);
    ASSERT_EQ(helper({"xdotool", c.hold_mode ? "keydown" : "key", "ctrl+shift+space"}), 0);
    ASSERT_TRUE(wait_for_trace(start_trace, run, 5s)) << "the hotkey press did not start a dictation";
    speak();
    ASSERT_EQ(helper({"xdotool", c.hold_mode ? "keyup" : "key", "ctrl+shift+space"}), 0);
    last_stop = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_trace(c.last_trace, run, 20s)) << "the dictation did not end";
    EXPECT_EQ(window.wait_for(c.typed, 20s, 2s), c.typed);
  }
  EXPECT_TRUE(program_->running()) << "the program ended after dictating";

  const std::string err = program_->err();
  for (const auto& trace : c.traces) EXPECT_EQ(count(err, trace), kDictations) << trace;
  for (const auto& trace : c.absent) EXPECT_EQ(count(err, trace), 0) << trace;
  int recordings_started = 0;
  for (const auto& r : program_->records()) recordings_started += r.message == "Recording started (instant)";
  EXPECT_EQ(recordings_started, kDictations);

  // The program's side of the exchange: the stored token on every request, the recording as a
  // 16 kHz mono 16-bit WAV file whose length matches what the program said it sent.
  auto me = backend.me_authorizations();
  ASSERT_FALSE(me.empty()) << "the stored token was not checked at start-up";
  EXPECT_EQ(me[0], std::string("Bearer ") + kToken);

  std::vector<unsigned long> sent_samples;
  static const std::regex sending(R"(\[Velquor\] Sending (\d+) samples \(lang=en\)\.\.\.\n)");
  for (std::sregex_iterator it(err.begin(), err.end(), sending), end; it != end; ++it)
    sent_samples.push_back(std::stoul((*it)[1]));
  auto uploads = backend.uploads();
  ASSERT_EQ(uploads.size(), static_cast<std::size_t>(kDictations));
  ASSERT_EQ(sent_samples.size(), uploads.size());
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const auto& u = uploads[i];
    EXPECT_EQ(u.authorization, std::string("Bearer ") + kToken);
    ASSERT_TRUE(u.has_file);
    EXPECT_EQ(u.file_name, "audio.wav");
    EXPECT_EQ(u.file_type, "audio/wav");
    ASSERT_GE(u.file_content.size(), 44u);
    EXPECT_EQ(u.file_content.substr(0, 4), "RIFF");
    EXPECT_EQ(u.file_content.substr(8, 4), "WAVE");
    EXPECT_EQ(le(u.file_content, 22, 2), 1u) << "channels";
    EXPECT_EQ(le(u.file_content, 24, 4), 16000u) << "sample rate";
    EXPECT_EQ(le(u.file_content, 34, 2), 16u) << "bits per sample";
    EXPECT_GT(sent_samples[i], 0u);
    EXPECT_EQ(u.file_content.size(), 44 + 2 * sent_samples[i]);
    EXPECT_EQ(le(u.file_content, 40, 4), 2 * sent_samples[i]) << "data size";
    EXPECT_TRUE(u.has_language);
    EXPECT_EQ(u.language, "en");
  }

  auto improves = backend.improves();
  if (c.upload_status == 200) {
    ASSERT_EQ(improves.size(), static_cast<std::size_t>(kDictations));
    for (const auto& imp : improves) {
      EXPECT_EQ(imp.authorization, std::string("Bearer ") + kToken);
      EXPECT_TRUE(imp.content_type.starts_with("application/json")) << imp.content_type;
      EXPECT_EQ(nlohmann::json::parse(imp.body, nullptr, false), (nlohmann::json{{"text", kCleaned}}));
    }
  } else {
    EXPECT_TRUE(improves.empty()) << "a failed transcription was sent for improvement";
  }

  // The monthly statistic lands in config.json; a refused token stays stored.
  auto config = nlohmann::json::parse(read_file(sandbox_->config_json()), nullptr, false);
  ASSERT_TRUE(config.is_object()) << read_file(sandbox_->config_json());
  EXPECT_EQ(config.value("auth_token", ""), kToken);
  if (c.upload_status == 200) {
    EXPECT_EQ(config.value("word_count", -1), kWordsTyped * kDictations);
    std::string month = config.value("word_count_month", "");
    EXPECT_TRUE(month == month_before || month == utc_month()) << month;
  } else {
    EXPECT_FALSE(config.contains("word_count"));
    EXPECT_FALSE(config.contains("word_count_month"));
  }
}

INSTANTIATE_TEST_SUITE_P(Hotkey, DictationTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Dictations whose typing meets keys the user still holds, or the program's own hotkey.
class TypedExactlyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs an X server (run under scripts/test-env.sh)";
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "needs a sound server (run under scripts/test-env.sh)";
    sandbox_ = std::make_unique<Sandbox>();
  }

  void TearDown() override {
    // A failed check must not leave keys held down for the tests that follow.
    if (sandbox_) helper({"xdotool", "keyup", "space", "keyup", "a", "keyup", "shift", "keyup", "ctrl"});
    end_run(program_, sandbox_, HasFailure());
  }

  // Starts the program with a backend that transcribes every recording as `transcript`.
  void start(FakeBackend& backend, const nlohmann::json& settings) {
    ASSERT_TRUE(backend.ok()) << "the fake backend could not bind a loopback port";
    nlohmann::json config = {{"backend_url", backend.url()}, {"auth_token", kToken}, {"auto_punctuation", true}};
    config.update(settings);
    sandbox_->write_config(config.dump(2));
    window_ = std::make_unique<test::TextWindow>(VQ_TEXT_WINDOW_PROGRAM);
    ASSERT_TRUE(window_->ok()) << window_->error();
    program_ = std::make_unique<Program>(*sandbox_);
    ASSERT_TRUE(program_->wait_for_record(
        [](const LogRecord& r) { return r.message.starts_with("Global hotkey registered: "); }, 30s))
        << "the hotkey was not registered";
    XDisplay x;
    if (x.ok())
      eventually([&] {
        for (const auto& w : x.app_windows(program_->pid()))
          if (w.viewable) return true;
        return false;
      });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(helper({"timeout", "10", "xdotool", "search", "--name", "^Typing target$", "windowfocus", "--sync"}), 0)
        << "the text window did not get the keyboard focus back";
  }

  int recordings_started() {
    int n = 0;
    for (const auto& r : program_->records()) n += r.message == "Recording started (instant)";
    return n;
  }

  // One dictation: `start_keys` and `stop_keys` are xdotool arguments; the typed text is
  // answered once the pipeline has ended.
  std::string dictate(const std::vector<std::string>& start_keys, const std::vector<std::string>& stop_keys,
                      const std::string& expected, int run) {
    EXPECT_TRUE(window_->clear());
    std::this_thread::sleep_for(500ms);  // a toggle press within 300 ms of the last one is dropped
    std::vector<std::string> press{"xdotool"};
    press.insert(press.end(), start_keys.begin(), start_keys.end());
    EXPECT_EQ(helper(press), 0);
    if (!eventually([&] { return recordings_started() >= run; }, 5s)) return "(no recording started)";
    std::this_thread::sleep_for(800ms);  // silence is a recording too; the backend answers anyway
    std::vector<std::string> stop{"xdotool"};
    stop.insert(stop.end(), stop_keys.begin(), stop_keys.end());
    EXPECT_EQ(helper(stop), 0);
    eventually([&] { return count(program_->err(), "[Velquor] Improved: ") >= run || !program_->running(); }, 20s);
    return window_->wait_for(expected, 20s, 2s);
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<test::TextWindow> window_;
};

// The stop press's Ctrl+Shift is let go of only after the typing could begin.
TEST_F(TypedExactlyTest, ModifiersStillHeldAfterTheStopPress) {
  FakeBackend backend("what a wonderful day", 200);
  const std::string typed = "What a wonderful day.";
  ASSERT_NO_FATAL_FAILURE(start(backend, {{"hold_mode", false}}));
  int run = 0;
  for (const char* seconds : {"0.15", "0.3", "1"}) {
    SCOPED_TRACE(std::string("Ctrl+Shift released after ") + seconds + " s");
    EXPECT_EQ(dictate({"key", "ctrl+shift+space"},
                      {"keydown", "ctrl+shift+space", "keyup", "space", "sleep", seconds, "keyup", "shift+ctrl"}, typed,
                      ++run),
              typed);
  }
  // Hold-to-talk, letting go of Space before Ctrl+Shift.
  program_->stop();
  program_.reset();
  window_.reset();
  ASSERT_NO_FATAL_FAILURE(start(backend, {{"hold_mode", true}}));
  for (const char* seconds : {"0.15", "1"}) {
    SCOPED_TRACE(std::string("hold mode, Ctrl+Shift released after ") + seconds + " s");
    EXPECT_EQ(dictate({"keydown", "ctrl+shift+space"}, {"keyup", "space", "sleep", seconds, "keyup", "shift+ctrl"},
                      typed, seconds == std::string("0.15") ? 1 : 2),
              typed);
  }
  EXPECT_EQ(count(program_->err(), "FAILED"), 0) << program_->err();
}

// Hotkeys on keys that the dictated text itself contains: the text arrives whole and its
// typing starts no recording.
TEST_F(TypedExactlyTest, OwnHotkeyKeysInTheText) {
  struct Hotkey {
    const char* key;
    bool shift;
    const char* press;  // xdotool's name of the combination
  };
  const Hotkey hotkeys[] = {{"Space", false, "space"}, {"A", false, "a"}, {"A", true, "shift+a"}};
  FakeBackend backend("anna ate a banana and an apple", 200);
  const std::string typed = "Anna ate a banana and an apple.";
  for (const auto& hotkey : hotkeys) {
    SCOPED_TRACE(std::string(hotkey.shift ? "Shift+" : "") + hotkey.key);
    if (program_) {
      program_->stop();
      program_.reset();
      window_.reset();
    }
    ASSERT_NO_FATAL_FAILURE(
        start(backend,
              {{"hold_mode", false}, {"key", hotkey.key}, {"ctrl", false}, {"shift", hotkey.shift}, {"alt", false}}));
    EXPECT_EQ(dictate({"key", hotkey.press}, {"key", hotkey.press}, typed, 1), typed);
    std::this_thread::sleep_for(500ms);  // time for a recording the typing might have started
    EXPECT_EQ(recordings_started(), 1);
    EXPECT_EQ(count(program_->err(), "[Velquor] Toggle: starting"), 1);
  }
}

// A transcript with control characters: only its printable text arrives (the clean-up has
// already made blanks of its line ends and tabs).
TEST_F(TypedExactlyTest, ControlCharactersOfATranscriptAreNotTyped) {
  FakeBackend backend("stop\x03 it\x1b[31m now\x07\x08\x7f please", 200);
  const std::string typed = "Stop it[31m now please.";
  ASSERT_NO_FATAL_FAILURE(start(backend, {{"hold_mode", false}}));
  EXPECT_EQ(dictate({"key", "ctrl+shift+space"}, {"key", "ctrl+shift+space"}, typed, 1), typed);
  // The field drops control keys on its own; a terminal would act on them.
  EXPECT_EQ(window_->keys(), typed);
}

// The sound server restarts between two dictations (routine on a desktop): the second one is
// heard as well. Then it goes away for good: a start says so instead of recording nothing.
TEST_F(DictationRun, SecondDictationAfterTheSoundServerRestartsIsHeard) {
  test::OwnSoundServer server;
  ASSERT_TRUE(server.start()) << "the own sound server did not start";
  for (auto& var : sound_environment_)
    if (var.starts_with("PULSE_SERVER=")) var.clear();
  std::erase(sound_environment_, std::string());
  sound_environment_.push_back("PULSE_SERVER=" + server.address());

  FakeBackend backend(kTranscript, 200);
  ASSERT_TRUE(backend.ok()) << "the fake backend could not bind a loopback port";
  sandbox_->write_config(config_text(backend.url(), false));
  std::string speech = (sandbox_->root() / "speech.wav").string();
  ASSERT_EQ(helper({"espeak-ng", "-w", speech, "hello from the test"}), 0);
  speech_ = speech;

  test::TextWindow window(VQ_TEXT_WINDOW_PROGRAM);
  ASSERT_TRUE(window.ok()) << window.error();
  program_ = std::make_unique<Program>(*sandbox_,
                                       std::map<std::string, std::string>{{"PULSE_SERVER", server.address()}});
  ASSERT_TRUE(program_->wait_for_record(
      [](const LogRecord& r) { return r.message.starts_with("Global hotkey registered: "); }, 30s))
      << "the hotkey was not registered";
  ASSERT_TRUE(focus_text_window()) << "the text window did not get the keyboard focus back";

  auto last_stop = std::chrono::steady_clock::now();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("dictation " + std::to_string(run));
    if (run == 2) {
      server.kill_server();
      ASSERT_TRUE(server.start()) << "the own sound server did not start again";
    }
    ASSERT_TRUE(window.clear());
    std::this_thread::sleep_until(last_stop + 500ms);
    ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
    ASSERT_TRUE(wait_for_trace("[Velquor] Toggle: starting\n", run, 5s))
        << "the hotkey press did not start a dictation";
    speak();
    ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
    last_stop = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_trace("[Velquor] Improved: ", run, 20s)) << "the dictation did not end";
    EXPECT_EQ(window.wait_for(kTyped, 20s, 2s), kTyped);
  }
  EXPECT_EQ(backend.uploads().size(), 2u);

  // No sound server at all: the press is answered with the reason, and nothing records. (The
  // press waits until the program has heard of the loss, as no user presses a key that fast.)
  server.kill_server();
  const auto stream_errors = [&] {
    int n = 0;
    for (const auto& r : program_->records()) n += r.message.starts_with("Audio stream error: ");
    return n;
  };
  ASSERT_TRUE(eventually([&] { return stream_errors() >= 2; })) << program_->out();
  std::this_thread::sleep_until(last_stop + 500ms);
  ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
  ASSERT_TRUE(wait_for_trace("[Velquor] Toggle: starting\n", 3, 5s));
  EXPECT_TRUE(program_->wait_for_record(
      [](const LogRecord& r) { return r.message == "Audio input could not be reopened: No input device available"; },
      10s))
      << program_->out();
  int recordings_started = 0;
  for (const auto& r : program_->records()) recordings_started += r.message == "Recording started (instant)";
  EXPECT_EQ(recordings_started, 2);
  EXPECT_TRUE(program_->running());
}

}  // namespace
}  // namespace vq::test
