// The real program driven through WebKitWebDriver: the embedded page in the program's own
// window, its screens, the page bridge in both directions, the real hotkey, the keyring and
// config.json. Each test starts the program afresh in empty per-user folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e/driven_program.hpp"
#include "support/child_processes.hpp"
#include "support/fake_backend.hpp"

#if !defined(VQ_AUTOMATION_PROGRAM) || !defined(VQ_SHIPPED_PROGRAM)
#error "VQ_AUTOMATION_PROGRAM and VQ_SHIPPED_PROGRAM must name the two executables"
#endif

namespace vq::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 680;
const std::string kBackspace = "\xEE\x80\x83";  // U+E003, the WebDriver Backspace key

class DrivenPage : public testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = DrivenProgram::missing_component(); !missing.empty()) GTEST_SKIP() << missing;
    auto started = attached_ ? program_.start_attached(VQ_AUTOMATION_PROGRAM) : program_.start(VQ_AUTOMATION_PROGRAM);
    ASSERT_TRUE(started) << started.error();
    // The mount sequence has ended once a screen other than the loading one shows.
    ASSERT_TRUE(wait_until("return !!document.querySelector('.setup-card, .mic-section')"))
        << "the page never left the loading screen\n"
        << program_.log_tail();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << program_.log_tail();
    program_.stop();
  }

  json js(const std::string& script, const json& args = json::array()) {
    auto value = program_.driver().execute(script, args);
    EXPECT_TRUE(value) << script << ": " << value.error();
    return value ? *value : json();
  }

  // Polls a script until it answers true.
  bool wait_until(const std::string& script, std::chrono::milliseconds limit = 10000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      auto value = program_.driver().execute(script);
      if (value && *value == true) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  json text_of(const std::string& css) {
    return js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {css});
  }

  std::string element(const std::string& css) {
    auto id = program_.driver().find(css);
    EXPECT_TRUE(id) << css << ": " << id.error();
    return id ? *id : std::string();
  }

  void click(const std::string& css) {
    auto status = program_.driver().click(element(css));
    EXPECT_TRUE(status) << css << ": " << status.error();
  }

  void type(const std::string& css, const std::string& text) {
    auto status = program_.driver().send_keys(element(css), text);
    EXPECT_TRUE(status) << css << ": " << status.error();
  }

  // Answer of a command through the page bridge: {"ok": the answer as JSON text} or {"error": text}.
  json invoke(const std::string& command, const json& args) {
    auto value = program_.driver().execute_async(R"JS(
      const [cmd, args, done] = arguments;
      window.__VELQUOR__.invoke(cmd, args).then(
        (answer) => done({ ok: JSON.stringify(answer) }),
        (error) => done({ error: String(error) }));)JS",
                                                 {command, args});
    EXPECT_TRUE(value) << command << ": " << value.error();
    return value ? *value : json();
  }

  // Saves a picture of the page beside the test's files (and, when VQ_WEBDRIVER_SHOTS names a
  // folder, there too) after checking that it is a PNG of the window's inner size.
  void screenshot(const std::string& name) {
    auto png = program_.driver().screenshot();
    if (!png) {
      // WebKit's snapshot does not always answer for a page painted without GPU compositing;
      // the picture is for people to look at, the page's content is checked by the tests.
      std::printf("no screenshot of %s: %s\n", name.c_str(), png.error().c_str());
      return;
    }
    ASSERT_GE(png->size(), 24u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    auto be32 = [&](std::size_t at) {
      const auto* b = reinterpret_cast<const unsigned char*>(png->data() + at);
      return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), kWindowWidth) << name << ": picture width";
    EXPECT_EQ(be32(20), kWindowHeight) << name << ": picture height";
    fs::path file = program_.folder() / (name + ".png");
    std::ofstream(file, std::ios::binary) << *png;
    if (const char* shots = std::getenv("VQ_WEBDRIVER_SHOTS"); shots && *shots) {
      std::error_code ec;
      fs::create_directories(shots, ec);
      fs::copy_file(file, fs::path(shots) / file.filename(), fs::copy_options::overwrite_existing, ec);
    }
  }

  json config() {
    std::ifstream in(program_.config_file());
    if (!in) return json::object();  // nothing stored yet
    return json::parse(in, nullptr, false);
  }

  // From the sign-in screen through the own-key screen to the main screen.
  void use_own_key(const std::string& key, bool take_screenshot = false) {
    click(".byok-link");
    ASSERT_TRUE(
        wait_until("return document.querySelector('.setup-title')?.textContent === 'Connect your Groq API key'"))
        << text_of("#root");
    if (take_screenshot) screenshot("own-key");
    type("input.api-key-input[type=password]", key);
    click("button.save-key-btn");
    ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  }

  // Real key presses through XTest into the program's window, which takes the input focus.
  void press_keys(const std::string& keys) {
    // A real click on the page's empty corner gives the web view the keyboard focus.
    std::string out = program_.run({"xdotool", "search", "--onlyvisible", "--name", "^VelquorAI$", "windowfocus",
                                    "--sync", "%1", "mousemove", "--window", "%1", "4", "4", "click", "1", "key",
                                    "--delay", "100", keys});
    EXPECT_EQ(out, "") << "xdotool key " << keys;
  }

  DrivenProgram program_;
  bool attached_ = false;
};

// The program started by the test with the driver attached to it, so that it outlives a session.
class AttachedPage : public DrivenPage {
 protected:
  AttachedPage() { attached_ = true; }
};

TEST_F(DrivenPage, ShowsTheEmbeddedPageWithTheSignInScreen) {
  auto url = program_.driver().url();
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->is_string());
  EXPECT_TRUE(url->get<std::string>().starts_with("app://")) << *url;
  EXPECT_TRUE(url->get<std::string>().ends_with("/index.html")) << *url;
  auto title = program_.driver().title();
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "VelquorAI");
  EXPECT_EQ(js("return document.getElementById('root').childElementCount > 0"), true);
  // Stylesheet and script come from the embedded table too.
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('.setup-card')).display !== 'inline'"), true);

  EXPECT_EQ(text_of(".header-title"), "VelquorAI");
  EXPECT_EQ(text_of(".setup-title"), "Sign in to VelquorAI");
  EXPECT_EQ(text_of(".setup-detail"), "Enter your email to receive a magic link. No password needed.");
  EXPECT_EQ(text_of("button.save-key-btn"), "Send link");
  EXPECT_EQ(text_of(".byok-link"), "Use your own Groq API key instead");
  EXPECT_EQ(js("return document.querySelector('.settings-toggle') === null"), true) << "no settings before sign-in";
  EXPECT_EQ(js("return document.querySelector('.status-card.error') === null"), true) << text_of(".status-card");
  screenshot("sign-in");

  // "Send link" follows what the e-mail field holds, typed key by key.
  struct Step {
    std::string keys;
    bool enabled;
  };
  std::string erase_sixteen;
  for (int i = 0; i < 16; ++i) erase_sixteen += kBackspace;
  const Step steps[] = {
      {"", false}, {"   ", false}, {"user@example.com", true}, {erase_sixteen, false},  // back to the three blanks
      {"a", true},
  };
  std::string field = element("input.email-input");
  std::string button = element("button.save-key-btn");
  for (const auto& step : steps) {
    if (!step.keys.empty()) {
      auto typed = program_.driver().send_keys(field, step.keys);
      ASSERT_TRUE(typed) << typed.error();
    }
    bool settled = wait_until(std::string("return !document.querySelector('button.save-key-btn').disabled === ") +
                                  (step.enabled ? "true" : "false"),
                              3000ms);
    auto enabled = program_.driver().enabled(button);
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(settled && *enabled == step.enabled)
        << "after typing " << json(step.keys) << " the field holds "
        << js("return document.querySelector('input.email-input').value") << ", button enabled: " << *enabled;
  }
}

TEST_F(DrivenPage, BridgeAnswersAndRefusesCommands) {
  struct Case {
    std::string command;
    json args;
    std::string ok;     // the answer as compact JSON, or
    std::string error;  // the rejection's text
  };
  const Case cases[] = {
      {"get_settings", json::object(), R"({"language":"en","hold_mode":false,"auto_punctuation":true})", ""},
      {"get_hotkey_config", json::object(), R"({"key":"Space","ctrl":true,"shift":true,"alt":false})", ""},
      {"get_api_key_status", json::object(), "false", ""},
      {"get_dictation_status", json::object(), "false", ""},
      {"no_such_command", json::object(), "", "command no_such_command not found"},
      {"Get_settings", json::object(), "", "command Get_settings not found"},
      {"set_hold_mode",
       {{"enabled", "true"}},
       "",
       "invalid args `enabled` for command `set_hold_mode`: invalid type: string \"true\", expected a boolean"},
      {"set_language", json::object(), "",
       "invalid args `language` for command `set_language`: command set_language missing required key language"},
      // Refused calls changed nothing.
      {"get_settings", json::object(), R"({"language":"en","hold_mode":false,"auto_punctuation":true})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    json answer = invoke(c.command, c.args);
    if (!c.ok.empty()) {
      EXPECT_EQ(answer, json({{"ok", c.ok}}));
    } else {
      EXPECT_EQ(answer, json({{"error", c.error}}));
    }
  }
  EXPECT_FALSE(config().contains("hold_mode")) << config();
}

TEST_F(DrivenPage, OwnKeyLeadsToTheMainScreen) {
  use_own_key("gsk_test", true);
  EXPECT_EQ(js("return !!document.querySelector('button.mic-button')"), true);
  EXPECT_EQ(js("return document.querySelector('button.mic-button').title"), "Start recording");
  EXPECT_EQ(text_of(".status-indicator"), "Ready");
  EXPECT_EQ(js("return [...document.querySelectorAll('.hotkey-hint kbd')].map(k => k.textContent)"),
            json({"Ctrl", "Shift", "Space"}));
  EXPECT_EQ(text_of(".hotkey-hint"), "press\u00a0Ctrl+Shift+Space\u00a0to toggle");
  EXPECT_EQ(js("return document.querySelector('.settings-toggle')?.title"), "Settings");
  EXPECT_EQ(js("return document.querySelector('.status-card.error') === null"), true) << text_of(".status-card");
  screenshot("main");

  // The key went to the keyring, never into config.json.
  auto stored = program_.keyring_lookup("api_key");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, "gsk_test");
  json file = config();
  EXPECT_FALSE(file.is_discarded()) << "config.json is not JSON";
  EXPECT_FALSE(file.contains("api_key")) << file;
  EXPECT_EQ(invoke("get_api_key_status", json::object()), json({{"ok", "true"}}));
}

TEST_F(DrivenPage, EmptyOwnKeyIsRefusedOnTheOwnKeyScreen) {
  click(".byok-link");
  ASSERT_TRUE(wait_until("return document.querySelector('.setup-title')?.textContent === 'Connect your Groq API key'"));
  click("button.save-key-btn");
  ASSERT_TRUE(wait_until("return !!document.querySelector('.status-card.error')")) << text_of("#root");
  EXPECT_EQ(text_of(".status-card.error"), "API key is empty");
  EXPECT_EQ(text_of(".setup-title"), "Connect your Groq API key");
  EXPECT_FALSE(program_.keyring_lookup("api_key"));
}

// The code is accepted, but the profile request right after it refuses the new token: the user
// is told so on the e-mail step instead of landing there without a word.
TEST_F(DrivenPage, ASignInRefusedRightAfterTheCodeIsExplained) {
  vq::test::FakeBackend backend;
  backend.answer("POST /api/auth/login", 200, R"({"success":true})");
  backend.answer("GET /api/auth/verify", 200, R"({"data":{"token":"tok-refused"}})");
  backend.answer("GET /api/auth/me", 401, R"({"error":"Unauthorized"})");
  fs::create_directories(program_.config_file().parent_path());
  std::ofstream(program_.config_file()) << json{{"backend_url", backend.url()}}.dump();
  auto restarted = program_.restart(VQ_AUTOMATION_PROGRAM);
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(wait_until("return !!document.querySelector('input.email-input')")) << text_of("#root");

  type("input.email-input", "ann@example.com");
  click("button.save-key-btn");
  ASSERT_TRUE(wait_until("return !!document.querySelector('.magic-link-sent')")) << text_of("#root");
  type("input[placeholder='Paste verification code']", "123456");
  click("button.save-key-btn");

  ASSERT_TRUE(
      wait_until("return document.querySelector('.status-card.error p')?.textContent === "
                 "'Magic link verification failed: The server refused the sign-in. Please try again.'"))
      << text_of("#root");
  EXPECT_EQ(js("return document.querySelector('.magic-link-sent') === null"), true) << text_of("#root");
  EXPECT_EQ(js("return document.querySelector('input.email-input')?.value"), "ann@example.com");
  EXPECT_EQ(js("return document.querySelector('.settings-toggle') === null"), true);
  EXPECT_EQ(backend.me_authorizations(), std::vector<std::string>{"Bearer tok-refused"});
  EXPECT_FALSE(program_.keyring_lookup("auth_token")) << "the refused token is still stored";
  screenshot("sign-in-refused");
}

TEST_F(DrivenPage, HotkeyEventsReachThePage) {
  ASSERT_NO_FATAL_FAILURE(use_own_key("gsk_test"));
  ASSERT_EQ(js(R"JS(
      window.__statuses = [];
      await window.__VELQUOR__.listen('dictation-status', (e) => window.__statuses.push(e.payload));
      return true;)JS"),
            true);

  program_.run({"xdotool", "key", "ctrl+shift+space"});
  ASSERT_TRUE(wait_until("return window.__statuses.length >= 1")) << program_.log_tail();
  EXPECT_EQ(js("return window.__statuses"), json({true}));
  EXPECT_TRUE(wait_until("return document.querySelector('.status-indicator')?.textContent === 'Listening'"))
      << text_of(".status-indicator");
  EXPECT_EQ(js("return document.querySelector('button.mic-button').title"), "Stop recording");

  // Presses closer together than the toggle's guard interval are dropped.
  std::this_thread::sleep_for(500ms);
  program_.run({"xdotool", "key", "ctrl+shift+space"});
  ASSERT_TRUE(wait_until("return window.__statuses.length >= 2")) << program_.log_tail();
  EXPECT_EQ(js("return window.__statuses"), json({true, false}));
  EXPECT_TRUE(wait_until("return document.querySelector('.status-indicator')?.textContent !== 'Listening'"))
      << text_of(".status-indicator");
}

TEST_F(DrivenPage, SettingsPanelWritesHoldToTalk) {
  ASSERT_NO_FATAL_FAILURE(use_own_key("gsk_test"));
  click(".settings-toggle");
  ASSERT_TRUE(wait_until("return !!document.querySelector('.settings-panel')")) << text_of("#root");
  EXPECT_EQ(js("return document.querySelector('.settings-toggle').title"), "Close settings");
  EXPECT_EQ(text_of(".settings-header-title"), "Settings");
  EXPECT_EQ(js("return [...document.querySelectorAll('.setting-label-group label')].map(l => l.textContent)"),
            json({"Language", "Hold-to-talk", "Auto-punctuation", "Hotkey", "VelquorAI Account"}));
  EXPECT_EQ(js("return document.querySelector('.setting-select').value"), "en");
  EXPECT_EQ(text_of(".change-hotkey-btn"), "Ctrl+Shift+Space");
  screenshot("settings");

  click("button.setting-toggle[title='Enable hold-to-talk']");
  EXPECT_TRUE(
      wait_until("return !!document.querySelector(\"button.setting-toggle.on[title='Disable hold-to-talk']\")"));
  // The native side took the new value, in memory and in config.json.
  bool stored = false;
  for (int i = 0; i < 100 && !stored; ++i) {
    stored = invoke("get_settings", json::object()) ==
             json({{"ok", R"({"language":"en","hold_mode":true,"auto_punctuation":true})"}});
    if (!stored) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(stored) << invoke("get_settings", json::object());
  EXPECT_EQ(config().value("hold_mode", json()), true) << config();
  EXPECT_EQ(js(R"JS(
      const label = [...document.querySelectorAll('.setting-label-group label')].find(l => l.textContent === 'Hold-to-talk');
      return label?.parentElement.querySelector('.setting-hint')?.textContent ?? null;)JS"),
            "Hold hotkey to record, release to stop");

  // Back on the main screen the hint speaks of holding.
  click(".settings-toggle");
  ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')"));
  EXPECT_EQ(text_of(".hotkey-hint"), "hold\u00a0Ctrl+Shift+Space\u00a0to talk");
}

TEST_F(DrivenPage, HotkeyCaptureKeepsGoingOnTheWindowsKeyAlone) {
  ASSERT_NO_FATAL_FAILURE(use_own_key("gsk_test"));
  click(".settings-toggle");
  ASSERT_TRUE(wait_until("return !!document.querySelector('.change-hotkey-btn')")) << text_of("#root");
  click(".change-hotkey-btn");
  ASSERT_TRUE(wait_until("return document.querySelector('.change-hotkey-btn').textContent === 'Press any key...'"));

  // WebKitGTK names the Windows key "Super"; AltGr is "AltGraph". Alone they keep capturing.
  press_keys("super");
  press_keys("ISO_Level3_Shift");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text_of(".change-hotkey-btn"), "Press any key...");
  EXPECT_EQ(js("return document.querySelector('.status-card.error') === null"), true) << text_of(".status-card");

  press_keys("ctrl+alt+d");
  EXPECT_TRUE(wait_until("return document.querySelector('.change-hotkey-btn').textContent === 'Ctrl+Alt+D'"))
      << text_of(".change-hotkey-btn") << " / " << text_of(".status-card");
  EXPECT_EQ(invoke("get_hotkey_config", json::object()),
            json({{"ok", R"({"key":"D","ctrl":true,"shift":false,"alt":true})"}}));
}

TEST_F(DrivenPage, TextTypedIntoTheWindowDoesNotOperateIt) {
  vq::test::FakeBackend backend("one two three four five six", 200);
  ASSERT_TRUE(backend.ok());
  fs::create_directories(program_.config_file().parent_path());
  std::ofstream(program_.config_file()) << json{{"backend_url", backend.url()}, {"auth_token", "tok"}}.dump();
  auto restarted = program_.restart(VQ_AUTOMATION_PROGRAM);
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  // The typed text lands in this window, as when the user dictates with the window in front.
  press_keys("shift");

  click("button.mic-button");
  ASSERT_TRUE(wait_until("return document.querySelector('.status-indicator').textContent === 'Listening'"));
  std::this_thread::sleep_for(1000ms);
  click("button.mic-button");
  ASSERT_TRUE(wait_until(
      "return document.querySelector('.transcription-text')?.textContent === 'One two three four five six.'", 20000ms))
      << text_of("#root") << program_.log_tail();
  ASSERT_TRUE(wait_until("return document.querySelector('.status-indicator').textContent === 'Ready'"));
  EXPECT_EQ(js("return document.activeElement === document.querySelector('button.mic-button')"), false);
  EXPECT_EQ(js("return window.scrollY"), 0);

  // The next recording keeps running: no typed space pressed the button.
  click("button.mic-button");
  ASSERT_TRUE(wait_until("return document.querySelector('.status-indicator').textContent === 'Listening'"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(text_of(".status-indicator"), "Listening");
  EXPECT_EQ(invoke("get_dictation_status", json::object()), json({{"ok", "true"}}));
  EXPECT_EQ(backend.uploads().size(), 1u);
}

// The page's web process crashes: the page comes back by itself on the main screen and takes
// the event that the hotkey emitted while no page listened. Once it has crashed three times
// within a minute it is left down, and the hotkey still works. (WebKit ends the WebDriver
// session with the crashed page, so each check of a new page opens a session of its own.)
TEST_F(AttachedPage, CrashedPageComesBackUntilItKeepsCrashing) {
  ASSERT_NO_FATAL_FAILURE(use_own_key("gsk_test"));
  const pid_t program = program_.program_pid();
  ASSERT_GT(program, 0);
  auto web_process = [&](pid_t other) -> pid_t {
    std::vector<pid_t> found;
    within(10s, [&] {
      found = children_named(program, kWebProcessName);
      return found.size() == 1 && found.front() != other;
    });
    return found.size() == 1 && found.front() != other ? found.front() : -1;
  };
  auto output_count = [&](const std::string& text) {
    std::ifstream in(program_.output_file());
    std::string all(std::istreambuf_iterator<char>(in), {});
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  const std::string reloading = "The web process of window main crashed; loading the page again";
  const std::string given_up =
      "The web process of window main crashed; it has ended 3 times within 60 s, so the page is not loaded again";

  pid_t first = web_process(-1);
  ASSERT_GT(first, 0) << "no web process among the program's children";
  ASSERT_TRUE(crash_process(first));
  // The new page is held before it can listen, so that the hotkey's event finds no listener.
  pid_t second = web_process(first);
  ASSERT_GT(second, 0) << "no new web process\n" << program_.log_tail();
  ::kill(second, SIGSTOP);
  program_.run({"xdotool", "key", "ctrl+shift+space"});
  bool pressed = within(10s, [&] { return output_count("Toggle: starting") == 1; });
  ::kill(second, SIGCONT);
  ASSERT_TRUE(pressed) << "the hotkey started no dictation\n" << program_.log_tail();

  auto reconnected = program_.reconnect();
  ASSERT_TRUE(reconnected) << reconnected.error();
  ASSERT_TRUE(wait_until("return document.querySelector('.status-indicator')?.textContent === 'Listening'"))
      << "the page did not come back with the hotkey's event: " << text_of("#root") << "\n"
      << program_.log_tail();
  EXPECT_EQ(js("return document.querySelector('button.mic-button').title"), "Stop recording");
  EXPECT_EQ(text_of(".hotkey-hint"), "press\u00a0Ctrl+Shift+Space\u00a0to toggle");
  EXPECT_EQ(invoke("get_dictation_status", json::object()), json({{"ok", "true"}}));
  auto url = program_.driver().url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "app://localhost/index.html");
  EXPECT_EQ(output_count(reloading), 1u);

  // Two more ends within the minute: the page stays down. (Each page is ended once it shows:
  // a web process that dies while it is being launched takes WebKit's launcher down with it.)
  ASSERT_TRUE(crash_process(second));
  pid_t third = web_process(second);
  ASSERT_GT(third, 0) << "no web process after the second crash\n" << program_.log_tail();
  reconnected = program_.reconnect();
  ASSERT_TRUE(reconnected) << reconnected.error();
  ASSERT_TRUE(wait_until("return !!document.querySelector('.mic-section')")) << text_of("#root");
  ASSERT_TRUE(crash_process(third));
  ASSERT_TRUE(within(10s, [&] { return output_count(given_up) == 1; })) << program_.log_tail();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(children_named(program, kWebProcessName), std::vector<pid_t>{}) << "the page was loaded again";
  EXPECT_EQ(output_count(reloading), 2u);
  EXPECT_EQ(output_count(given_up), 1u);

  // The hotkey still works without a page: it stops the dictation.
  program_.run({"xdotool", "key", "ctrl+shift+space"});
  EXPECT_TRUE(within(10s, [&] { return output_count("Toggle: stopping") == 1; })) << program_.log_tail();
  EXPECT_TRUE(program_.program_running());
}

// The shipped program never allows automation, whatever its command line says.
TEST(ShippedProgram, DoesNotLetWebDriverTakeItsWindow) {
  if (auto missing = DrivenProgram::missing_component(); !missing.empty()) GTEST_SKIP() << missing;
  DrivenProgram program;
  auto started = program.start(VQ_SHIPPED_PROGRAM, 10);
  bool running = program.program_running();
  EXPECT_FALSE(started) << "the shipped program accepted a WebDriver session";
  EXPECT_TRUE(running) << "the driver never started the program, so the refusal proves nothing\n" << program.log_tail();
  program.stop();
}

}  // namespace
}  // namespace vq::test
