#pragma once
// Internal: the state of one running application, shared by the files of this folder.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "lib/c_handle.hpp"
#include "platform/framework/app.hpp"
#include "platform/framework/command_worker.hpp"
#include "platform/framework/page_ends.hpp"

namespace vq::framework {

struct Listener {
  std::uint64_t id;
  std::string event;
  std::int64_t handler;  // the page's handler number
};

struct PendingEvent {
  std::string event;
  std::string payload;  // compact JSON
};

// An event evaluated into a page whose evaluation has not reported back yet.
struct UnconfirmedEvent {
  std::uint64_t delivery;
  PendingEvent event;
};

struct Window::Impl {
  Runtime* runtime = nullptr;
  Window* owner = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  UniqueCPtr<WebKitUserContentManager, g_object_unref> content;
  std::vector<Listener> listeners;
  // Events the page took from the runtime's undelivered ones: they go back when WebDriver
  // replaces the view before anybody saw that page.
  std::vector<PendingEvent> taken;
  // Events handed to the page that it may not have run: they go back when its process ends.
  std::deque<UnconfirmedEvent> unconfirmed;
  PageEnds ends;
  std::string token;  // proves a call comes from the window's own page (hex, never logged)
  bool started = false;
};

// An answer the page waits for; settled on the main thread.
struct PendingReply {
  UniqueCPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  UniqueCPtr<JSCContext, g_object_unref> context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c);
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply();
  void settle(const std::expected<std::string, std::string>& answer);
};

struct Runtime : std::enable_shared_from_this<Runtime> {
  ApplicationContext context;
  WindowEventHandler window_handler;
  CommandHandler command_handler;
  CommandFilter run_at_exit;
  std::vector<Plugin> plugins;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::shared_ptr<Tray>> trays;
  UniqueCPtr<WebKitWebContext, g_object_unref> web_context;
  UniqueCPtr<GMainLoop, g_main_loop_unref> loop;
  std::unique_ptr<CommandWorker> worker;
  // Holds the application's name on the session bus (single-instance mode); may be null.
  UniqueCPtr<GApplication, g_object_unref> unique;
  std::function<void(App&)> on_activate;
  App app{*this};
  std::thread::id main_thread;
  int exit_code = 0;
  bool exit_requested = false;
  bool shutting_down = false;
  bool started = false;
  std::uint64_t next_listener = 1;
  std::uint64_t next_delivery = 1;
  // Events that found no listener, oldest first: set-up emits before any page can listen, and a
  // page listens only once it has loaded. Each goes to the first page that listens for it.
  std::deque<PendingEvent> undelivered;
  static constexpr std::size_t kMaxUndelivered = 64;

  mutable std::mutex managed_mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;

  Window* find_window(std::string_view label);
  void request_exit(int code);  // main thread
  void deliver(const std::string& event, const std::string& payload_json);
  // Hands the window's listeners the undelivered events they now listen for, in order.
  void deliver_undelivered(Window& window);
  // Evaluates the delivery in the window when it listens for the event (answers whether it does).
  bool deliver_to(Window& window, const std::string& event, const std::string& payload_text);
  // The page has run the evaluation of that delivery.
  void delivery_ran(Window& window, std::uint64_t delivery);
  // The window's web process has ended: its page listens no more, and what it may not have
  // run waits for the next page.
  void page_ended(Window& window);
  void dispatch(Window& window, bool own_page, std::string name, json::Json args, std::unique_ptr<PendingReply> reply);
  CommandAnswer builtin(Window& window, std::string_view module, std::string_view command, const json::Json& args);
  void start_window(Window& window);
  void window_destroyed(Window& window);
};

std::unique_ptr<Window> create_window(Runtime& runtime, const WindowConfig& config);
// The address of the window's page, served from the asset table.
std::string page_url(const WindowConfig& config);
// Evaluates a delivery script in the window's page; one that ran is reported to delivery_ran.
void evaluate_delivery(Runtime& runtime, Window& window, const std::string& script, std::uint64_t delivery);
WebKitWebView* create_view(Runtime& runtime, Window::Impl& impl, bool automation);
GdkPixbuf* icon_pixbuf(const Icon& icon);  // a new reference, or nullptr
// Injects `source` at document start into the top frame of every page of `content`.
void add_page_script(WebKitUserContentManager* content, const std::string& source);
std::shared_ptr<Tray> create_tray_impl(Runtime& runtime, TrayConfig config, Status& error);

// Runs fn on the main thread (now, when called there).
void on_main_thread(std::function<void()> fn);

inline constexpr std::string_view kLogTarget = "velquorai::framework";

}  // namespace vq::framework
