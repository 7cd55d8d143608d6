// The framework with a real GTK window and WebKit page under the X server of the test
// environment: window properties, close handling, the page bridge, events, origins.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/log.hpp"
#include "platform/framework/app.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/framework/runtime.hpp"
#include "shell/context.hpp"
#include "support/child_processes.hpp"

namespace vq::test {
const vq::framework::EmbeddedAssetTable& framework_page();
// A close request as a window manager sends it (WM_DELETE_WINDOW); false without a display.
bool request_close(unsigned long window);
}  // namespace vq::test

namespace vq::framework {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// GTK also names its hidden group-leader window after the application: the program's
// window is the one of the normal type.
std::string main_window_id() {
  std::string ids = run_command("xdotool search --name '^VelquorAI$' 2>/dev/null");
  std::istringstream in(ids);
  for (std::string id; in >> id;)
    if (run_command("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>&1").find("_NET_WM_WINDOW_TYPE_NORMAL") !=
        std::string::npos)
      return id;
  return "";
}

std::string window_info() {
  std::string id = main_window_id();
  return id.empty() ? std::string("no window") : run_command("xwininfo -id " + id + " 2>&1");
}

std::string info_field(const std::string& info, const std::string& field) {
  std::smatch m;
  if (std::regex_search(info, m, std::regex(field + ":\\s*(\\S+)"))) return m[1];
  return "";
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class FrameworkWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("VQ_TEST_X")) return;
    // Per-user folders of this test only, with a stand-in default browser for web links.
    root_ = (std::getenv("XDG_RUNTIME_DIR") ? fs::path(std::getenv("XDG_RUNTIME_DIR")) : fs::temp_directory_path()) /
            "vq-framework-test";
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    opened_ = root_ / "opened.txt";
    fs::remove(opened_);  // an earlier run in the same folders (ctest --repeat) left its links
    std::ofstream(root_ / "browser.sh") << "#!/bin/sh\necho \"$1\" >> " << opened_.string() << "\n";
    fs::permissions(root_ / "browser.sh", fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/vq-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << (root_ / "browser.sh").string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vq-test-browser.desktop\n"
        << "x-scheme-handler/http=vq-test-browser.desktop\n";
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }

  void SetUp() override {
    if (!std::getenv("VQ_TEST_X")) GTEST_SKIP() << "needs the X server of scripts/test-env.sh (VQ_TEST_X)";
    auto ctx = shell::generated_context(vq::test::framework_page());
    ASSERT_TRUE(ctx) << ctx.error();
    context_ = std::move(*ctx);
  }

  static inline fs::path root_;
  static inline fs::path opened_;
  ApplicationContext context_;
};

// Ends a run that hangs with exit code 99. It goes with its run, so that it never fires into a
// later test's run.
struct HangGuard {
  App* app = nullptr;
  guint source = 0;
  void arm(App& a) {
    app = &a;
    source = g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<HangGuard*>(p);
          self->source = 0;
          self->app->exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  HangGuard() = default;
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  ~HangGuard() {
    if (source) g_source_remove(source);
  }
};

struct Reports {
  std::mutex mutex;
  std::map<std::string, json::Json> values;
  std::vector<json::Json> echoes;
  void put(const std::string& name, json::Json value) {
    std::lock_guard lock(mutex);
    values[name] = std::move(value);
  }
  json::Json get(const std::string& name) {
    std::lock_guard lock(mutex);
    return values.count(name) ? values[name] : json::Json();
  }
};

TEST_F(FrameworkWindow, ShowsThePageAndCarriesCommandsEventsAndRefusals) {
  httplib::Server foreign;
  std::atomic<int> foreign_hits{0};
  foreign.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++foreign_hits;
    res.set_content("<script>window.webkit.messageHandlers.velquor.postMessage('{}')</script>", "text/html");
  });
  int port = foreign.bind_to_any_port("127.0.0.1");
  std::thread server([&] { foreign.listen_after_bind(); });

  Reports reports;
  HangGuard hang_guard;
  App* app = nullptr;
  EventSinkPtr handle;
  std::vector<std::thread> emitters;
  std::vector<std::pair<std::string, WindowEventKind>> window_events;
  std::string window_checks;
  vq::log::Capture capture;

  auto emit_from_thread = [&](std::vector<std::pair<std::string, std::string>> events) {
    emitters.emplace_back([handle, events] {
      for (const auto& [name, payload] : events) handle->emit(name, payload);
    });
  };

  // Runs on the command worker after the page is done: the window as X sees it, then a close request.
  auto check_window = [&]() {
    std::string info = window_info();
    std::string checks;
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) checks += what + "\n";
    };
    expect(info_field(info, "Width") == "480", "width is " + info_field(info, "Width"));
    expect(info_field(info, "Height") == "680", "height is " + info_field(info, "Height"));
    expect(info_field(info, "Map State") == "IsViewable", "map state is " + info_field(info, "Map State"));
    std::string id = info_field(info, "Window id");
    std::string props = run_command("xprop -id " + id +
                                    " WM_NAME _NET_WM_NAME _NET_WM_STATE WM_NORMAL_HINTS "
                                    "_NET_WM_WINDOW_TYPE 2>&1");
    expect(props.find("WM_NAME(UTF8_STRING) = \"VelquorAI\"") != std::string::npos ||
               props.find("WM_NAME(STRING) = \"VelquorAI\"") != std::string::npos,
           "title: " + props);
    expect(props.find("_NET_WM_WINDOW_TYPE_NORMAL") != std::string::npos, "not a normal window: " + props);
    expect(props.find("SKIP_TASKBAR") == std::string::npos, "skips the taskbar: " + props);
    expect(props.find("program specified location") == std::string::npos, "placed by the program: " + props);
    expect(props.find("maximum size") == std::string::npos, "not resizable: " + props);
    if (const char* shot = std::getenv("VQ_SCREENSHOT")) run_command(std::string("import -window root ") + shot);

    expect(vq::test::request_close(std::stoul(id, nullptr, 16)), "no display for the close request");
    expect(wait_for([] { return info_field(window_info(), "Map State") == "IsUnMapped"; }),
           "still mapped after the close request");
    expect(wait_for([&] { return fs::exists(opened_); }), "the web link did not reach the default browser");
    window_checks = checks;
  };

  Builder builder;
  builder.plugin(shell_plugin())
      .setup([&](App& a) -> Status {
        app = &a;
        handle = a.handle();
        if (auto s = a.register_plugin(logging_plugin()); !s) return s;
        EXPECT_TRUE(a.manage(std::string("first")));
        EXPECT_FALSE(a.manage(std::string("second")));
        EXPECT_EQ(*a.state<std::string>(), "first");
        EXPECT_EQ(a.state<int>(), nullptr);
        EXPECT_NE(a.get_window("main"), nullptr);
        EXPECT_EQ(a.get_window("other"), nullptr);
        VQ_INFO(vq::log::kApp, "framework test set-up ran");
        // No page can listen yet: these wait for the first listener of their name.
        a.emit("early", R"({"n":1})");
        a.emit("early", "not json");
        handle->emit("early", "\"two\"");
        hang_guard.arm(a);
        return {};
      })
      .on_window_event([&](Window& window, WindowEvent& event) {
        window_events.emplace_back(window.label(), event.kind());
        if (event.kind() == WindowEventKind::close_requested) {
          event.prevent_close();
          EXPECT_TRUE(window.hide());
        }
      })
      .invoke_handler([&](const std::string& name, const json::Json& args) -> CommandAnswer {
        EXPECT_NE(std::this_thread::get_id(), std::thread::id());
        if (name == "echo") {
          std::lock_guard lock(reports.mutex);
          reports.echoes.push_back(args);
          return json::to_compact(args);
        }
        if (name == "fail") return std::unexpected(std::string("boom: no luck"));
        if (name == "config")
          return json::to_compact(json::Json{{"foreign", fmt::format("http://127.0.0.1:{}", port)}});
        if (name != "report") return std::nullopt;
        std::string what = args.value("name", "");
        reports.put(what, args.value("value", json::Json()));
        if (what == "listening")
          emit_from_thread({{"tick", R"({"n":1,"text":"\u00fc"})"},
                            {"tick", "\"second\""},
                            {"tick", "not json"},
                            {"probe", "null"}});
        if (what == "unlistened") emit_from_thread({{"tick", "3"}, {"probe", "null"}});
        if (what == "early-listening") emit_from_thread({{"early", "3"}, {"probe", "null"}});
        if (what == "done" || what == "page-error") {
          if (what == "done") check_window();
          app->exit(7);
        }
        return std::string("null");
      });

  auto code = builder.run(context_);
  for (auto& t : emitters) t.join();
  foreign.stop();
  server.join();

  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7) << "page error: " << reports.get("page-error");
  EXPECT_EQ(window_checks, "");

  EXPECT_EQ(reports.get("bridge"), json::Json::array({"invoke", "listen"}));
  EXPECT_EQ(reports.get("echo"), (json::Json{{"text", "h\u00e9llo \"quoted\" </script>"},
                                             {"n", 5},
                                             {"list", json::Json::array({1, nullptr, true})}}));
  EXPECT_EQ(reports.get("echo-no-args"), json::Json::object());
  EXPECT_EQ(reports.get("fail"), (json::Json{{"rejected", "boom: no luck"}}));
  EXPECT_EQ(reports.get("unknown"), (json::Json{{"rejected", "command no_such_command not found"}}));
  EXPECT_TRUE(reports.get("log").contains("rejected")) << reports.get("log");
  EXPECT_EQ(reports.get("deep-link"), (json::Json{{"rejected", "plugin deep-link not found"}}));
  EXPECT_TRUE(reports.get("bad-args").contains("rejected")) << reports.get("bad-args");
  EXPECT_TRUE(reports.get("bad-event").contains("rejected")) << reports.get("bad-event");
  EXPECT_EQ(reports.get("open-file"), (json::Json{{"rejected", "not allowed to open file:///notes.txt"}}));

  // Emitted from another thread, in order, payload under "payload"; the broken payload is dropped.
  auto ticks = reports.get("ticks");
  ASSERT_TRUE(ticks.is_array() && ticks.size() == 2) << ticks;
  EXPECT_EQ(ticks[0]["event"], "tick");
  EXPECT_EQ(ticks[0]["payload"], (json::Json{{"n", 1}, {"text", "\u00fc"}}));
  EXPECT_TRUE(ticks[0]["id"].is_number());
  EXPECT_EQ(ticks[1]["payload"], "second");
  EXPECT_EQ(reports.get("ticks-after-unlisten"), 2);
  // Set-up's events reached the first listener once it listened, in order, and only it; a
  // later event reached both.
  EXPECT_EQ(reports.get("early"), (json::Json{{"first", json::Json::array({json::Json{{"n", 1}}, "two", 3})},
                                              {"second", json::Json::array({3})}}));

  // Calls from other origins never reached the program's commands.
  auto frame = reports.get("frame");
  EXPECT_NE(frame.value("kind", ""), "timeout") << frame;
  if (frame.value("kind", "") == "answer") {
    EXPECT_NE(frame["text"].get<std::string>().find("not allowed"), std::string::npos) << frame;
  }
  for (const auto& echo : reports.echoes) EXPECT_FALSE(echo.contains("from")) << echo;
  auto navigation = reports.get("navigation");
  EXPECT_EQ(navigation["before"], navigation["after"]) << navigation;
  EXPECT_EQ(navigation["before"], "app://localhost/index.html");
  EXPECT_EQ(foreign_hits, 0);

  // The web link went to the default browser; the file link went nowhere.
  std::ifstream opened(opened_);
  std::string line, all;
  while (std::getline(opened, line)) all += line + "\n";
  EXPECT_EQ(all, "https://example.invalid/docs?x=1\n");

  ASSERT_FALSE(window_events.empty());
  EXPECT_EQ(std::count(window_events.begin(), window_events.end(),
                       std::pair<std::string, WindowEventKind>{"main", WindowEventKind::close_requested}),
            1);

  // The logging plugin writes to the per-user log folder named after the identifier.
  std::ifstream log(root_ / "data/ai.velquor.app/logs/VelquorAI.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("framework test set-up ran"), std::string::npos);
}

// The page's web process ends as in a crash while the page waits for a command's answer:
// the page comes back from its own address, events meant for it meanwhile reach the new page,
// and a page that keeps crashing is left alone.
TEST_F(FrameworkWindow, PageComesBackAfterItsWebProcessEndsUntilItKeepsEnding) {
  context_.config.windows.front().url = "crash.html";
  vq::log::Capture capture;
  HangGuard hang_guard;
  App* app = nullptr;
  EventSinkPtr handle;
  std::vector<json::Json> loads;  // written and read on the command worker until the run ends
  std::string page_error;
  std::string failed_steps;
  auto step = [&](bool ok, const std::string& what) {
    if (!ok) failed_steps += what + "\n";
    return ok;
  };
  auto ends_logged = [&] { return capture.messages(kLogTarget).size(); };
  // Everything handed to the main thread before (an emitted event, say) has been handled there.
  auto main_thread_caught_up = [] {
    auto done = std::make_shared<std::promise<void>>();
    auto handled = done->get_future();
    on_main_thread([done] { done->set_value(); });
    return handled.wait_for(5s) == std::future_status::ready;
  };
  auto web_process = [&]() -> pid_t {
    std::vector<pid_t> found;
    step(wait_for([&] { return (found = vq::test::children_named(getpid(), vq::test::kWebProcessName)).size() == 1; }),
         "not one web process");
    return found.empty() ? -1 : found.front();
  };

  // Runs on the command worker while the page waits for the answer of its nth "loaded".
  auto end_page = [&](std::size_t n) {
    pid_t web = web_process();
    if (web <= 0) return;
    if (n == 1) {
      // An event handed to the page just before its end, which the page never ran: the process
      // is stopped when the event goes out and killed without running again.
      ::kill(web, SIGSTOP);
      step(wait_for([&] { return vq::test::process_stopped(web); }), "the web process did not stop");
      handle->emit("gap", "\"in flight\"");
      step(main_thread_caught_up(), "the main thread is stuck");
      ::kill(web, SIGKILL);
      step(wait_for([&] { return vq::test::process_gone(web); }), "the web process did not end");
    } else {
      step(vq::test::crash_process(web), "the web process did not end");
    }
    if (!step(wait_for([&] { return ends_logged() >= n; }), fmt::format("end {} was not logged", n))) return;
    // No page listens now: this one waits for the next page.
    if (n == 1) handle->emit("gap", "\"after the end\"");
  };

  Builder builder;
  builder
      .setup([&](App& a) -> Status {
        app = &a;
        handle = a.handle();
        hang_guard.arm(a);
        return {};
      })
      .invoke_handler([&](const std::string& name, const json::Json& args) -> CommandAnswer {
        if (name == "emit-probe") {
          handle->emit("probe", "null");
          return std::string("null");
        }
        if (name == "page-error") {
          page_error = args.dump();
          app->exit(8);
          return std::string("null");
        }
        if (name != "loaded") return std::nullopt;
        loads.push_back(args);
        end_page(loads.size());
        if (loads.size() == 3) {
          // Given up: no fourth page comes.
          std::this_thread::sleep_for(2s);
          app->exit(7);
        }
        return std::string("null");  // answers a page that has ended
      });

  auto code = builder.run(context_);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7) << "page error: " << page_error << "\nfailed: " << failed_steps << "loads: " << loads.size();
  EXPECT_EQ(failed_steps, "");
  ASSERT_EQ(loads.size(), 3u);
  for (const auto& load : loads) EXPECT_EQ(load["href"], "app://localhost/crash.html");
  EXPECT_EQ(loads[0]["gaps"], json::Json::array());
  EXPECT_EQ(loads[1]["gaps"], json::Json::array({"in flight", "after the end"}));
  // What the second page had received stays with it.
  EXPECT_EQ(loads[2]["gaps"], json::Json::array());
  EXPECT_EQ(capture.messages(kLogTarget),
            (std::vector<std::string>{
                "The web process of window main crashed; loading the page again",
                "The web process of window main crashed; loading the page again",
                "The web process of window main crashed; it has ended 3 times within 60 s, so the page is not "
                "loaded again",
            }));
}

TEST_F(FrameworkWindow, EndsWhenTheLastWindowClosesOrSetUpFailsOrExitsEarly) {
  // Not prevented: the window goes and with it the application, exit code 0.
  Builder closing;
  std::vector<WindowEventKind> seen;
  std::thread closer;
  closing
      .setup([&](App&) -> Status {
        closer = std::thread([] {
          ASSERT_TRUE(wait_for([] { return info_field(window_info(), "Map State") == "IsViewable"; }));
          ASSERT_TRUE(vq::test::request_close(std::stoul(info_field(window_info(), "Window id"), nullptr, 16)));
        });
        return {};
      })
      .on_window_event([&](Window&, WindowEvent& event) { seen.push_back(event.kind()); });
  auto code = closing.run(context_);
  closer.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEventKind::close_requested), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), WindowEventKind::destroyed), seen.end());
  EXPECT_EQ(window_info().find("IsViewable"), std::string::npos);

  Builder failing;
  failing.setup([](App&) -> Status { return fail("Audio init failed: no device"); });
  auto failed = failing.run(context_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Audio init failed: no device");

  Builder early;
  early.setup([](App& app) -> Status {
    app.exit(3);
    return {};
  });
  auto early_code = early.run(context_);
  ASSERT_TRUE(early_code) << early_code.error();
  EXPECT_EQ(*early_code, 3);

  // A handle kept after the application ended does nothing.
  EventSinkPtr kept;
  Builder keeping;
  keeping.setup([&](App& app) -> Status {
    kept = app.handle();
    app.exit(0);
    return {};
  });
  ASSERT_TRUE(keeping.run(context_));
  kept->emit("late", "true");
}

TEST_F(FrameworkWindow, TrayMenuItemsReachTheMenuHandler) {
  std::vector<std::string> chosen;
  Status bad_icon;
  Builder builder;
  builder.setup([&](App& app) -> Status {
    TrayConfig config;
    config.icon = *app.default_window_icon();
    config.tooltip = "VelquorAI";
    config.menu = {MenuItem::item("show", "Show VelquorAI"), MenuItem::separator_item(),
                   MenuItem::item("quit", "Quit")};
    config.secondary_activate_item = "show";
    config.on_menu = [&](App& a, const std::string& id) {
      chosen.push_back(id);
      if (id == "quit") a.exit(0);
    };
    auto tray = app.create_tray(config);
    if (!tray) return fail(tray.error());
    EXPECT_FALSE((*tray)->activate_item("nothing"));
    EXPECT_TRUE((*tray)->activate_item("show"));
    EXPECT_TRUE((*tray)->activate_item("quit"));

    TrayConfig broken = config;
    broken.icon.width = 16;  // 4,096 bytes are not a 16x32 image
    auto refused = app.create_tray(broken);
    bad_icon = refused ? Status{} : fail(refused.error());
    return {};
  });
  auto code = builder.run(context_);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(chosen, (std::vector<std::string>{"show", "quit"}));
  EXPECT_FALSE(bad_icon);
}

}  // namespace
}  // namespace vq::framework
