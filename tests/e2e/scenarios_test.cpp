// A user's way through the real program, from the first start to quitting: the program runs
// unmodified against its built-in HTTPS addresses, which a private network namespace sends to
// fake services of our own; the words arrive in a text window of our own that holds the focus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/driven_program.hpp"
#include "e2e/private_network.hpp"
#include "e2e/program.hpp"
#include "e2e/tls_services.hpp"
#include "e2e/tray_menu.hpp"
#include "e2e/x_display.hpp"
#include "support/text_window_client.hpp"

extern char** environ;

namespace vq::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kSpeechHost = "api.groq.com";
constexpr const char* kApiKey = "gsk_e2eSecretKey0123456789";
constexpr const char* kToken = "vq_e2eSecretToken0123456789";
constexpr const char* kEmail = "newcomer@example.com";
constexpr const char* kCode = "493817";
// What the speech model hears, what is left without the fillers, and what the chat model makes of it.
constexpr const char* kSpoken = "Um, the meeting is, uh, moved to Friday.";
constexpr const char* kTranscript = "um the meeting is uh moved to friday";
constexpr const char* kCleaned = "The meeting is moved to friday";
constexpr const char* kImproved = "The meeting is moved to Friday.";
constexpr int kImprovedWords = 6;
// The hotkey road ends with the dictation's own error after the page has dropped the sign-in.
constexpr const char* kSessionExpired = "Session expired. Please log in again.";

// The host of the built-in backend address, when it is an HTTPS address on the default port.
std::string backend_host() {
  std::string url = VQ_BUILTIN_BACKEND_URL;
  const std::string scheme = "https://";
  if (!url.starts_with(scheme)) return "";
  std::string host = url.substr(scheme.size());
  host = host.substr(0, host.find('/'));
  return host.find(':') == std::string::npos ? host : "";
}

class PrivateNetworkEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::pair<std::string, std::string>> hosts{{kSpeechHost, "127.0.0.1"}};
    if (auto host = backend_host(); !host.empty()) hosts.emplace_back(host, "127.0.0.2");
    PrivateNetwork::enter(hosts);
  }
};
[[maybe_unused]] testing::Environment* const kNetwork =
    testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

std::vector<std::string> own_environment() {
  std::vector<std::string> env;
  for (char** var = environ; *var; ++var) env.emplace_back(*var);
  return env;
}

int helper(const std::vector<std::string>& argv) { return run_command(argv, own_environment()); }

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The recording as it must reach a service: a 16 kHz mono 16-bit WAV file with some sound in it.
void expect_recording(const FormPart& file) {
  EXPECT_EQ(file.filename, "audio.wav");
  EXPECT_EQ(file.content_type, "audio/wav");
  const std::string& wav = file.content;
  ASSERT_GT(wav.size(), 44u + 2 * 1600) << "less than a tenth of a second was sent";
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(le(wav, 22, 2), 1u) << "channels";
  EXPECT_EQ(le(wav, 24, 4), 16000u) << "sample rate";
  EXPECT_EQ(le(wav, 34, 2), 16u) << "bits per sample";
  EXPECT_EQ(le(wav, 40, 4), wav.size() - 44) << "data size";
  bool sound = false;
  for (std::size_t at = 44; at + 1 < wav.size() && !sound; at += 2)
    sound = std::abs(static_cast<std::int16_t>(le(wav, at, 2))) > 1000;
  EXPECT_TRUE(sound) << "the spoken sentence is not in the recording";
}

// The id of the "Quit" entry in the tray menu of the program with this process id.
Result<std::pair<TrayItem, int>> tray_quit(SessionBus& bus, pid_t pid) {
  std::optional<TrayItem> tray;
  if (!eventually([&] { return (tray = bus.find_tray_item(pid)).has_value(); }))
    return fail("no tray item of the program on the bus");
  auto entries = bus.menu(*tray);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries)
    if (e.label == "Quit") return std::pair{*tray, e.id};
  return fail("no \"Quit\" in the tray menu");
}

// The goal is an end within 1 s of "Quit"; this only catches a program that waits for the
// dictation (3 s and more), with room for a slow machine. The figure itself is printed.
constexpr auto kQuitWatchdog = 2500ms;

// Chooses "Quit" and waits for the program's end as `ended` tells it; answers the time from
// the click to the end (nothing when it did not end within a generous limit) and reports it.
std::optional<std::chrono::milliseconds> quit_and_time(SessionBus& bus, const std::pair<TrayItem, int>& quit,
                                                       const std::function<bool()>& ended, const char* road) {
  auto clicked = std::chrono::steady_clock::now();
  if (!bus.click(quit.first, quit.second)) return std::nullopt;
  if (!eventually(ended, 20s)) return std::nullopt;
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
  // The figure for the record, not a limit: the watch polls every 50 ms.
  std::cout << "Quit -> process ended (" << road << " road): " << took.count() << " ms\n";
  testing::Test::RecordProperty(std::string("quit_to_exit_ms_") + road, static_cast<int>(took.count()));
  return took;
}

// Neither secret is written anywhere a user or a bug report could pass it on.
void expect_no_secrets(const std::vector<fs::path>& files) {
  for (const auto& file : files) {
    std::string text = read_file(file);
    for (const char* secret : {kApiKey, kToken})
      EXPECT_EQ(text.find(secret), std::string::npos) << file.filename() << " holds a secret";
  }
}

// Only the program's parent sees its exit code: a wrapper between the driver and the program
// writes it down. The program is killed on the way out should the test end before it did.
class ExitCodeWrapper {
 public:
  ExitCodeWrapper() {
    std::string pattern = (fs::temp_directory_path() / "vq-e2e-exit.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::ofstream(script()) << "#!/bin/sh\n\"" << VQ_AUTOMATION_PROGRAM << "\" \"$@\"\necho $? > \""
                            << exit_code().string() << ".new\" && mv \"" << exit_code().string() << ".new\" \""
                            << exit_code().string() << "\"\n";
    fs::permissions(script(), fs::perms::owner_all);
  }
  ~ExitCodeWrapper() {
    if (program > 0 && ::kill(program, 0) == 0) ::kill(program, SIGKILL);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  ExitCodeWrapper(const ExitCodeWrapper&) = delete;
  ExitCodeWrapper& operator=(const ExitCodeWrapper&) = delete;

  bool ok() const { return !folder_.empty(); }
  fs::path script() const { return folder_ / "velquorai-wrapped"; }
  // Written once the program has ended: its exit code and a line break.
  fs::path exit_code() const { return folder_ / "exit-code"; }

  pid_t program = -1;

 private:
  fs::path folder_;
};

class Scenario : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    speech_ = fs::temp_directory_path() / ("vq-e2e-speech-" + std::to_string(::getpid()) + ".wav");
    if (helper({"espeak-ng", "-w", speech_.string(), kSpoken}) != 0) speech_.clear();
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    if (!speech_.empty()) fs::remove(speech_, ignored);
  }

  void SetUp() override {
    if (const auto& missing = PrivateNetwork::missing(); !missing.empty()) GTEST_SKIP() << missing;
    if (auto missing = DrivenProgram::missing_component(); !missing.empty()) GTEST_SKIP() << missing;
    if (speech_.empty()) GTEST_SKIP() << "espeak-ng could not make the spoken sentence";
    speech_service_ = std::make_unique<TlsSpeechService>(PrivateNetwork::host(kSpeechHost), transcript_, kImproved);
    ASSERT_TRUE(speech_service_->ok()) << speech_service_->error();
    if (auto host = backend_host(); !host.empty()) {
      backend_ = std::make_unique<TlsBackend>(PrivateNetwork::host(host), kEmail, kCode, kToken, kTranscript,
                                              kImproved);
      ASSERT_TRUE(backend_->ok()) << backend_->error();
    }
  }

  void TearDown() override {
    if (window_ && held_) helper({"xdotool", "keyup", held_});
    if (page_) {
      (void)page_->end_session();
      expect_no_secrets({page_->log_file(), page_->output_file(), page_->config_file()});
      if (HasFailure()) std::cerr << page_->log_tail();
      page_->stop();
    }
    window_.reset();
  }

  // --- The page through WebDriver ---

  void start_page() {
    page_ = std::make_unique<DrivenProgram>();
    auto started = page_->start(VQ_AUTOMATION_PROGRAM);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_until("return !!document.querySelector('.setup-card, .mic-section')"))
        << "the page never left the loading screen";
  }

  // start_page() through `wrapper`; its `program` is then the program's process id.
  void start_wrapped_page(ExitCodeWrapper& wrapper) {
    ASSERT_TRUE(wrapper.ok()) << "no folder for the exit-code wrapper";
    page_ = std::make_unique<DrivenProgram>();
    auto started = page_->start(wrapper.script().string());
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_until("return !!document.querySelector('.setup-card, .mic-section')"))
        << "the page never left the loading screen";
    ASSERT_TRUE(eventually([&] {
      auto children = children_of(page_->program_pid());
      if (!children.empty()) wrapper.program = children.front();
      return !children.empty();
    })) << "the wrapper started no program";
  }

  json js(const std::string& script, const json& args = json::array()) {
    auto value = page_->driver().execute(script, args);
    EXPECT_TRUE(value) << script << ": " << value.error();
    return value ? *value : json();
  }

  bool wait_until(const std::string& script, std::chrono::milliseconds limit = 15s) {
    return eventually(
        [&] {
          auto value = page_->driver().execute(script);
          return value && *value == true;
        },
        limit);
  }

  json text_of(const std::string& css) {
    return js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {css});
  }

  bool shows(const std::string& css, const std::string& text, std::chrono::milliseconds limit = 15s) {
    return wait_until("return document.querySelector(" + json(css).dump() + ")?.textContent === " + json(text).dump(),
                      limit);
  }

  void click(const std::string& css) {
    auto id = page_->driver().find(css);
    ASSERT_TRUE(id) << css << ": " << id.error();
    auto clicked = page_->driver().click(*id);
    ASSERT_TRUE(clicked) << css << ": " << clicked.error();
  }

  void type(const std::string& css, const std::string& text) {
    auto id = page_->driver().find(css);
    ASSERT_TRUE(id) << css << ": " << id.error();
    auto typed = page_->driver().send_keys(*id, text);
    ASSERT_TRUE(typed) << css << ": " << typed.error();
  }

  // Types the text unless the field holds it already, as it does on a second sign-in.
  void fill(const std::string& css, const std::string& text) {
    if (js("return document.querySelector(arguments[0])?.value", {css}) != text) {
      ASSERT_NO_FATAL_FAILURE(type(css, text));
    }
  }

  json invoke(const std::string& command) {
    auto value = page_->driver().execute_async(R"JS(
      const [cmd, done] = arguments;
      window.__VELQUOR__.invoke(cmd, {}).then((answer) => done(answer), (error) => done({ error: String(error) }));)JS",
                                               {command});
    EXPECT_TRUE(value) << command << ": " << value.error();
    return value ? *value : json();
  }

  int word_count() {
    json count = invoke("get_word_count");
    return count.is_object() ? count.value("count", -1) : -1;
  }

  json config() { return json::parse(read_file(page_->config_file()), nullptr, false); }

  void sign_in_with_own_key() {
    ASSERT_TRUE(shows(".setup-title", "Sign in to VelquorAI")) << text_of("#root");
    ASSERT_EQ(text_of(".byok-link"), "Use your own Groq API key instead");
    ASSERT_NO_FATAL_FAILURE(click(".byok-link"));
    ASSERT_TRUE(shows(".setup-title", "Connect your Groq API key")) << text_of("#root");
    ASSERT_NO_FATAL_FAILURE(type("input.api-key-input[type=password]", kApiKey));
    ASSERT_NO_FATAL_FAILURE(click("button.save-key-btn"));
    ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  }

  void sign_in_by_email() {
    ASSERT_TRUE(shows(".setup-title", "Sign in to VelquorAI")) << text_of("#root");
    ASSERT_NO_FATAL_FAILURE(fill("input.email-input", kEmail));
    ASSERT_NO_FATAL_FAILURE(click("button.save-key-btn"));
    ASSERT_TRUE(shows(".magic-link-title", "Check your email")) << text_of("#root");
    ASSERT_NO_FATAL_FAILURE(fill("input[placeholder='Paste verification code']", kCode));
    ASSERT_NO_FATAL_FAILURE(click("button.save-key-btn"));
    ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  }

  void open_settings() {
    ASSERT_NO_FATAL_FAILURE(click(".settings-toggle"));
    ASSERT_TRUE(wait_until("return !!document.querySelector('.settings-panel')")) << text_of("#root");
  }

  void close_settings() {
    ASSERT_NO_FATAL_FAILURE(click(".settings-toggle"));
    ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  }

  // --- The text window and the keyboard ---

  void open_text_window() {
    window_ = std::make_unique<test::TextWindow>(VQ_TEXT_WINDOW_PROGRAM);
    ASSERT_TRUE(window_->ok()) << window_->error();
  }

  // The user clicks into the text window again after working in the program's window.
  void focus_text_window() {
    ASSERT_EQ(helper({"timeout", "10", "xdotool", "search", "--name", "^Typing target$", "windowfocus", "--sync"}), 0)
        << "the text window did not get the keyboard focus";
  }

  // Speaks the sentence into the virtual microphone, to its end.
  void speak() { ASSERT_EQ(helper({"paplay", "-d", "virtmic", speech_.string()}), 0); }

  // One dictation with a toggle hotkey: press, speak, press again.
  void dictate_with(const std::string& keys) {
    ASSERT_NO_FATAL_FAILURE(focus_text_window());
    ASSERT_TRUE(window_->clear());
    ASSERT_EQ(helper({"xdotool", "key", keys}), 0);
    ASSERT_TRUE(shows(".status-indicator", "Listening", 5s)) << "the hotkey did not start a dictation";
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_EQ(helper({"xdotool", "key", keys}), 0);
  }

  // One dictation with the toggle hotkey in a program started without the page, whose log
  // tells when the recording runs.
  void dictate_in(Program& program) {
    ASSERT_NO_FATAL_FAILURE(focus_text_window());
    ASSERT_TRUE(window_->clear());
    ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
    ASSERT_TRUE(program.wait_for_record([](const LogRecord& r) { return r.message.starts_with("Recording started"); }))
        << program.out();
    ASSERT_NO_FATAL_FAILURE(speak());
    ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
  }

  std::string typed(const std::string& expected) { return window_->wait_for(expected, 20s, 3s); }

  static inline fs::path speech_;
  // What the speech service hears in every recording.
  std::string transcript_ = kTranscript;
  std::unique_ptr<TlsSpeechService> speech_service_;
  std::unique_ptr<TlsBackend> backend_;
  std::unique_ptr<DrivenProgram> page_;
  std::unique_ptr<test::TextWindow> window_;
  const char* held_ = nullptr;
};

// First start without a key or a sign-in, the own key saved through the page, then a hotkey
// dictation whose cleaned and improved text is typed into the focused window.
TEST_F(Scenario, NewcomerSavesAnOwnKeyAndDictatesWithTheHotkey) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  EXPECT_EQ(text_of(".status-indicator"), "Ready");
  EXPECT_EQ(js("return document.querySelector('.transcription') === null"), true) << "nothing transcribed yet";
  const int words_before = word_count();
  EXPECT_EQ(words_before, 0);

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(dictate_with("ctrl+shift+space"));
  EXPECT_EQ(typed(kImproved), kImproved);
  EXPECT_TRUE(shows(".transcription-label", "Last transcription")) << text_of("#root");
  EXPECT_EQ(text_of(".transcription-text"), kImproved);
  EXPECT_TRUE(shows(".status-indicator", "Ready"));
  EXPECT_EQ(word_count(), words_before + kImprovedWords);

  // The speech service got the recording and then the text without its fillers, under the key.
  auto transcriptions = speech_service_->received("/openai/v1/audio/transcriptions");
  ASSERT_EQ(transcriptions.size(), 1u);
  const Received& upload = transcriptions[0];
  EXPECT_EQ(upload.authorization, std::string("Bearer ") + kApiKey);
  EXPECT_TRUE(upload.content_type.starts_with("multipart/form-data; boundary=")) << upload.content_type;
  ASSERT_TRUE(upload.parts.contains("file"));
  expect_recording(upload.parts.at("file"));
  const std::pair<const char*, const char*> fields[] = {
      {"model", "whisper-large-v3"}, {"language", "en"}, {"response_format", "json"}};
  for (const auto& [name, value] : fields) {
    ASSERT_TRUE(upload.parts.contains(name)) << name;
    EXPECT_EQ(upload.parts.at(name).content, value) << name;
    EXPECT_TRUE(upload.parts.at(name).filename.empty()) << name;
  }
  EXPECT_EQ(upload.parts.size(), 4u);

  auto chats = speech_service_->received("/openai/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].authorization, std::string("Bearer ") + kApiKey);
  EXPECT_TRUE(chats[0].content_type.starts_with("application/json")) << chats[0].content_type;
  json chat = json::parse(chats[0].body, nullptr, false);
  ASSERT_TRUE(chat.is_object()) << chats[0].body;
  EXPECT_EQ(chat.value("model", ""), "llama-3.3-70b-versatile");
  ASSERT_TRUE(chat["messages"].is_array() && chat["messages"].size() == 2) << chat;
  EXPECT_EQ(chat["messages"][0].value("role", ""), "system");
  EXPECT_EQ(chat["messages"][1], json({{"role", "user"}, {"content", kCleaned}}));
  if (backend_) {
    EXPECT_TRUE(backend_->all_received().empty()) << "the own key must not reach the vendor backend";
  }

  // The count outlives the program; the key stays in the keyring, not in the file.
  auto restarted = page_->restart(VQ_AUTOMATION_PROGRAM);
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  json file = config();
  ASSERT_TRUE(file.is_object()) << read_file(page_->config_file());
  EXPECT_EQ(file.value("word_count", -1), words_before + kImprovedWords) << file;
  EXPECT_FALSE(file.contains("api_key")) << file;
  EXPECT_EQ(word_count(), words_before + kImprovedWords);
  auto stored = page_->keyring_lookup("api_key");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, kApiKey);
}

// E-mail sign-in with a code, a dictation through the vendor backend, the backend refusing the
// token in the middle of the next one, and a sign-out.
TEST_F(Scenario, EmailSignInDictatesThroughTheBackendUntilTheSessionExpires) {
  if (!backend_) GTEST_SKIP() << "the built-in backend address is not an HTTPS address on the default port";
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_by_email());
  ASSERT_NO_FATAL_FAILURE(open_settings());
  EXPECT_TRUE(shows(".account-row .setting-hint", kEmail)) << text_of(".settings-panel");
  ASSERT_NO_FATAL_FAILURE(close_settings());

  auto login = backend_->received("/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_TRUE(login[0].content_type.starts_with("application/json")) << login[0].content_type;
  EXPECT_EQ(json::parse(login[0].body, nullptr, false), json({{"email", kEmail}}));
  EXPECT_TRUE(login[0].authorization.empty());
  auto verify = backend_->received("/api/auth/verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].query, (std::map<std::string, std::string>{{"token", kCode}}));
  auto profile = backend_->received("/api/auth/me");
  ASSERT_FALSE(profile.empty());
  for (const auto& me : profile) EXPECT_EQ(me.authorization, std::string("Bearer ") + kToken);
  EXPECT_FALSE(config().contains("auth_token")) << config();

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(dictate_with("ctrl+shift+space"));
  EXPECT_EQ(typed(kImproved), kImproved);
  EXPECT_TRUE(shows(".transcription-text", kImproved)) << text_of("#root");

  auto uploads = backend_->received("/api/transcribe");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].authorization, std::string("Bearer ") + kToken);
  ASSERT_TRUE(uploads[0].parts.contains("file"));
  expect_recording(uploads[0].parts.at("file"));
  ASSERT_TRUE(uploads[0].parts.contains("language"));
  EXPECT_EQ(uploads[0].parts.at("language").content, "en");
  EXPECT_EQ(uploads[0].parts.size(), 2u);
  auto improves = backend_->received("/api/improve");
  ASSERT_EQ(improves.size(), 1u);
  EXPECT_EQ(improves[0].authorization, std::string("Bearer ") + kToken);
  EXPECT_TRUE(improves[0].content_type.starts_with("application/json")) << improves[0].content_type;
  EXPECT_EQ(json::parse(improves[0].body, nullptr, false), json({{"text", kCleaned}}));
  EXPECT_TRUE(speech_service_->all_received().empty()) << "a signed-in dictation must not use the speech service";

  // The backend no longer accepts the token: back to the sign-in screen, nothing typed.
  backend_->transcribe_status = 401;
  std::this_thread::sleep_for(500ms);  // a toggle press right after the last one is dropped on purpose
  ASSERT_NO_FATAL_FAILURE(dictate_with("ctrl+shift+space"));
  EXPECT_TRUE(shows(".setup-title", "Sign in to VelquorAI")) << text_of("#root");
  EXPECT_TRUE(shows(".status-card.error", kSessionExpired)) << text_of("#root");
  EXPECT_EQ(typed(""), "");
  EXPECT_EQ(backend_->received("/api/transcribe").size(), 2u);
  EXPECT_EQ(backend_->received("/api/improve").size(), 1u) << "a refused transcription was sent for improvement";
  EXPECT_TRUE(page_->keyring_lookup("auth_token")) << "a refused dictation keeps the token stored";

  // Signed in again, the user signs out from the settings panel: the token is gone for good.
  backend_->transcribe_status = 200;
  ASSERT_NO_FATAL_FAILURE(sign_in_by_email());
  ASSERT_TRUE(page_->keyring_lookup("auth_token"));
  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_NO_FATAL_FAILURE(click("button.logout-btn"));
  EXPECT_TRUE(shows(".setup-title", "Sign in to VelquorAI")) << text_of("#root");
  EXPECT_TRUE(eventually([&] { return !page_->keyring_lookup("auth_token"); })) << "the token is still stored";
  EXPECT_FALSE(config().contains("auth_token")) << config();
}

// Quitting from the tray menu in the middle of a dictation: the program ends cleanly, types
// nothing afterwards and leaves config.json as it was.
TEST_F(Scenario, QuitFromTheTrayDuringADictationTypesNothing) {
  Sandbox sandbox;
  ASSERT_FALSE(sandbox.bus_address().empty()) << "the private D-Bus session did not start";
  ASSERT_TRUE(sandbox.start_keyring()) << "no keyring on the sandbox's bus";
  ASSERT_TRUE(sandbox.store_secret("api_key", kApiKey));
  const json stored = {{"language", "en"}, {"hold_mode", false}, {"auto_punctuation", true},
                       {"key", "Space"},   {"ctrl", true},       {"shift", true},
                       {"alt", false}};
  sandbox.write_config(stored.dump(2));
  SessionBus bus(sandbox.bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();

  auto program = std::make_unique<Program>(sandbox);
  // Whatever happened, the program has ended before its files are searched for secrets.
  struct Finish {
    Sandbox& sandbox;
    Program& program;
    ~Finish() {
      program.stop();
      expect_no_secrets(
          {sandbox.log_file(), sandbox.root() / "program.out", sandbox.root() / "program.err", sandbox.config_json()});
      if (testing::Test::HasFailure()) {
        sandbox.keep();
        std::cerr << "program folder kept: " << sandbox.root() << "\n" << program.out() << program.err();
      }
    }
  } finish{sandbox, *program};
  ASSERT_TRUE(program->wait_until_set_up()) << program->out();
  std::optional<TrayItem> tray;
  ASSERT_TRUE(eventually([&] { return (tray = bus.find_tray_item(program->pid())).has_value(); }));
  auto entries = bus.menu(*tray);
  ASSERT_TRUE(entries) << entries.error();
  int quit = -1;
  for (const auto& e : *entries)
    if (e.label == "Quit") quit = e.id;
  ASSERT_NE(quit, -1);

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(focus_text_window());
  ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);
  ASSERT_TRUE(program->wait_for_record([](const LogRecord& r) { return r.message.starts_with("Recording started"); }))
      << program->out();
  ASSERT_NO_FATAL_FAILURE(speak());
  ASSERT_TRUE(bus.click(*tray, quit));
  auto ending = program->wait_for_end(20s);
  ASSERT_TRUE(ending) << "the program did not end after \"Quit\"";
  EXPECT_TRUE(ending->clean()) << ending->describe();

  EXPECT_EQ(typed(""), "");
  EXPECT_TRUE(speech_service_->all_received().empty()) << "the cut-off recording was sent";
  EXPECT_EQ(json::parse(read_file(sandbox.config_json()), nullptr, false), stored);
}

// An own key that an older version left in config.json in the clear: at start it moves into
// the keyring (when the keyring holds a key already, only the plain copy goes); without a
// keyring it stays in the file and is used. A hotkey dictation runs on the keyring's key.
TEST_F(Scenario, PlainKeyInTheFileMovesIntoTheKeyringAtStart) {
  constexpr const char* kStaleKey = "gsk_e2eStaleKeyOfAnOlderVersion";
  struct Case {
    const char* name;
    bool keyring;
    const char* in_file;
    const char* in_keyring;  // before the start
    const char* record;      // what the log says about it
  };
  const Case cases[] = {
      {"keyring", true, kApiKey, nullptr, "Moved the plain api_key from config.json into the keyring"},
      {"keyring holding a key", true, kStaleKey, kApiKey,
       "Removed the plain api_key from config.json: the keyring holds its value"},
      {"no keyring", false, kApiKey, nullptr,
       "The plain api_key stays in config.json: no keyring service (Secret Service, e.g. gnome-keyring) is running"},
  };
  const json others = {{"language", "en"}, {"hold_mode", false}, {"key", "Space"},
                       {"ctrl", true},     {"shift", true},      {"alt", false}};
  ASSERT_NO_FATAL_FAILURE(open_text_window());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    ASSERT_FALSE(sandbox.bus_address().empty()) << "the private D-Bus session did not start";
    if (c.keyring) {
      ASSERT_TRUE(sandbox.start_keyring()) << "no keyring on the sandbox's bus";
    }
    if (c.in_keyring) {
      ASSERT_TRUE(sandbox.store_secret("api_key", c.in_keyring));
    }
    json stored = others;
    stored["api_key"] = c.in_file;
    sandbox.write_config(stored.dump(2));
    const auto keyring_key = [&] {
      return command_output({"secret-tool", "lookup", "key", "api_key"}, sandbox.environment(),
                            sandbox.root() / "lookup.out");
    };
    const std::size_t uploads_before = speech_service_->received("/openai/v1/audio/transcriptions").size();

    Program program(sandbox);
    ASSERT_TRUE(program.wait_until_set_up()) << program.out();
    if (c.keyring) {
      EXPECT_EQ(json::parse(read_file(sandbox.config_json()), nullptr, false), others);
      EXPECT_EQ(keyring_key(), std::optional<std::string>(kApiKey));
    } else {
      EXPECT_EQ(read_file(sandbox.config_json()), stored.dump(2)) << "the file is left as it was";
    }
    const auto records = program.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
      return r.message.starts_with(c.record);
    })) << program.out();

    // The program's window takes the focus when it appears; the user clicks back into the text.
    XDisplay x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(eventually([&] {
      for (const auto& w : x.app_windows(program.pid()))
        if (w.viewable) return true;
      return false;
    }));
    std::this_thread::sleep_for(300ms);
    ASSERT_NO_FATAL_FAILURE(dictate_in(program));
    EXPECT_EQ(typed(kImproved), kImproved);
    auto uploads = speech_service_->received("/openai/v1/audio/transcriptions");
    ASSERT_EQ(uploads.size(), uploads_before + 1);
    EXPECT_EQ(uploads.back().authorization, std::string("Bearer ") + kApiKey);

    program.stop();
    for (const auto& file : {sandbox.log_file(), sandbox.root() / "program.out", sandbox.root() / "program.err"})
      for (const char* secret : {kApiKey, kStaleKey})
        EXPECT_EQ(read_file(file).find(secret), std::string::npos) << file.filename() << " holds a secret";
    if (HasFailure()) {
      sandbox.keep();
      std::cerr << "program folder kept: " << sandbox.root() << "\n" << program.out() << program.err();
      return;
    }
  }
}

// "Quit" a tenth of a second after a hotkey stop, while the speech service takes its time to
// answer: the program ends at once with 0, without waiting for the answer; nothing is typed or
// counted and config.json stays as it was, byte for byte. An answer within the 3 s that the
// program once waited was typed after "Quit"; a later one kept it alive for those 3 s.
TEST_F(Scenario, QuitWhileTheHotkeyDictationWaitsForTheServiceEndsAtOnce) {
  for (int delay_ms : {1500, 5000}) {
    SCOPED_TRACE("the service answers after " + std::to_string(delay_ms) + " ms");
    Sandbox sandbox;
    ASSERT_FALSE(sandbox.bus_address().empty()) << "the private D-Bus session did not start";
    ASSERT_TRUE(sandbox.start_keyring()) << "no keyring on the sandbox's bus";
    ASSERT_TRUE(sandbox.store_secret("api_key", kApiKey));
    const std::string stored =
        json{{"language", "en"}, {"key", "Space"}, {"ctrl", true}, {"shift", true}, {"alt", false}}.dump(2);
    sandbox.write_config(stored);
    SessionBus bus(sandbox.bus_address());
    ASSERT_TRUE(bus.ok()) << bus.error();
    // The request the last round abandoned is still being answered by the slow service.
    auto all_answered = [&] {
      return speech_service_->transcriptions_answered ==
             static_cast<int>(speech_service_->received("/openai/v1/audio/transcriptions").size());
    };
    ASSERT_TRUE(eventually(all_answered, 20s));
    const int answered_before = speech_service_->transcriptions_answered;
    speech_service_->transcription_delay_ms = delay_ms;

    Program program(sandbox);
    ASSERT_TRUE(program.wait_until_set_up()) << program.out();
    auto quit = tray_quit(bus, program.pid());
    ASSERT_TRUE(quit) << quit.error();
    if (!window_) {
      ASSERT_NO_FATAL_FAILURE(open_text_window());
    }
    ASSERT_NO_FATAL_FAILURE(dictate_in(program));
    std::this_thread::sleep_for(100ms);

    auto took = quit_and_time(
        bus, *quit, [&] { return !program.running(); }, delay_ms == 5000 ? "hotkey" : "hotkey-1.5s");
    const int answered = speech_service_->transcriptions_answered - answered_before;
    ASSERT_TRUE(took) << "the program did not end after \"Quit\"\n" << program.out() << program.err();
    EXPECT_LT(*took, kQuitWatchdog) << "the program waited for the dictation";
    auto ending = program.wait_for_end(0ms);
    ASSERT_TRUE(ending);
    EXPECT_TRUE(ending->clean()) << ending->describe();
    EXPECT_EQ(answered, 0) << "the program waited for the service's answer";
    EXPECT_EQ(typed(""), "");
    EXPECT_EQ(read_file(sandbox.config_json()), stored);
    if (HasFailure()) std::cerr << program.out() << program.err();
  }
}

// The same on the window road: the microphone button's stop is a command that waits for the
// service on the command thread, and "Quit" does not wait for that command.
TEST_F(Scenario, QuitWhileTheWindowDictationWaitsForTheServiceEndsAtOnce) {
  ExitCodeWrapper wrapper;
  ASSERT_NO_FATAL_FAILURE(start_wrapped_page(wrapper));
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  SessionBus bus(page_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto quit = tray_quit(bus, wrapper.program);
  ASSERT_TRUE(quit) << quit.error();
  speech_service_->transcription_delay_ms = 5000;

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  ASSERT_TRUE(shows(".status-indicator", "Listening", 5s)) << text_of("#root");
  ASSERT_NO_FATAL_FAILURE(focus_text_window());
  ASSERT_NO_FATAL_FAILURE(speak());
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  std::this_thread::sleep_for(100ms);
  const std::string stored = read_file(page_->config_file());

  auto took = quit_and_time(
      bus, *quit, [&] { return fs::exists(wrapper.exit_code()); }, "window");
  const int answered = speech_service_->transcriptions_answered;
  ASSERT_TRUE(took) << "the program did not end after \"Quit\"";
  EXPECT_LT(*took, kQuitWatchdog) << "the program waited for the dictation";
  EXPECT_EQ(read_file(wrapper.exit_code()), "0\n");
  EXPECT_EQ(answered, 0) << "the program waited for the service's answer";
  EXPECT_EQ(typed(""), "");
  EXPECT_EQ(read_file(page_->config_file()), stored);
}

// Settings changed in the panel while the profile request that opening it sent still waits for
// a slow backend, then "Quit": the page showed the changes at once, and config.json holds them
// after the end, which comes at once all the same. They once waited behind that request and
// were dropped with it, so the next start had the old values.
TEST_F(Scenario, QuitKeepsSettingsChangedBehindASlowProfileRequest) {
  if (!backend_) GTEST_SKIP() << "the built-in backend address is not an HTTPS address on the default port";
  ExitCodeWrapper wrapper;
  ASSERT_NO_FATAL_FAILURE(start_wrapped_page(wrapper));
  ASSERT_NO_FATAL_FAILURE(sign_in_by_email());
  SessionBus bus(page_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  auto quit = tray_quit(bus, wrapper.program);
  ASSERT_TRUE(quit) << quit.error();

  backend_->profile_delay_ms = 5000;
  const std::size_t profiles = backend_->received("/api/auth/me").size();
  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_TRUE(eventually([&] { return backend_->received("/api/auth/me").size() > profiles; }))
      << "opening the settings sent no profile request";
  ASSERT_NO_FATAL_FAILURE(click("button.setting-toggle[title='Disable auto-punctuation']"));
  ASSERT_NO_FATAL_FAILURE(click("select.setting-select option[value='de']"));
  ASSERT_TRUE(
      wait_until("return document.querySelector('select.setting-select').value === 'de' && "
                 "!!document.querySelector(\"button.setting-toggle.off[title='Enable auto-punctuation']\")"))
      << text_of(".settings-panel");
  // Both wait behind the profile request.
  json before = config();
  ASSERT_FALSE(before.is_object() && (before.contains("language") || before.contains("auto_punctuation")))
      << "a change was stored before \"Quit\": " << before;

  auto took = quit_and_time(
      bus, *quit, [&] { return fs::exists(wrapper.exit_code()); }, "settings");
  ASSERT_TRUE(took) << "the program did not end after \"Quit\"";
  EXPECT_LT(*took, kQuitWatchdog) << "the program waited for the profile request";
  EXPECT_EQ(read_file(wrapper.exit_code()), "0\n");
  json file = config();
  ASSERT_TRUE(file.is_object()) << read_file(page_->config_file());
  EXPECT_EQ(file.value("language", ""), "de") << file;
  EXPECT_EQ(file.value("auto_punctuation", true), false) << file;
  EXPECT_TRUE(page_->keyring_lookup("auth_token")) << "the sign-in was lost";
}

// The microphone button in the program's window starts and stops a dictation.
TEST_F(Scenario, MicrophoneButtonStartsAndStopsADictation) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  ASSERT_NO_FATAL_FAILURE(open_text_window());
  EXPECT_EQ(js("return document.querySelector('button.mic-button').title"), "Start recording");
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  ASSERT_TRUE(shows(".status-indicator", "Listening", 5s)) << text_of("#root");
  EXPECT_EQ(js("return document.querySelector('button.mic-button').title"), "Stop recording");
  ASSERT_NO_FATAL_FAILURE(focus_text_window());
  ASSERT_NO_FATAL_FAILURE(speak());
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  EXPECT_TRUE(shows(".transcription-text", kImproved)) << text_of("#root");
  EXPECT_EQ(typed(kImproved), kImproved);
  EXPECT_TRUE(shows(".status-indicator", "Ready"));
  auto transcriptions = speech_service_->received("/openai/v1/audio/transcriptions");
  ASSERT_EQ(transcriptions.size(), 1u);
  ASSERT_TRUE(transcriptions[0].parts.contains("file"));
  expect_recording(transcriptions[0].parts.at("file"));
  EXPECT_EQ(speech_service_->received("/openai/v1/chat/completions").size(), 1u);
}

// What a window-button stop reports as an event arrives before the stop's answer; the answer
// must not wipe it from the card.
class NoiseScenario : public Scenario {
 protected:
  // The service hears only noise: a dictation ends with "No speech detected".
  NoiseScenario() { transcript_ = "Thank you."; }
};

TEST_F(NoiseScenario, MicrophoneButtonStopKeepsItsErrorOnTheCard) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  ASSERT_TRUE(shows(".status-indicator", "Listening", 5s)) << text_of("#root");
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(click("button.mic-button"));
  ASSERT_TRUE(shows(".status-indicator", "Ready")) << text_of("#root");
  ASSERT_TRUE(wait_until("return !!document.querySelector('button.mic-button:not([disabled])')"));
  // Settled: the stop's answer has been applied by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text_of(".status-card.error"), "No speech detected. Try speaking louder or closer to the mic.")
      << text_of("#root");
  EXPECT_EQ(speech_service_->received("/openai/v1/audio/transcriptions").size(), 1u);
}

// Hold-to-talk switched on in the settings panel: recording lasts while the keys are held.
TEST_F(Scenario, HoldToTalkFromTheSettingsPanel) {
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_NO_FATAL_FAILURE(click("button.setting-toggle[title='Enable hold-to-talk']"));
  ASSERT_TRUE(
      wait_until("return !!document.querySelector(\"button.setting-toggle.on[title='Disable hold-to-talk']\")"));
  ASSERT_NO_FATAL_FAILURE(close_settings());
  EXPECT_EQ(text_of(".hotkey-hint"), "hold\u00a0Ctrl+Shift+Space\u00a0to talk");
  EXPECT_TRUE(eventually([&] { return config().value("hold_mode", false); })) << config();

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(focus_text_window());
  ASSERT_EQ(helper({"xdotool", "keydown", "ctrl+shift+space"}), 0);
  held_ = "ctrl+shift+space";
  ASSERT_TRUE(shows(".status-indicator", "Listening", 5s)) << "holding the hotkey did not start a dictation";
  ASSERT_NO_FATAL_FAILURE(speak());
  // The key's auto-repeat while it is held must not end the recording.
  EXPECT_EQ(text_of(".status-indicator"), "Listening");
  ASSERT_EQ(helper({"xdotool", "keyup", "ctrl+shift+space"}), 0);
  held_ = nullptr;
  EXPECT_EQ(typed(kImproved), kImproved);
  EXPECT_TRUE(shows(".transcription-text", kImproved)) << text_of("#root");
  EXPECT_EQ(speech_service_->received("/openai/v1/audio/transcriptions").size(), 1u);
}

// A hotkey captured through the settings panel works at once; the old one is let go.
TEST_F(Scenario, ReassignedHotkeyWorksAtOnce) {
  const std::string control_alt = "\xEE\x80\x89\xEE\x80\x8A";  // U+E009 Control, U+E00A Alt
  ASSERT_NO_FATAL_FAILURE(start_page());
  ASSERT_NO_FATAL_FAILURE(sign_in_with_own_key());
  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_NO_FATAL_FAILURE(click(".change-hotkey-btn"));
  ASSERT_TRUE(shows(".change-hotkey-btn", "Press any key...")) << text_of(".settings-panel");
  ASSERT_NO_FATAL_FAILURE(type(".change-hotkey-btn", control_alt + "d"));
  ASSERT_TRUE(shows(".change-hotkey-btn", "Ctrl+Alt+D")) << text_of(".settings-panel");
  ASSERT_NO_FATAL_FAILURE(close_settings());
  EXPECT_EQ(text_of(".hotkey-hint"), "press\u00a0Ctrl+Alt+D\u00a0to toggle");
  EXPECT_TRUE(eventually([&] {
    json file = config();
    return file.value("key", "") == "D" && file.value("ctrl", false) && file.value("alt", false) &&
           !file.value("shift", true);
  })) << config();

  ASSERT_NO_FATAL_FAILURE(open_text_window());
  ASSERT_NO_FATAL_FAILURE(focus_text_window());
  ASSERT_EQ(helper({"xdotool", "key", "ctrl+shift+space"}), 0);  // the old combination, now nothing
  ASSERT_NO_FATAL_FAILURE(dictate_with("ctrl+alt+d"));
  EXPECT_EQ(typed(kImproved), kImproved);
  EXPECT_EQ(speech_service_->received("/openai/v1/audio/transcriptions").size(), 1u);
  std::string output = read_file(page_->output_file());
  std::size_t starts = 0;
  for (auto at = output.find("Toggle: starting"); at != std::string::npos; at = output.find("Toggle: starting", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << "the old hotkey still starts dictations";
}

// A hotkey that another program holds at start: set-up's failure, emitted before the page
// listens, still reaches the page's error card.
TEST_F(Scenario, HotkeyHeldElsewhereAtStartShowsTheFailureOnThePage) {
  // Without a settings file the stored hotkey is the default, so this one grab holds both.
  XDisplay other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.grab_key("space", kControl | kShift), 0) << "Ctrl+Shift+Space is already taken";
  ASSERT_NO_FATAL_FAILURE(start_page());
  const std::string marker = "Failed to set up hotkey: ";
  std::string reason;
  ASSERT_TRUE(eventually([&] {
    std::string output = read_file(page_->output_file());
    auto at = output.find(marker);
    if (at == std::string::npos) return false;
    at += marker.size();
    reason = output.substr(at, output.find('\n', at) - at);
    return true;
  })) << "set-up logged no hotkey failure";
  EXPECT_TRUE(shows(".status-card.error", "Hotkey failed to register: " + reason + ". Go to Settings to reassign."))
      << text_of("#root");
  other.ungrab_key("space", kControl | kShift);
}

}  // namespace
}  // namespace vq::test
