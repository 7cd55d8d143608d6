// Many threads on one application state against loopback services, for a few seconds: the
// hotkey listener fed by a key-pressing thread, the window's microphone button, the setting
// writers, and the sign-in readers and writers, while sound arrives all along. A watchdog
// aborts the run when a thread stops moving; afterwards every dictation's events must be
// bracketed and the state must agree with what the window and the settings store saw.
// A ThreadSanitizer build reports any unsynchronised access these threads make.
//
// Two worlds: fakes for the microphone, the hotkey queue and the secret store (runs anywhere),
// and the desktop's own components under scripts/test-env.sh (the sound server's virtual
// microphone, a hotkey grabbed on the X server and pressed through XTest, gnome-keyring).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "account/auth.hpp"
#include "app/app_state.hpp"
#include "app/wiring.hpp"
#include "audio/audio_recorder.hpp"
#include "dictation/events.hpp"
#include "dictation/word_counter.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "hotkey/hotkey_registration.hpp"
#include "integration/app/brackets.hpp"
#include "integration/app/watchdog.hpp"
#include "integration/app/x_keys.hpp"
#include "lib/trace.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/hotkey_service/event_queue.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/secrets.hpp"
#include "settings/config_store.hpp"
#include "shell/dispatcher.hpp"
#include "support/config_dir.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_keyboard.hpp"
#include "support/fake_speech_service.hpp"
#include "support/recording_events.hpp"
#include "whisper/groq_engine.hpp"

namespace vq::test {
namespace {

using namespace std::chrono_literals;
using hotkey_service::HotkeyEvent;
using hotkey_service::HotkeyState;

constexpr std::uint32_t kHotkeyId = 0x2A0041;
// Long enough for a dictation under ThreadSanitizer on a busy machine; only a thread that is
// really stuck stays still this long.
constexpr std::chrono::milliseconds kStallLimit = 30s;
// Each road must finish this many dictations, however long that takes.
constexpr std::uint64_t kMinDictations = 3;
const std::string kNoSpeechEvent = "dictation-error " + json::quote(dictation::kNoSpeech);

// VQ_STRESS_SECONDS lengthens (or shortens) the run.
std::chrono::seconds run_length() {
  if (const char* text = std::getenv("VQ_STRESS_SECONDS")) return std::chrono::seconds(std::atoi(text));
  return 5s;
}

// VQ_STRESS_SEED repeats a run's random choices (the timing of the threads stays its own).
std::uint32_t base_seed() {
  if (const char* text = std::getenv("VQ_STRESS_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

// The speech service and the vendor backend. The dictation answers take up to a tenth of a
// second, so that dictations of the two roads overlap and settings and sign-in change while a
// request is out; every fifth profile request is refused, which ends the sign-in behind the
// window's back.
struct Services {
  Services() {
    slow(speech, "/openai/v1/audio/transcriptions", R"({"text":"um hello world"})");
    slow(speech, "/openai/v1/chat/completions",
         R"({"choices":[{"message":{"role":"assistant","content":"Hello, world."}}]})");
    slow(backend, "/api/transcribe", R"({"data":{"text":"uh stress test"}})");
    slow(backend, "/api/improve", R"({"data":{"improved":"Stress test."}})");
    backend.on("GET /api/auth/verify", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"data":{"token":"tok-)" + req.get_param_value("token") + R"("}})", "application/json");
    });
    backend.on("GET /api/auth/me", [this](const httplib::Request&, httplib::Response& res) {
      if (++profile_requests % 5 == 0) {
        res.status = 401;
        return;
      }
      res.set_content(R"({"data":{"user":{"email":"stress@example.com"}}})", "application/json");
    });
  }
  void slow(test::LoopbackService& service, const std::string& path, std::string body) {
    service.on(path, [this, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(37 * ++answers % 101));
      res.set_content(body, "application/json");
    });
  }
  std::atomic<int> answers{0};
  std::atomic<int> profile_requests{0};
  test::FakeSpeechService speech;
  test::FakeBackend backend;
};

struct World {
  const char* name;
  bool desktop;  // the desktop's components; else the fakes
};

class ConcurrencyStress : public test::ConfigDirTest, public ::testing::WithParamInterface<World> {};

// The window's command through the dispatcher: "ok <json>" or "error <text>".
std::string command(const SharedState& state, const EventSinkPtr& app, std::string name,
                    json::Json args = json::Json::object()) {
  auto answer = shell::invoke_handler({std::move(name), std::move(args)}, state, app);
  if (!answer) return "not handled";
  return *answer ? "ok " + **answer : "error " + answer->error();
}

// A sign-in snapshot that a torn read would show: a token without "logged_in", or an address
// without a token.
void expect_consistent_status(const std::string& answer) {
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  auto status = json::parse(answer.substr(3));
  ASSERT_TRUE(status && status->is_object()) << answer;
  const bool logged_in = status->at("logged_in").get<bool>();
  EXPECT_EQ(logged_in, !status->at("auth_token").is_null()) << answer;
  if (!status->at("email").is_null()) {
    EXPECT_TRUE(logged_in) << answer;
  }
}

// The texts of the "transcription" events and the counts of the "word-count-updated" events.
void collect_results(const std::vector<std::string>& events, std::vector<std::string>& texts,
                     std::vector<std::uint32_t>& counts) {
  for (const auto& e : events) {
    const auto name = event_name(e);
    auto payload = json::parse(std::string_view(e).substr(name.size() + 1));
    if (!payload) continue;
    if (name == "transcription") texts.push_back(payload->get<std::string>());
    if (name == "word-count-updated") counts.push_back(payload->at("count").get<std::uint32_t>());
  }
}

TEST(EventBrackets, FindTheFirstViolation) {
  const std::string on = "dictation-processing true", off = "dictation-processing false";
  struct Case {
    std::vector<std::string> events;
    std::size_t dictations;
    std::string problem;  // start of the problem text; empty: none
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"dictation-status true", "dictation-status false", on, "word-count-updated {}", "transcription \"a\"", off,
        "dictation-status true", "dictation-status false", on, "dictation-error \"x\"", off, kNoSpeechEvent},
       2,
       ""},
      {{on, on, off, off}, 0, "event 1 \"dictation-processing true\": a bracket opens inside"},
      {{on, off, off}, 1, "event 2 \"dictation-processing false\": a bracket closes that was never"},
      {{on, "transcription \"a\"", off, on}, 1, "the last bracket is left open"},
      {{"transcription \"a\"", on, off}, 0, "event 0 \"transcription \"a\"\": outside every bracket"},
      {{on, "dictation-status true", off}, 0, "event 1 \"dictation-status true\": not part of"},
      {{on, "transcription \"a\"", "transcription \"b\"", off}, 0, "event 2 \"transcription \"b\"\": a second"},
  };
  for (const auto& c : cases) {
    const auto got = read_brackets(c.events);
    EXPECT_EQ(got.dictations, c.dictations) << ::testing::PrintToString(c.events);
    if (c.problem.empty()) {
      EXPECT_FALSE(got.problem) << *got.problem;
    } else {
      EXPECT_TRUE(got.problem && got.problem->starts_with(c.problem)) << got.problem.value_or("no problem found");
    }
  }
}

TEST_P(ConcurrencyStress, EveryThreadKeepsMovingAndEveryDictationIsBracketed) {
  const bool desktop = GetParam().desktop;
  if (desktop && !(std::getenv("VQ_TEST_PULSE") && std::getenv("VQ_TEST_X")))
    GTEST_SKIP() << "needs the sound server and the X server of scripts/test-env.sh";
  // The keyring outlives the test: what an earlier test left there is taken away first.
  const bool keyring = desktop && std::getenv("VQ_TEST_KEYRING") != nullptr;
  auto clear_keyring = [keyring] {
    if (!keyring) return;
    (void)secrets::remove("api_key");
    (void)secrets::remove("auth_token");
  };
  if (keyring) secrets::set_store(nullptr);
  clear_keyring();
  const std::uint32_t seed = base_seed();
  std::printf("seed %u (VQ_STRESS_SEED), %lld s (VQ_STRESS_SECONDS)\n", seed,
              static_cast<long long>(run_length().count()));

  Services services;

  // The state over the chosen microphone and the fake keyboard, with an own-key engine, a
  // hotkey registration and a backend to sign in with.
  std::shared_ptr<test::FakeAudioHost> fake_host;
  std::shared_ptr<audio_host::AudioHost> host;
  if (desktop) {
    host = audio_host::default_host();
  } else {
    fake_host = std::make_shared<test::FakeAudioHost>();
    fake_host->input_config = audio_host::DeviceConfig{1, 16'000, "F32"};
    host = fake_host;
  }
  auto recorder = audio::AudioRecorder::create(host);
  ASSERT_TRUE(recorder) << recorder.error();
  auto keyboard = std::make_unique<test::FakeKeyboard>();
  const test::FakeKeyboard typed(keyboard->journal());
  account::AuthState auth;
  auth.backend_url = services.backend.url();
  auto engine = whisper::GroqEngine::create("gsk-stress-0", services.speech.url());
  ASSERT_TRUE(engine) << engine.error();
  const SharedState state = std::make_shared<AppState>(
      RecordingState{std::move(*recorder), text_input::TextInput(std::move(keyboard)), false, true}, std::move(*engine),
      hotkey::default_hotkey_config(), settings::Settings{}, std::move(auth),
      dictation::WordCounter{dictation::current_month(), 0});
  std::unique_ptr<XKeys> x_keys;
  if (desktop) {
    auto registration = hotkey::register_hotkey(hotkey::default_hotkey_config());
    ASSERT_TRUE(registration) << registration.error();
    state->hotkey_registration.lock()->emplace(std::move(*registration));
    x_keys = std::make_unique<XKeys>();
    ASSERT_TRUE(x_keys->ok());
    while (hotkey_service::try_receive_event()) {
    }
  } else {
    state->hotkey_registration.lock()->emplace(hotkey::HotkeyRegistration::unbound(kHotkeyId));
  }

  // Dictations trace a line at every step; only the failures are worth showing.
  std::mutex trace_mutex;
  std::vector<std::string> failure_lines;
  set_trace_sink([&](std::string_view line) {
    if (line.find("FAILED") == std::string_view::npos) return;
    std::lock_guard lock(trace_mutex);
    failure_lines.emplace_back(line);
  });

  const auto hotkey_events = std::make_shared<test::RecordingEvents>();
  const auto window_events = std::make_shared<test::RecordingEvents>();
  // The settings and sign-in commands have nothing to tell the window.
  const auto other_events = std::make_shared<test::RecordingEvents>();
  // How often one road's dictation began while the other's was still processing: the two
  // roads may overlap, and only then do the brackets have something to prove.
  std::atomic<int> processing[2] = {0, 0};
  std::atomic<int> overlaps{0};
  for (int road : {0, 1}) {
    (road == 0 ? hotkey_events : window_events)->on_emit = [&, road](const std::string& e) {
      if (e == "dictation-processing true") {
        ++processing[road];
        if (processing[1 - road].load() > 0) ++overlaps;
      } else if (e == "dictation-processing false") {
        --processing[road];
      }
    };
  }

  Watchdog watchdog(kStallLimit);
  auto& listener_worker = watchdog.add("hotkey listener");
  auto& presser_worker = watchdog.add("key presses");
  auto& window_worker = watchdog.add("window microphone");
  auto& settings_worker = watchdog.add("setting writers");
  auto& account_worker = watchdog.add("sign-in");
  auto& capture_worker = watchdog.add("capture");
  auto& hotkey_dictations = watchdog.add("hotkey dictations");
  auto& window_dictations = watchdog.add("window dictations");
  if (desktop) capture_worker.finish();  // the sound server's own thread delivers

  std::atomic<bool> stop{false};
  auto rng_for = [seed](std::uint32_t worker) { return std::mt19937(seed + worker); };
  auto pause = [](std::mt19937& rng, int max_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, max_ms)(rng)));
  };

  // The hotkey's events: the service's own queue fed by the X server, or a queue of ours.
  std::mutex queue_mutex;
  std::deque<HotkeyEvent> queue;
  auto key = [&](HotkeyState kind) {
    if (x_keys) {
      // The key the user has chosen by now.
      if (kind == HotkeyState::pressed)
        x_keys->press(state->hotkey_config.lock()->key == "F9" ? "F9" : "space");
      else
        x_keys->release();
      return;
    }
    std::lock_guard lock(queue_mutex);
    queue.push_back({kHotkeyId, kind, std::chrono::steady_clock::now()});
  };
  auto next_event = [&](std::chrono::milliseconds limit) -> std::optional<HotkeyEvent> {
    if (x_keys) return hotkey_service::wait_for_event(limit);
    {
      std::lock_guard lock(queue_mutex);
      if (!queue.empty()) {
        auto event = queue.front();
        queue.pop_front();
        return event;
      }
    }
    std::this_thread::sleep_for(limit);
    return std::nullopt;
  };

  hotkey::ListenerHooks hooks = app::listener_hooks(*state);
  hooks.wait_event = [&](std::chrono::milliseconds limit) -> std::optional<HotkeyEvent> {
    listener_worker.step("waiting for a key event");
    auto event = next_event(limit);
    if (event) listener_worker.step("handling a key event");
    return event;
  };
  const auto process = hooks.process_recording;
  hooks.process_recording = [&](const EventSinkPtr& app, std::vector<float> samples, bool remove_fillers) {
    listener_worker.step("processing a dictation");
    process(app, std::move(samples), remove_fillers);
    hotkey_dictations.step("dictation done");
  };

  std::vector<std::thread> threads;
  std::thread listener([&] {
    hotkey::run_hotkey_listener(hotkey_events, app::listener_groups(*state), hooks);
    listener_worker.finish();
  });

  threads.emplace_back([&, rng = rng_for(1)]() mutable {
    while (!stop.load()) {
      presser_worker.step("press");
      key(HotkeyState::pressed);
      pause(rng, 200);
      presser_worker.step("release");
      key(HotkeyState::released);
      pause(rng, 300);
    }
    presser_worker.finish();
  });

  // The window's button: each call's events are checked on their own, as this thread is the
  // only one that emits to the window's sink.
  threads.emplace_back([&, rng = rng_for(2)]() mutable {
    while (!stop.load()) {
      window_worker.step("toggle_dictation");
      const auto before = window_events->emitted().size();
      const auto answer = command(state, window_events, "toggle_dictation");
      const auto all = window_events->emitted();
      const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      if (answer == "ok true") {
        EXPECT_TRUE(events.empty()) << "a start emitted " << ::testing::PrintToString(events);
      } else if (answer == "ok false") {
        if (events != std::vector<std::string>{kNoSpeechEvent}) {
          const auto brackets = read_brackets(events);
          EXPECT_FALSE(brackets.problem) << *brackets.problem << " in " << ::testing::PrintToString(events);
          EXPECT_EQ(brackets.dictations, 1u) << ::testing::PrintToString(events);
        }
        window_dictations.step("dictation done");
      } else {
        ADD_FAILURE() << "toggle_dictation answered " << answer;
      }
      pause(rng, 250);
    }
    window_worker.finish();
  });

  // One writer for the settings (so that the memory and the file must agree at the end), the
  // own-key engine replaced now and then, on the desktop the hotkey moved between two keys
  // (a press may meet the change), and the window's readers.
  threads.emplace_back([&, rng = rng_for(3)]() mutable {
    const std::vector<std::string> languages = {"en", "de", "fr", "ja"};
    const std::vector<std::string> hotkeys = {R"({"key":"F9","ctrl":true,"shift":true,"alt":false})",
                                              R"({"key":"Space","ctrl":true,"shift":true,"alt":false})"};
    const std::vector<std::string> readers = {"get_settings",      "get_dictation_status", "get_api_key_status",
                                              "get_hotkey_config", "get_word_count",       "get_audio_devices"};
    std::uniform_int_distribution<int> pick(0, 11);
    std::size_t hotkey_changes = 0;
    for (int round = 0; !stop.load(); ++round) {
      const int op = pick(rng);
      if (op < 3) {
        settings_worker.step("set_language");
        const auto& language = languages[static_cast<std::size_t>(round) % languages.size()];
        EXPECT_EQ(command(state, other_events, "set_language", {{"language", language}}), "ok null");
      } else if (op < 5) {
        settings_worker.step("set_hold_mode");
        EXPECT_EQ(command(state, other_events, "set_hold_mode", {{"enabled", round % 2 == 0}}), "ok null");
      } else if (op < 7) {
        settings_worker.step("set_auto_punctuation");
        EXPECT_EQ(command(state, other_events, "set_auto_punctuation", {{"enabled", round % 3 != 0}}), "ok null");
      } else if (op < 8) {
        settings_worker.step("set_api_key");
        auto set = whisper::set_api_key(state->engine, "gsk-stress-" + std::to_string(round), services.speech.url());
        EXPECT_TRUE(set) << set.error();
      } else if (op < 9 && desktop && round % 4 == 0) {
        settings_worker.step("set_hotkey");
        // Alternating: the key already in use cannot be registered a second time.
        const auto& config = hotkeys[hotkey_changes++ % hotkeys.size()];
        const auto answer = command(state, other_events, "set_hotkey", {{"config", *json::parse(config)}});
        EXPECT_TRUE(answer.starts_with("ok \"Ctrl+Shift+")) << answer;
      } else {
        const auto& name = readers[static_cast<std::size_t>(round) % readers.size()];
        settings_worker.step("a reading command");
        const auto answer = command(state, other_events, name);
        auto read = json::parse(answer.substr(std::min<std::size_t>(3, answer.size())));
        EXPECT_TRUE(answer.starts_with("ok ") && read) << name << ": " << answer;
        if (read && name == "get_settings") {
          EXPECT_NE(std::find(languages.begin(), languages.end(), read->value("language", "")), languages.end())
              << answer;
        }
      }
      pause(rng, 15);
    }
    settings_worker.finish();
  });

  // Sign-in readers, and the sign-in and sign-out that change what they read.
  threads.emplace_back([&, rng = rng_for(4)]() mutable {
    std::uniform_int_distribution<int> pick(0, 9);
    for (int round = 0; !stop.load(); ++round) {
      const int op = pick(rng);
      if (op < 4) {
        account_worker.step("get_auth_status");
        expect_consistent_status(command(state, other_events, "get_auth_status"));
      } else if (op < 7) {
        account_worker.step("refresh_auth_status");
        expect_consistent_status(command(state, other_events, "refresh_auth_status"));
      } else if (op < 9) {
        account_worker.step("verify_token");
        const std::string code = "code-" + std::to_string(round);
        const auto answer = command(state, other_events, "verify_token", {{"token", code}});
        expect_consistent_status(answer);
        // The new sign-in, unless the profile request right after it was refused.
        EXPECT_TRUE(answer.find("\"auth_token\":\"tok-" + code + "\"") != std::string::npos ||
                    answer.find("\"logged_in\":false") != std::string::npos)
            << answer;
      } else {
        account_worker.step("logout");
        EXPECT_EQ(command(state, other_events, "logout"), "ok null");
      }
      pause(rng, 15);
    }
    account_worker.finish();
  });

  // The capture thread of the fake host: 20 ms of sound every 10 ms.
  std::thread capture;
  if (fake_host) {
    capture = std::thread([&] {
      const std::vector<float> block(320, 0.1f);
      while (!stop.load()) {
        capture_worker.step("delivering a block");
        fake_host->feed(block);
        std::this_thread::sleep_for(10ms);
      }
      capture_worker.finish();
    });
  }

  watchdog.start();
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < run_length() || hotkey_dictations.steps() < kMinDictations ||
         window_dictations.steps() < kMinDictations)
    std::this_thread::sleep_for(50ms);
  // The end comes as the tray's Quit brings it, while every thread is still at work: quitting
  // set, then capture ended for good under the `recording` lock. The window's button is
  // pressed a few more times on a recorder without sound.
  hotkey_dictations.finish();
  window_dictations.finish();
  state->quitting = true;
  state->recording.lock()->recorder.release();
  for (const auto after_quit = window_worker.steps() + 3; window_worker.steps() < after_quit;)
    std::this_thread::sleep_for(10ms);
  stop = true;
  for (auto& t : threads) t.join();
  listener.join();
  if (capture.joinable()) capture.join();
  watchdog.stop();
  set_trace_sink({});

  std::printf("dictations: %llu by the hotkey, %llu from the window, %d begun while the other road's ran; %zu events\n",
              static_cast<unsigned long long>(hotkey_dictations.steps()),
              static_cast<unsigned long long>(window_dictations.steps()), overlaps.load(),
              hotkey_events->emitted().size() + window_events->emitted().size());

  // Every dictation of each road is one closed bracket; the listener's are counted exactly.
  const auto hotkey_record = hotkey_events->emitted();
  const auto window_record = window_events->emitted();
  const auto hotkey_brackets = read_brackets(hotkey_record);
  EXPECT_FALSE(hotkey_brackets.problem) << *hotkey_brackets.problem;
  EXPECT_EQ(hotkey_brackets.dictations, hotkey_dictations.steps());
  const auto window_brackets = read_brackets(window_record);
  EXPECT_FALSE(window_brackets.problem) << *window_brackets.problem;

  // Against services that always answer, no dictation fails; only a stop right after a start
  // may come too early for any sound.
  for (const auto* record : {&hotkey_record, &window_record}) {
    for (const auto& e : *record) {
      if (event_name(e) == "dictation-error") {
        EXPECT_EQ(e, kNoSpeechEvent);
      }
    }
  }
  EXPECT_EQ(failure_lines, std::vector<std::string>{});
  EXPECT_EQ(other_events->emitted(), std::vector<std::string>{});

  // What the window was told is what was typed, and the statistic lost no update. A dictation
  // still under way when "Quit" came (one per road at most) may tell its text, but neither
  // types nor counts it any more.
  std::vector<std::string> texts;
  std::vector<std::uint32_t> counts;
  collect_results(hotkey_record, texts, counts);
  collect_results(window_record, texts, counts);
  auto typed_texts = typed.typed();
  std::sort(texts.begin(), texts.end());
  std::sort(typed_texts.begin(), typed_texts.end());
  EXPECT_TRUE(std::includes(texts.begin(), texts.end(), typed_texts.begin(), typed_texts.end()))
      << "a text was typed that the window was not told";
  EXPECT_LE(texts.size(), typed_texts.size() + 2) << "more than the dictations under way at the end went untyped";
  auto words_of = [](const std::vector<std::string>& list) {
    std::uint32_t n = 0;
    for (const auto& t : list) n += static_cast<std::uint32_t>(dictation::count_words(t));
    return n;
  };
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(std::adjacent_find(counts.begin(), counts.end()), counts.end()) << "two updates reported one count";
  const std::uint32_t counted = state->word_counter.lock()->count;
  EXPECT_GE(counted, words_of(typed_texts));
  EXPECT_LE(counted, words_of(texts));
  if (!counts.empty()) {
    EXPECT_EQ(counts.back(), counted);
  }

  // The one settings writer and the sign-in writers leave memory and the store in agreement.
  const settings::Settings in_memory = *state->settings.lock();
  EXPECT_EQ(settings::config_get("language").value_or(json::Json("en")), json::Json(in_memory.language));
  EXPECT_EQ(settings::config_get("hold_mode").value_or(json::Json(false)), json::Json(in_memory.hold_mode));
  EXPECT_EQ(settings::config_get("auto_punctuation").value_or(json::Json(true)),
            json::Json(in_memory.auto_punctuation));
  EXPECT_EQ(hotkey::load_hotkey_config(), *state->hotkey_config.lock());
  const auto token = state->auth.lock()->auth_token;
  const auto stored_token = settings::config_get("auth_token");
  EXPECT_EQ(stored_token ? std::optional<std::string>(stored_token->get<std::string>()) : std::nullopt, token);

  clear_keyring();
  while (hotkey_service::try_receive_event()) {
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, ConcurrencyStress,
                         ::testing::Values(World{"Fakes", false}, World{"DesktopComponents", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::test
