// The real program binary, started as a user would start it, watched from outside: its
// window on the X server, its tray menu on the session bus, its log and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "e2e/program.hpp"
#include "e2e/tray_menu.hpp"
#include "e2e/x_display.hpp"
#include "support/own_sound_server.hpp"

namespace vq::test {
namespace {

constexpr const char* kMain = "velquorai_lib";
constexpr const char* kAudio = "velquorai_lib::audio";
constexpr const char* kHotkey = "velquorai_lib::hotkey";

// Answers a copy of the first record whose level and target match exactly and whose message begins
// with `prefix`, or nullopt. Targets are compared whole, so a record under "velquorai_lib::audio"
// is not found when asking for kMain.
std::optional<LogRecord> find(const std::vector<LogRecord>& records, std::string_view level, std::string_view target,
                              std::string_view prefix) {
  for (const auto& r : records)
    if (r.level == level && r.target == target && r.message.starts_with(prefix)) return r;
  return std::nullopt;
}

// Unlike find, this ignores level and target: a matching message under any target or level counts.
// That suits the checks that a step never happened, which must fail whatever target logged it.
bool mentions(const std::vector<LogRecord>& records, std::string_view prefix) {
  for (const auto& r : records)
    if (r.message.starts_with(prefix)) return true;
  return false;
}

// Each test gets a fresh sandbox in SetUp, and program_ holds at most one started program. finish
// is the one place both are let go, so a test that swaps sandboxes midway never leaves a child
// running against a folder that is gone.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // Missing test-environment variables skip the test instead of failing it.
    // ASSERT_NO_FATAL_FAILURE then stops SetUp when the private bus did not start, so no test body
    // runs without one.
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs an X server (run under scripts/test-env.sh)";
    if (!std::getenv("VQ_TEST_PULSE")) GTEST_SKIP() << "needs a sound server (run under scripts/test-env.sh)";
    ASSERT_NO_FATAL_FAILURE(fresh_sandbox());
  }

  // Runs after every test, also after a failed assertion, so the child is always stopped;
  // HasFailure decides whether the folder is kept for a look.
  void TearDown() override { finish(); }

  // Ends the running program and, for a failed test, keeps its folder and shows its output.
  void finish() { end_run(program_, sandbox_, HasFailure()); }

  // The old program and sandbox are let go before the new sandbox is made, so the old child stops
  // while its folders still exist. An empty bus address is how Sandbox reports that the private
  // D-Bus session did not start.
  void fresh_sandbox() {
    finish();
    sandbox_ = std::make_unique<Sandbox>();
    ASSERT_FALSE(sandbox_->bus_address().empty()) << "the private D-Bus session did not start";
  }

  // Assigning program_ destroys any earlier Program, whose destructor ends that child. The
  // returned reference is valid only until the next start, fresh_sandbox or finish.
  Program& start(const std::map<std::string, std::string>& env = {}) {
    program_ = std::make_unique<Program>(*sandbox_, env);
    return *program_;
  }

  // The one normal window of the program, once it is on the screen.
  std::optional<WindowInfo> wait_for_main_window(XDisplay& x) {
    // `windows` lives outside the lambda so the last poll survives a timeout. After a timeout with
    // exactly one window that is still not viewable, that window is returned anyway, and the
    // caller's viewable check reports it.
    std::vector<WindowInfo> windows;
    eventually([&] {
      windows = x.app_windows(program_->pid());
      return windows.size() == 1 && windows[0].viewable;
    });
    // Zero or several windows both fail here. A second window, for example, would mean the program
    // opened an extra normal window.
    if (windows.size() != 1) {
      ADD_FAILURE() << "expected one window of the program, found " << windows.size();
      return std::nullopt;
    }
    return windows[0];
  }

  std::optional<TrayItem> wait_for_tray(SessionBus& bus) {
    std::optional<TrayItem> item;
    // The assignment inside the condition keeps the last item found; after eventually's default 10
    // s without one, item stays nullopt.
    eventually([&] { return (item = bus.find_tray_item(program_->pid())).has_value(); });
    return item;
  }

  // An X system tray (trayer) on the display, once it holds the tray selection; null after a failure.
  std::unique_ptr<Background> start_x_system_tray(XDisplay& x) {
    // The test must own the tray it watches, so an existing holder of the tray selection fails the
    // test rather than being reused.
    if (x.system_tray_running()) {
      ADD_FAILURE() << "another system tray runs on this display";
      return nullptr;
    }
    // trayer runs with the sandbox's variables, so it uses the shared X display. When the returned
    // Background goes out of scope, it is sent SIGTERM and waited for.
    auto tray = std::make_unique<Background>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "left", "--SetDockType", "false",
                                 "--transparent", "false"},
        sandbox_->environment());
    if (!tray->started()) {
      ADD_FAILURE() << "trayer could not be started";
      return nullptr;
    }
    // started() only tells that the helper has a pid. Whether it really took the tray selection is
    // seen by polling the display.
    if (!eventually([&] { return x.system_tray_running(); })) {
      ADD_FAILURE() << "trayer did not take the system tray";
      return nullptr;
    }
    return tray;
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<Program> program_;
};

// --- The window ---

TEST_F(ProgramTest, OpensTheMainWindowVisibleWithTitleAndSize) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  Program& program = start();
  // Set-up ends with the hotkey record, so after this the window and tray steps have run; the
  // program's output is printed on failure.
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "VelquorAI");
  EXPECT_EQ(window->width, 480);
  EXPECT_EQ(window->height, 680);
  EXPECT_TRUE(window->viewable);
  // Resizable, framed, with a taskbar button, neither on top nor full screen.
  EXPECT_FALSE(window->fixed_size);
  EXPECT_FALSE(window->undecorated);
  // Each unwanted state is checked on its own, so a failure names the exact atom the window
  // carries.
  for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW",
                            "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_STICKY"})
    EXPECT_EQ(std::find(window->states.begin(), window->states.end(), state), window->states.end()) << state;

  // A picture of the screen for a person to look at (kept with VQ_E2E_KEEP=1), once the
  // page has painted: more than one colour in the window. Whatever page is embedded, the
  // picture is not judged here.
  auto env = sandbox_->environment();
  auto window_shot = sandbox_->root() / "window.png";
  // Each poll grabs the window alone with import, then has convert print its unique colour count
  // (%k) into a scratch file. A count above 1 means something painted. A failed command or
  // unreadable output answers false and the poll tries again, for up to 10 s.
  bool painted = eventually(
      [&] {
        if (run_command({"import", "-window", std::to_string(window->id), window_shot.string()}, env) != 0)
          return false;
        auto colours = command_output({"convert", window_shot.string(), "-format", "%k", "info:"}, env,
                                      sandbox_->root() / "colours.txt");
        return colours && std::atoi(colours->c_str()) > 1;
      },
      10s);
  // Whether the page painted goes into the test report as a property and never fails the test.
  RecordProperty("page_painted", painted ? "yes" : "no");
  auto shot = sandbox_->root() / "screen.png";
  // The whole-screen picture must be taken; a zero-size file would mean import wrote nothing.
  ASSERT_EQ(run_command({"import", "-window", "root", shot.string()}, env), 0);
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

TEST_F(ProgramTest, CloseRequestOnlyHidesTheWindowAndTheTrayShowsItAgain) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);

  // After the close request, the window must stop being viewable while the X server still knows
  // its id; the describe calls check exactly that.
  x.request_close(window->id);
  EXPECT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && !now->viewable;
  })) << "the window did not disappear";
  // Hidden, not destroyed, and the program lives on.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program.running());
  auto hidden = x.describe(window->id);
  ASSERT_TRUE(hidden) << "the window was destroyed";
  EXPECT_FALSE(hidden->viewable);

  auto tray = wait_for_tray(bus);
  ASSERT_TRUE(tray);
  auto entries = bus.menu(*tray);
  ASSERT_TRUE(entries) << entries.error();
  // -1 means no entry had the label; if several match, the last one's id is used.
  int show_id = -1;
  for (const auto& e : *entries)
    if (e.label == "Show VelquorAI") show_id = e.id;
  ASSERT_NE(show_id, -1);
  ASSERT_TRUE(bus.click(*tray, show_id));
  EXPECT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && now->viewable;
  })) << "\"Show VelquorAI\" did not bring the window back";
  // Exactly one window afterwards: showing must reuse the hidden window, not open a second.
  EXPECT_EQ(x.app_windows(program.pid()).size(), 1u);
}

// --- The tray ---

TEST_F(ProgramTest, TrayMenuOffersShowSeparatorAndQuit) {
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto tray = wait_for_tray(bus);
  ASSERT_TRUE(tray) << "no StatusNotifierItem of the program on the session bus";
  EXPECT_EQ(tray->title, "VelquorAI");

  auto entries = bus.menu(*tray);
  ASSERT_TRUE(entries) << entries.error();
  // Exactly three entries, in this order; the indexes below depend on it.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].type, "standard");
  EXPECT_EQ((*entries)[0].label, "Show VelquorAI");
  EXPECT_EQ((*entries)[1].type, "separator");
  EXPECT_EQ((*entries)[2].type, "standard");
  EXPECT_EQ((*entries)[2].label, "Quit");
  for (const auto& e : *entries) {
    EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_TRUE(e.visible) << e.label;
  }
  // Choosing the separator is nothing.
  ASSERT_TRUE(bus.click(*tray, (*entries)[1].id));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, QuitFromTrayReleasesTheStreamAndExitsWithZero) {
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  // The stream must have started before Quit, so the "released" record later can only come from
  // the quit path.
  ASSERT_TRUE(find(program.records(), "INFO", kAudio, "Audio stream started")) << program.out();
  auto tray = wait_for_tray(bus);
  ASSERT_TRUE(tray);
  auto entries = bus.menu(*tray);
  ASSERT_TRUE(entries) << entries.error();
  int quit_id = -1;
  for (const auto& e : *entries)
    if (e.label == "Quit") quit_id = e.id;
  ASSERT_NE(quit_id, -1);

  ASSERT_TRUE(bus.click(*tray, quit_id));
  // A clean ending means exit code 0; a signal or any other code is printed by describe.
  auto ending = program.wait_for_end(20s);
  ASSERT_TRUE(ending) << "the program did not end after \"Quit\"";
  EXPECT_TRUE(ending->clean()) << ending->describe();

  EXPECT_TRUE(find(program.records(), "INFO", kAudio, "Audio stream released")) << program.out();
  // The log file is read after the child has ended, so it is complete. Its record count must equal
  // standard output's.
  auto file = parse_log(read_file(sandbox_->log_file()));
  EXPECT_TRUE(find(file, "INFO", kAudio, "Audio stream released")) << "log file: " << sandbox_->log_file();
  // The file holds the same records as standard output.
  EXPECT_EQ(file.size(), program.records().size());
}

// The icon's clicks as a StatusNotifier host passes them on: both activations show and focus
// the hidden window, the context menu opens the menu and leaves the window as it is.
TEST_F(ProgramTest, TrayItemRegistersWithTheHostAndItsClicksReachTheWindow) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  // The watcher exists before the program starts, so the program finds it at start-up. An empty
  // error string is how it reports it is ready.
  StatusNotifierWatcher watcher(sandbox_->bus_address());
  ASSERT_EQ(watcher.error(), "");
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);

  std::vector<StatusNotifierWatcher::Registration> registered;
  // The assignment inside the poll keeps the list of registrations that ended the wait.
  ASSERT_TRUE(eventually([&] { return !(registered = watcher.registrations()).empty(); }))
      << "the item never registered with the watcher";
  EXPECT_EQ(registered.size(), 1u);
  const std::string& service = registered[0].service;
  // Not the name a single running instance would own.
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-")) << service;
  // The bus's own owner pid check confirms that the registered name belongs to the child, not to
  // another client.
  EXPECT_EQ(bus.pid_of(service), program.pid());
  auto item = bus.item_of(registered[0].sender, service);
  ASSERT_TRUE(item) << "no item with a menu under " << service;
  EXPECT_EQ(item->title, "VelquorAI");
  EXPECT_TRUE(program.wait_for_record(
      [](const LogRecord& r) { return r.message == "Tray icon shown by the StatusNotifier host"; }, 10s))
      << program.out();

  auto hidden = [&] {
    auto now = x.describe(window->id);
    return now && !now->viewable;
  };
  auto shown_and_focused = [&] {
    auto now = x.describe(window->id);
    return now && now->viewable && x.has_focus(window->id);
  };
  struct Case {
    const char* method;
    bool shows;
  };
  // Each case first hides the window, so a call's effect is visible. Activate and
  // SecondaryActivate must show the window with focus, while ContextMenu must open a popup and
  // leave the window hidden.
  for (const Case& c : {Case{"Activate", true}, Case{"SecondaryActivate", true}, Case{"ContextMenu", false}}) {
    SCOPED_TRACE(c.method);
    x.request_close(window->id);
    ASSERT_TRUE(eventually(hidden)) << "the window did not hide";
    ASSERT_TRUE(bus.call_item(*item, c.method));
    if (c.shows) {
      EXPECT_TRUE(eventually(shown_and_focused)) << "the window was not shown with the focus";
      continue;
    }
    EXPECT_TRUE(eventually([&] { return x.popup_menu_shown(program.pid()); })) << "the menu did not open";
    // The pause catches a window that is shown late by the context-menu call.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(hidden()) << "the context menu changed the window";
    // Escape closes the popup so the next case, or the next test, starts with no menu open.
    EXPECT_EQ(run_command({"xdotool", "key", "Escape"}, sandbox_->environment()), 0);
    EXPECT_TRUE(eventually([&] { return !x.popup_menu_shown(program.pid()); })) << "Escape did not close the menu";
  }

  // The menu as the host reads it through dbusmenu, and its two entries.
  auto entries = bus.menu(*item);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::pair<std::string, std::string>> layout;
  for (const auto& e : *entries) layout.emplace_back(e.type, e.label);
  // The separator's label is compared as empty, so a separator carrying text would fail.
  ASSERT_EQ(layout, (std::vector<std::pair<std::string, std::string>>{
                        {"standard", "Show VelquorAI"}, {"separator", ""}, {"standard", "Quit"}}));
  x.request_close(window->id);
  ASSERT_TRUE(eventually(hidden));
  // Indexes 0 and 2 are Show and Quit, which the layout assertion above has just proved.
  ASSERT_TRUE(bus.click(*item, (*entries)[0].id));
  EXPECT_TRUE(eventually(shown_and_focused)) << "\"Show VelquorAI\" did not show the window with the focus";
  ASSERT_TRUE(bus.click(*item, (*entries)[2].id));
  auto ending = program.wait_for_end(20s);
  ASSERT_TRUE(ending) << "the program did not end after \"Quit\"";
  EXPECT_TRUE(ending->clean()) << ending->describe();
}

// Without a StatusNotifier host the icon sits in the X system tray, where the left button's
// release shows the window and the right button opens the menu.
TEST_F(ProgramTest, WithoutAHostTheIconGoesToTheXSystemTray) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  // The environment is taken once, for xdotool, which then acts on the shared display.
  auto env = sandbox_->environment();
  auto tray = start_x_system_tray(x);
  ASSERT_TRUE(tray);

  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);
  EXPECT_TRUE(program.wait_for_record(
      [](const LogRecord& r) {
        return r.message == "Tray icon in the X system tray: no StatusNotifier watcher on the session bus";
      },
      10s))
      << program.out();
  std::optional<XDisplay::Rect> icon;
  ASSERT_TRUE(eventually([&] { return (icon = x.embedded_icon(program.pid())).has_value(); }))
      << "the icon was not embedded in the tray";
  // The click goes to the icon's centre, by integer division; for example an icon at x 10 with
  // width 24 gives 10 + 12 = 22.
  std::string centre_x = std::to_string(icon->x + icon->width / 2);
  std::string centre_y = std::to_string(icon->y + icon->height / 2);

  auto hidden = [&] {
    auto now = x.describe(window->id);
    return now && !now->viewable;
  };
  x.request_close(window->id);
  ASSERT_TRUE(eventually(hidden));
  // Button 3 (right) must open the menu and leave the window hidden; button 1 below must show it
  // with focus.
  ASSERT_EQ(run_command({"xdotool", "mousemove", centre_x, centre_y, "click", "3"}, env), 0);
  EXPECT_TRUE(eventually([&] { return x.popup_menu_shown(program.pid()); })) << "the right button opened no menu";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(hidden()) << "the right button changed the window";
  EXPECT_EQ(run_command({"xdotool", "key", "Escape"}, env), 0);
  EXPECT_TRUE(eventually([&] { return !x.popup_menu_shown(program.pid()); }));

  ASSERT_EQ(run_command({"xdotool", "mousemove", centre_x, centre_y, "click", "1"}, env), 0);
  EXPECT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && now->viewable && x.has_focus(window->id);
  })) << "the left click did not show the window with the focus";
}

// A watcher that turns the item away sends the icon to the X system tray; a host that comes
// later takes it only once the item is registered with it. At no moment is there no icon.
TEST_F(ProgramTest, RefusedItemKeepsTheXTrayIconUntilALaterHostShowsIt) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  auto tray = start_x_system_tray(x);
  ASSERT_TRUE(tray);
  // This watcher offers no host and turns away the first registration it gets, so the program's
  // first attempt is refused.
  StatusNotifierWatcher watcher(sandbox_->bus_address(), {.host = false, .refusals = 1});
  ASSERT_EQ(watcher.error(), "");
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();

  Program& program = start();
  ASSERT_TRUE(program.wait_until_set_up()) << program.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);
  EXPECT_TRUE(program.wait_for_record(
      [](const LogRecord& r) {
        return r.message.starts_with("Tray icon in the X system tray: the StatusNotifier watcher refused the item: ");
      },
      10s))
      << program.out();
  // Exactly one refusal: the program did not keep retrying against a watcher with no host.
  EXPECT_EQ(watcher.refused(), 1);
  ASSERT_TRUE(eventually([&] { return x.embedded_icon(program.pid()).has_value(); }))
      << "the icon was not embedded in the tray";

  // Once a host is announced, the program is expected to register the item again and hand the icon
  // over.
  watcher.announce_host();
  auto shown_by_host = [&] {
    for (const auto& r : program.records())
      if (r.message == "Tray icon shown by the StatusNotifier host") return true;
    return false;
  };
  // The X tray icon may only go once the item is registered: the icon is looked at first, so a
  // registration made just before it went is seen.
  bool icon_always = true;
  // A gap ends the polling at once, so the failure is reported without waiting the full 15 s.
  // Otherwise polling stops once the item is registered and the host has shown it.
  bool taken = eventually(
      [&] {
        bool embedded = x.embedded_icon(program.pid()).has_value();
        bool registered = !watcher.registrations().empty();
        if (!embedded && !registered) icon_always = false;
        return !icon_always || (registered && shown_by_host());
      },
      15s);
  EXPECT_TRUE(icon_always) << "the X tray icon went while the item was not registered with the host";
  // taken alone is also true when a gap stopped the loop, hence the extra icon_always.
  ASSERT_TRUE(taken && icon_always) << "the host never showed the item\n" << program.out();
  auto registered = watcher.registrations();
  ASSERT_EQ(registered.size(), 1u);
  // After the handover the X tray icon must go away, or there would be two icons.
  EXPECT_TRUE(eventually([&] { return !x.embedded_icon(program.pid()); })) << "two icons: the X tray one stayed";

  auto item = bus.item_of(registered[0].sender, registered[0].service);
  ASSERT_TRUE(item) << "no item with a menu under " << registered[0].service;
  x.request_close(window->id);
  ASSERT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && !now->viewable;
  })) << "the window did not hide";
  ASSERT_TRUE(bus.call_item(*item, "Activate"));
  EXPECT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && now->viewable && x.has_focus(window->id);
  })) << "Activate did not show the window with the focus";
}

// --- Start-up ---

TEST_F(ProgramTest, WithoutSoundServerStartUpFailsAfterAudioInitFailed) {
  // A socket path inside the sandbox where no sound server listens, so connecting must fail.
  auto nowhere = "unix:" + (sandbox_->root() / "no-sound-server").string();
  Program& program = start({{"PULSE_SERVER", nowhere}});
  auto ending = program.wait_for_end(30s);
  ASSERT_TRUE(ending) << "the program kept running without a sound server";
  // The test requires exactly exit code 101, not just any non-zero ending.
  EXPECT_TRUE(ending->exited && ending->code == 101) << ending->describe();

  auto records = program.records();
  auto failed = find(records, "ERROR", kMain, "Audio init failed: ");
  ASSERT_TRUE(failed) << program.out();
  // The text after the prefix is the failure reason; it must be non-empty and appear unchanged on
  // standard error.
  std::string reason = failed->message.substr(std::string("Audio init failed: ").size());
  EXPECT_FALSE(reason.empty());
  // The framework's fatal message carries set-up's error text, the recorder's unchanged.
  EXPECT_NE(program.err().find(reason), std::string::npos) << program.err();
  // Neither later set-up step may have run after the audio failure.
  EXPECT_FALSE(mentions(records, "Audio stream started"));
  EXPECT_FALSE(mentions(records, "Global hotkey registered"));
  EXPECT_TRUE(find(parse_log(read_file(sandbox_->log_file())), "ERROR", kMain, "Audio init failed: "));
}

TEST_F(ProgramTest, WithOnlyASpeakerStartUpFailsWithoutAnInputDevice) {
  // A machine without a microphone: the sound server's default source is the speaker's monitor.
  test::OwnSoundServer server;
  // This server runs only for this test and is handed to the program through PULSE_SERVER, in
  // place of the shared one.
  ASSERT_TRUE(server.start("--no-microphone"));
  Program& program = start({{"PULSE_SERVER", server.address()}});
  auto ending = program.wait_for_end(30s);
  ASSERT_TRUE(ending) << "the program took the speaker's monitor for a microphone";
  EXPECT_TRUE(ending->exited && ending->code == 101) << ending->describe();
  EXPECT_TRUE(find(program.records(), "ERROR", kMain, "Audio init failed: No input device available")) << program.out();
  EXPECT_NE(program.err().find("No input device available"), std::string::npos) << program.err();
}

TEST_F(ProgramTest, EngineRecordFollowsTheStoredApiKey) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    const char* level;
    const char* record;
    const char* secret;  // must never reach the output
  };
  // Each case runs in a fresh sandbox; a nullopt config leaves no settings file at all.
  const Case cases[] = {
      {"no settings file", std::nullopt, "INFO", "No API key configured yet", nullptr},
      {"no key in the file", R"({"language": "de"})", "INFO", "No API key configured yet", nullptr},
      {"key not a string", R"({"api_key": 42})", "INFO", "No API key configured yet", nullptr},
      {"blanks only", R"({"api_key": "   "})", "WARN", "Failed to init engine: API key is empty", nullptr},
      {"a key", R"({"api_key": "gsk_e2eSecretValue0123"})", "INFO", "Groq API engine ready", "gsk_e2eSecretValue0123"},
  };
  // Exactly one of these three prefixes may appear across all records, so each start reports one
  // engine outcome, never two.
  const char* engine_records[] = {"No API key configured yet", "Failed to init engine: ", "Groq API engine ready"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh_sandbox());
    if (c.config) sandbox_->write_config(*c.config);
    Program& program = start();
    ASSERT_TRUE(program.wait_until_set_up()) << program.out();
    auto records = program.records();
    EXPECT_TRUE(find(records, c.level, kMain, c.record)) << program.out();
    int engine_lines = 0;
    for (const auto& r : records)
      for (const char* e : engine_records)
        if (r.message.starts_with(e)) ++engine_lines;
    EXPECT_EQ(engine_lines, 1) << program.out();
    // Start-up goes on without an engine.
    EXPECT_TRUE(find(records, "INFO", kHotkey, "Global hotkey registered: Ctrl+Shift+Space (id: "));
    EXPECT_TRUE(program.running());
    // The program is stopped before its output and log file are searched, so they are complete.
    program.stop();
    // Only the case with a real key has a secret. Standard output, standard error and the log file
    // must all lack it.
    if (c.secret) {
      EXPECT_EQ(program.out().find(c.secret), std::string::npos);
      EXPECT_EQ(program.err().find(c.secret), std::string::npos);
      EXPECT_EQ(read_file(sandbox_->log_file()).find(c.secret), std::string::npos);
    }
  }
}

TEST_F(ProgramTest, StoredHotkeyHeldElsewhereFallsBackToDefault) {
  struct Case {
    const char* name;
    bool default_held_too;
  };
  const Case cases[] = {{"default free", false}, {"default held too", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(fresh_sandbox());
    XDisplay other;
    ASSERT_TRUE(other.ok());
    // A second X connection holds Ctrl+Alt+F5, the hotkey stored in the config below, so the
    // program's saved hotkey fails. grab_key answers 0 when the grab worked.
    ASSERT_EQ(other.grab_key("F5", kControl | kAlt), 0) << "Ctrl+Alt+F5 is already taken on this display";
    if (c.default_held_too) {
      ASSERT_EQ(other.grab_key("space", kControl | kShift), 0) << "Ctrl+Shift+Space is already taken";
    }
    sandbox_->write_config(R"({"key":"F5","ctrl":true,"alt":true,"shift":false})");

    Program& program = start();
    ASSERT_TRUE(program.wait_until_set_up()) << program.out();
    auto records = program.records();
    // The warning's text between the parentheses is not checked, only its start and its ending.
    auto warned = find(records, "WARN", kMain, "Saved hotkey failed (");
    ASSERT_TRUE(warned) << program.out();
    EXPECT_TRUE(warned->message.ends_with("), trying default")) << warned->message;

    // The default is stored only once it has registered; otherwise the user's choice stays.
    // The record of the registration comes before the write, so the file is read until it settles.
    const auto expected = nlohmann::json::parse(c.default_held_too
                                                    ? R"({"key":"F5","ctrl":true,"alt":true,"shift":false})"
                                                    : R"({"key":"Space","ctrl":true,"shift":true,"alt":false})");
    // Parsing without exceptions gives a discarded value for a half-written file. That compares
    // unequal, so the poll simply continues.
    auto stored_now = [&] { return nlohmann::json::parse(read_file(sandbox_->config_json()), nullptr, false); };
    // The outcome of the wait is ignored; the assertions after it report what the file finally
    // holds.
    eventually([&] { return stored_now() == expected; }, 5s);
    auto stored = stored_now();
    ASSERT_FALSE(stored.is_discarded()) << read_file(sandbox_->config_json());
    EXPECT_EQ(stored, expected);

    if (!c.default_held_too) {
      EXPECT_TRUE(find(records, "INFO", kHotkey, "Global hotkey registered: Ctrl+Shift+Space (id: ")) << program.out();
      EXPECT_FALSE(mentions(records, "Failed to set up hotkey"));
      // The program now holds the default: nobody else may grab it.
      EXPECT_EQ(other.grab_key("space", kControl | kShift), kBadAccess);
    } else {
      EXPECT_TRUE(find(records, "ERROR", kMain, "Failed to set up hotkey: ")) << program.out();
      EXPECT_FALSE(mentions(records, "Global hotkey registered"));
    }
    // The program runs on either way.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program.running());
    program.stop();
    // Both keys are released so the next case starts with them free; releasing space in the first
    // case, where it was never grabbed, is harmless to the check.
    other.ungrab_key("F5", kControl | kAlt);
    other.ungrab_key("space", kControl | kShift);
  }
}

// --- One program per session ---

// A second start while the program runs (its window hidden): the running program's window
// comes back and the second start ends with 0 at once, leaving the settings file, the hotkey,
// the tray and the sound device to the first. Today's fault was a second program whose hotkey
// fallback overwrote the user's hotkey.
TEST_F(ProgramTest, SecondStartShowsTheRunningWindowAndLeaves) {
  XDisplay x;
  ASSERT_TRUE(x.ok());
  SessionBus bus(sandbox_->bus_address());
  ASSERT_TRUE(bus.ok()) << bus.error();
  // The exact bytes are kept so that the file can later be compared byte for byte, not just as
  // JSON.
  const std::string stored = "{\n  \"key\": \"F6\",\n  \"ctrl\": true,\n  \"shift\": false,\n  \"alt\": true\n}";
  sandbox_->write_config(stored);
  Program& first = start();
  ASSERT_TRUE(first.wait_until_set_up()) << first.out();
  ASSERT_TRUE(find(first.records(), "INFO", kHotkey, "Global hotkey registered: Ctrl+Alt+F6")) << first.out();
  auto window = wait_for_main_window(x);
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_for_tray(bus));
  x.request_close(window->id);
  ASSERT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && !now->viewable;
  })) << "the window did not hide";

  // The second program is a local object, not program_, so its destructor ends it when the test
  // body ends. Its name keeps its output files apart from the first's.
  Program second(*sandbox_, {}, "second");
  auto ending = second.wait_for_end(30s);
  ASSERT_TRUE(ending) << "the second start keeps running beside the first";
  EXPECT_TRUE(ending->clean()) << ending->describe() << "\n" << second.err();
  EXPECT_TRUE(eventually([&] {
    auto now = x.describe(window->id);
    return now && now->viewable;
  })) << "the running program's window was not shown";

  EXPECT_TRUE(first.running());
  EXPECT_EQ(read_file(sandbox_->config_json()), stored);
  // No records at all: the second start left before set-up wrote its first log line.
  EXPECT_TRUE(second.records().empty()) << second.out();
  int starts = 0;
  // Both programs share the sandbox's log file, so one "Audio stream started" means only the first
  // opened the sound device.
  for (const auto& r : parse_log(read_file(sandbox_->log_file())))
    if (r.message.starts_with("Audio stream started")) ++starts;
  EXPECT_EQ(starts, 1) << "the second start opened the sound device";
  EXPECT_FALSE(bus.find_tray_item(second.pid())) << "the second start showed a tray icon";
  // kBadAccess from this connection's grab shows that Ctrl+Alt+F6 is still held, by the first
  // program.
  EXPECT_EQ(x.grab_key("F6", kControl | kAlt), kBadAccess) << "the first program lost its hotkey";
  EXPECT_EQ(x.app_windows(first.pid()).size(), 1u);
}

}  // namespace
}  // namespace vq::test
