// The setting writers and the word statistic through a whole application state, built over
// the fake audio host and the fake keyboard.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "dictation/word_counter.hpp"
#include "settings/config_store.hpp"
#include "settings/settings.hpp"
#include "support/config_dir.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_keyboard.hpp"
#include "support/test_state.hpp"

namespace vq::settings {
namespace {

using json::Json;
using namespace std::chrono;

// The default counter holds 41 words for "2025-03", and no input rate is given. Only the state
// part of what make_test_state builds is returned.
SharedState make_state(Settings settings = {}, dictation::WordCounter counter = {"2025-03", 41}) {
  return test::make_test_state(
             {.input_rate = std::nullopt, .settings = std::move(settings), .word_counter = std::move(counter)})
      .state;
}

// Dereferencing the lock guard returns a copy of the settings. The guard is a temporary, so the
// lock ends with the statement and callers compare values without holding it.
Settings settings_of(AppState& state) { return *state.settings.lock(); }

TEST(SerializeSettings, IsCompactInFieldOrder) {
  // The in-memory form has no spaces and keeps declaration order. The config file written in the
  // tests below is indented by two spaces and lists its keys alphabetically.
  EXPECT_EQ(serialize_settings({}), R"({"language":"en","hold_mode":false,"auto_punctuation":true})");
  // The braced values are positional (language, hold_mode, auto_punctuation), and the quote inside
  // the language is escaped in the output.
  EXPECT_EQ(serialize_settings({"x\"y", true, false}),
            R"({"language":"x\"y","hold_mode":true,"auto_punctuation":false})");
}

using AppStateSettings = vq::test::ConfigDirTest;

TEST_F(AppStateSettings, SetLanguageAcceptsExactlyTheTableCodes) {
  auto state = make_state();
  // Every code in kLanguages must be taken as it stands, land in memory, and be stored in the
  // config as a JSON string.
  for (auto code : kLanguages) {
    ASSERT_TRUE(set_language(state->settings, code)) << code;
    EXPECT_EQ(settings_of(*state).language, code);
    EXPECT_EQ(config_get("language"), Json(std::string(code)));
  }
  // Ending on "de" gives the refusals below a known value to prove unchanged. The file holds only
  // the one key that was written.
  ASSERT_TRUE(set_language(state->settings, "de"));
  EXPECT_EQ(file_text(), "{\n  \"language\": \"de\"\n}");

  // Matching is exact. Other case, surrounding spaces, a region suffix, the empty string, a full
  // name and a single letter are all refused, and the error repeats the input verbatim.
  for (std::string code : {"DE", " de", "de ", "pt-BR", "", "english", "d"}) {
    auto refused = set_language(state->settings, code);
    ASSERT_FALSE(refused) << code;
    EXPECT_EQ(refused.error(), "Unsupported language code: " + code);
    EXPECT_EQ(settings_of(*state).language, "de");
    EXPECT_EQ(file_text(), "{\n  \"language\": \"de\"\n}");
  }
}

TEST_F(AppStateSettings, SwitchesGoToMemoryAndFile) {
  auto state = make_state();
  ASSERT_TRUE(set_hold_mode(state->settings, true));
  ASSERT_TRUE(set_auto_punctuation(state->settings, false));
  EXPECT_EQ(serialize_settings(settings_of(*state)), R"({"language":"en","hold_mode":true,"auto_punctuation":false})");
  // Only the two keys these writers touched are in the file; language was never written, so it is
  // absent.
  EXPECT_EQ(file_text(), "{\n  \"auto_punctuation\": false,\n  \"hold_mode\": true\n}");
}

TEST_F(AppStateSettings, FailedPersistKeepsTheNewValueInMemory) {
  write_file(R"({"language":"en"})");
  std::filesystem::remove(path());
  // Replacing config.json with a directory of the same name makes every later write to that path
  // fail.
  std::filesystem::create_directories(path());  // config.json cannot be written
  auto state = make_state();
  // The unary plus turns each captureless lambda into a plain function pointer, so the initializer
  // list has a single element type.
  for (auto* write : {+[](AppState& s) { return set_language(s.settings, "fr"); },
                      +[](AppState& s) { return set_hold_mode(s.settings, true); },
                      +[](AppState& s) { return set_auto_punctuation(s.settings, false); }}) {
    auto result = write(*state);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to write config: ")) << result.error();
  }
  // Each write failed to persist, yet all three new values stayed in memory.
  EXPECT_EQ(serialize_settings(settings_of(*state)), R"({"language":"fr","hold_mode":true,"auto_punctuation":false})");
}

TEST_F(AppStateSettings, WordCountResetsInMemoryOnlyInANewMonth) {
  write_file(R"({"word_count":41,"word_count_month":"2025-03"})");
  // load_word_count reads the 41 words of "2025-03" from the file written above; the check at the
  // next lines depends on it.
  auto state = make_state({}, dictation::load_word_count(sys_days{2025y / 3 / 20}));
  // 23:00 on 31 March is still March, so the count stays 41.
  auto now = dictation::get_word_count(state->word_counter, sys_days{2025y / 3 / 31} + 23h);
  EXPECT_EQ(now, (dictation::WordCount{41, "2025-03"}));
  // On 1 April the reading reports 0 for "2025-04", but the file is left as it was.
  auto later = dictation::get_word_count(state->word_counter, sys_days{2025y / 4 / 1});
  EXPECT_EQ(later, (dictation::WordCount{0, "2025-04"}));
  EXPECT_EQ(dictation::serialize_word_count(later), R"({"count":0,"month":"2025-04"})");
  EXPECT_EQ(file_text(), R"({"word_count":41,"word_count_month":"2025-03"})") << "only a dictation writes";

  // The first dictation of the new month stores the new month and its own words only.
  {
    // The guard is scoped to this block so the counter is unlocked again before the file and the
    // next reading are checked.
    auto counter = state->word_counter.lock();
    dictation::add_words(*counter, 3, sys_days{2025y / 4 / 2});
  }
  // The new month replaces the stored count: the file holds 3, not 41 + 3.
  EXPECT_EQ(file_text(), "{\n  \"word_count\": 3,\n  \"word_count_month\": \"2025-04\"\n}");
  EXPECT_EQ(dictation::get_word_count(state->word_counter, sys_days{2025y / 4 / 2}),
            (dictation::WordCount{3, "2025-04"}));
}

// Notes, when it goes, whether the microphone stream was already closed.
class WitnessKeyboard : public keystrokes::Keyboard {
 public:
  // The host and the int cell are shared with the test, so the cell can still be read after the
  // keyboard is destroyed.
  WitnessKeyboard(std::shared_ptr<test::FakeAudioHost> host, std::shared_ptr<int> streams_at_drop)
      : host_(std::move(host)), streams_at_drop_(std::move(streams_at_drop)) {}
  // Records how many input streams are still open at the moment this keyboard is destroyed.
  ~WitnessKeyboard() override { *streams_at_drop_ = host_->input_streams_open(); }
  // Types nothing and always reports success; only the destructor matters here.
  keystrokes::TypeResult type(std::string_view, const std::atomic<bool>&) override { return keystrokes::Typed{}; }

 private:
  std::shared_ptr<test::FakeAudioHost> host_;
  std::shared_ptr<int> streams_at_drop_;
};

TEST(AppStateDrop, ClosesTheRecorderBeforeTheKeystrokeSimulator) {
  auto host = std::make_shared<test::FakeAudioHost>();
  // The -1 shows if the keyboard's destructor never ran.
  auto streams_at_drop = std::make_shared<int>(-1);
  {
    auto recorder = audio::AudioRecorder::create(host);
    ASSERT_TRUE(recorder) << recorder.error();
    RecordingState recording{std::move(*recorder),
                             text_input::TextInput(std::make_unique<WitnessKeyboard>(host, streams_at_drop))};
    // Every other part of the state is a default value; only the recording part is under test.
    SharedState state = std::make_shared<AppState>(std::move(recording), std::nullopt, hotkey::default_hotkey_config(),
                                                   Settings{}, account::AuthState{}, dictation::WordCounter{});
    // Creating the recorder opened exactly one input stream.
    ASSERT_EQ(host->input_streams_open(), 1);
  }
  // A 0 seen from inside the keyboard's destructor means the recorder's stream had already closed
  // when state went out of scope.
  EXPECT_EQ(*streams_at_drop, 0);
  EXPECT_EQ(host->input_streams_open(), 0);
}

}  // namespace
}  // namespace vq::settings
