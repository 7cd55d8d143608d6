#include "platform/framework/runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "lib/log.hpp"
#include "platform/folders/folders.hpp"
#include "platform/framework/bridge_script.hpp"
#include "platform/framework/command_args.hpp"
#include "platform/framework/url.hpp"

namespace vq::framework {

// ---------------------------------------------------------------- helpers

namespace {

// GLib hands a function to the main thread under its own futex-based lock, which
// ThreadSanitizer cannot see; these marks tell it that the hand-over orders the two threads.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
void handed_over(void* fn) { __tsan_release(fn); }
void taken_over(void* fn) { __tsan_acquire(fn); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

gboolean run_function(gpointer data) {
  taken_over(data);
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_function(gpointer data) {
  taken_over(data);
  delete static_cast<std::function<void()>*>(data);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_'; });
}

// Emits events from any thread; a handle that outlives the application does nothing.
class Emitter : public vq::EventSink {
 public:
  explicit Emitter(std::weak_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  void emit(std::string_view event, std::string payload_json) override {
    on_main_thread([weak = runtime_, event = std::string(event), payload = std::move(payload_json)] {
      if (auto runtime = weak.lock()) runtime->deliver(event, payload);
    });
  }

 private:
  std::weak_ptr<Runtime> runtime_;
};

}  // namespace

void on_main_thread(std::function<void()> fn) {
  auto* handed = new std::function<void()>(std::move(fn));
  handed_over(handed);
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_function, handed, free_function);
}

PendingReply::PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
    : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}

PendingReply::~PendingReply() = default;

void PendingReply::settle(const std::expected<std::string, std::string>& answer) {
  if (!reply) return;
  std::string text;
  if (answer) {
    // The answer must be one JSON value; a broken one becomes an error, never a broken page.
    auto parsed = json::parse(*answer);
    // Written again in the answer's own member order: that is the record's field order.
    text = parsed ? "{\"ok\":" + json::to_compact(json::OrderedJson::parse(*answer)) + "}"
                  : "{\"error\":" + json::quote("invalid answer: " + parsed.error()) + "}";
  } else {
    text = "{\"error\":" + json::quote(answer.error()) + "}";
  }
  UniqueCPtr<JSCValue, g_object_unref> value(jsc_value_new_string(context.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
  reply.reset();
}

// ---------------------------------------------------------------- App

const ApplicationContext& App::context() const { return runtime_.context; }
const std::optional<Icon>& App::default_window_icon() const { return runtime_.context.default_window_icon; }

bool App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(runtime_.managed_mutex);
  return runtime_.managed.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(runtime_.managed_mutex);
  auto it = runtime_.managed.find(type);
  return it == runtime_.managed.end() ? nullptr : it->second;
}

Window* App::get_window(std::string_view label) { return runtime_.find_window(label); }

vq::EventSinkPtr App::handle() const { return std::make_shared<Emitter>(runtime_.weak_from_this()); }

void App::emit(std::string_view event, std::string payload_json) const {
  handle()->emit(event, std::move(payload_json));
}

void App::exit(int code) const {
  on_main_thread([weak = runtime_.weak_from_this(), code] {
    if (auto runtime = weak.lock()) runtime->request_exit(code);
  });
}

Status App::register_plugin(Plugin plugin) {
  for (const auto& p : runtime_.plugins)
    if (p.name == plugin.name) return fail(fmt::format("plugin {} is already registered", plugin.name));
  for (auto& window : runtime_.windows)
    for (const auto& script : plugin.page_scripts) add_page_script(window->impl_->content.get(), script);
  if (plugin.init) {
    auto status = plugin.init(*this);
    if (!status) return fail(fmt::format("plugin {} failed: {}", plugin.name, status.error()));
  }
  runtime_.plugins.push_back(std::move(plugin));
  return {};
}

Result<std::shared_ptr<Tray>> App::create_tray(TrayConfig config) {
  Status error;
  auto tray = create_tray_impl(runtime_, std::move(config), error);
  if (!tray) return fail(error ? std::string("the tray could not be created") : error.error());
  runtime_.trays.push_back(tray);
  return tray;
}

// ---------------------------------------------------------------- Runtime

Window* Runtime::find_window(std::string_view label) {
  for (auto& w : windows)
    if (w->label() == label) return w.get();
  return nullptr;
}

void Runtime::request_exit(int code) {
  exit_code = code;
  exit_requested = true;
  if (loop) g_main_loop_quit(loop.get());
}

void Runtime::deliver(const std::string& event, const std::string& payload_json) {
  auto payload = json::parse(payload_json);
  if (!payload) return;  // not a JSON value: dropped like any failed emit
  std::string payload_text = json::to_compact(*payload);
  bool delivered = false;
  for (auto& window : windows) delivered = deliver_to(*window, event, payload_text) || delivered;
  if (delivered) return;
  undelivered.push_back({event, std::move(payload_text)});
  if (undelivered.size() > kMaxUndelivered) undelivered.pop_front();
}

bool Runtime::deliver_to(Window& window, const std::string& event, const std::string& payload_text) {
  std::string targets;
  for (const auto& l : window.impl_->listeners)
    if (l.event == event) targets += fmt::format("{}[{},{}]", targets.empty() ? "" : ",", l.handler, l.id);
  if (targets.empty()) return false;
  std::uint64_t delivery = next_delivery++;
  window.impl_->unconfirmed.push_back({delivery, {event, payload_text}});
  evaluate_delivery(*this, window,
                    fmt::format("window.__VELQUOR_DELIVER__&&window.__VELQUOR_DELIVER__({},{},[{}]);",
                                json::quote(event), payload_text, targets),
                    delivery);
  return true;
}

void Runtime::delivery_ran(Window& window, std::uint64_t delivery) {
  // A page runs its evaluations in order: once a later one has run, an earlier failure was the
  // script's own and not the end of the page.
  std::erase_if(window.impl_->unconfirmed, [&](const UnconfirmedEvent& e) { return e.delivery <= delivery; });
}

void Runtime::page_ended(Window& window) {
  auto& impl = *window.impl_;
  impl.listeners.clear();
  // What the page ran has been seen; only what it may not have run is handed on.
  impl.taken.clear();
  for (auto& e : impl.unconfirmed) undelivered.push_back(std::move(e.event));
  impl.unconfirmed.clear();
  while (undelivered.size() > kMaxUndelivered) undelivered.pop_front();
}

void Runtime::deliver_undelivered(Window& window) {
  std::erase_if(undelivered, [&](const PendingEvent& e) {
    if (!deliver_to(window, e.event, e.payload)) return false;
    window.impl_->taken.push_back(e);
    return true;
  });
}

CommandAnswer Runtime::builtin(Window& window, std::string_view module, std::string_view command,
                               const json::Json& args) {
  if (module == "event") {
    auto& impl = *window.impl_;
    if (command == "listen") {
      auto event = arg_string(args, command, "event");
      if (!event) return std::unexpected(event.error());
      if (!valid_event_name(*event))
        return std::unexpected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
      auto handler = arg_value(args, command, "handler");
      if (!handler) return std::unexpected(handler.error());
      if (!handler->is_number_integer())
        return std::unexpected(invalid_args("handler", command, json::invalid_type(*handler, "i64")));
      impl.listeners.push_back({next_listener, *event, handler->get<std::int64_t>()});
      return std::to_string(next_listener++);
    }
    if (command == "unlisten") {
      auto id = arg_value(args, command, "eventId");
      if (!id) return std::unexpected(id.error());
      if (!id->is_number_unsigned())
        return std::unexpected(invalid_args("eventId", command, json::invalid_type(*id, "u64")));
      auto wanted = id->get<std::uint64_t>();
      std::erase_if(impl.listeners, [&](const Listener& l) { return l.id == wanted; });
      return std::string("null");
    }
    return std::nullopt;
  }
  for (auto& plugin : plugins)
    if (plugin.name == module) return plugin.command ? plugin.command(app, command, args) : std::nullopt;
  return std::unexpected(fmt::format("plugin {} not found", module));
}

void Runtime::dispatch(Window& window, bool own_page, std::string name, json::Json args,
                       std::unique_ptr<PendingReply> reply) {
  if (!own_page) {
    reply->settle(std::unexpected(fmt::format("{} not allowed: the page is not the program's own", name)));
    return;
  }
  std::string_view module, command;
  if (split_builtin(name, module, command)) {
    if (auto allowed = context.allowlist.check(name, window.label(), own_page); !allowed) {
      reply->settle(std::unexpected(allowed.error()));
      return;
    }
    auto answer = builtin(window, module, command, args);
    reply->settle(answer ? *answer : std::unexpected(fmt::format("command {} not found", name)));
    if (module == "event" && command == "listen" && answer && *answer) deliver_undelivered(window);
    return;
  }
  if (!command_handler || !worker) {
    reply->settle(std::unexpected(fmt::format("command {} not found", name)));
    return;
  }
  auto at_exit = run_at_exit && run_at_exit(name) ? CommandWorker::AtExit::run : CommandWorker::AtExit::drop;
  // The reply travels to the worker and back; it is settled and released on the main thread.
  auto* pending = reply.release();
  worker->post(at_exit, [handler = command_handler, name = std::move(name), args = std::move(args), pending] {
    CommandAnswer answer;
    try {
      answer = handler(name, args);
    } catch (const std::exception& e) {
      answer = std::unexpected(fmt::format("command {} failed: {}", name, e.what()));
    } catch (...) {
      answer = std::unexpected(fmt::format("command {} failed", name));
    }
    std::expected<std::string, std::string> result = answer
                                                         ? *answer
                                                         : std::unexpected(fmt::format("command {} not found", name));
    on_main_thread([pending, result = std::move(result)] {
      pending->settle(result);
      delete pending;
    });
  });
}

std::string page_url(const WindowConfig& config) {
  return fmt::format("{}://{}/{}", kAssetScheme, kAssetHost,
                     config.url.starts_with('/') ? config.url.substr(1) : config.url);
}

void Runtime::start_window(Window& window) {
  auto& impl = *window.impl_;
  if (impl.started) return;
  impl.started = true;
  webkit_web_view_load_uri(impl.view, page_url(impl.config).c_str());
  if (impl.config.visible) {
    gtk_widget_show_all(impl.window);
    if (impl.config.focus) gtk_window_present(GTK_WINDOW(impl.window));
  }
}

void Runtime::window_destroyed(Window& window) {
  if (shutting_down) return;
  auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.get() == &window; });
  if (it == windows.end()) return;
  window.impl_->window = nullptr;
  // Destroyed later: this runs inside the window's own signal.
  auto doomed = std::shared_ptr<Window>(std::move(*it));
  windows.erase(it);
  on_main_thread([doomed] {});
  if (windows.empty()) request_exit(0);
}

// ---------------------------------------------------------------- web context

namespace {

std::atomic<bool> automation_allowed{false};

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  AssetResponse response{404, "text/plain", "Not Found"};
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  if (url && url->host == kAssetHost && runtime->context.assets) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    response = serve_asset(*runtime->context.assets, path);
  }
  UniqueCPtr<GBytes, g_bytes_unref> bytes(g_bytes_new(response.body.data(), response.body.size()));
  UniqueCPtr<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  UniqueCPtr<WebKitURISchemeResponse, g_object_unref> reply(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), response.status,
                                        response.status == 200   ? "OK"
                                        : response.status == 404 ? "Not Found"
                                                                 : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  Window* window = runtime->windows.empty() ? nullptr : runtime->windows.front().get();
  if (!window) return nullptr;
  auto& impl = *window->impl_;
  // A view driven by WebDriver must be created as such; it replaces the window's view.
  if (!webkit_web_view_is_controlled_by_automation(impl.view)) {
    // The old view's process ends with it: that is no crash to recover from.
    g_signal_handlers_disconnect_by_data(impl.view, &impl);
    gtk_container_remove(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    impl.view = create_view(*runtime, impl, true);
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    impl.started = false;
    impl.listeners.clear();
    runtime->undelivered.insert(runtime->undelivered.begin(), impl.taken.begin(), impl.taken.end());
    impl.taken.clear();
    impl.unconfirmed.clear();
    runtime->start_window(*window);
    gtk_widget_show_all(impl.window);
  }
  return impl.view;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  UniqueCPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), runtime->context.config.product_name.c_str());
  const auto& v = runtime->context.package_info.version;
  webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), runtime);
}

WebKitWebContext* create_web_context(Runtime& runtime) {
  const auto& id = runtime.context.config.identifier;
  std::string data_dir, cache_dir;
  if (auto local = folders::local_data_dir()) data_dir = (*local / id).string();
  cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / id).string();
  UniqueCPtr<WebKitWebsiteDataManager, g_object_unref> data(
      webkit_website_data_manager_new("base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(),
                                      "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_request, &runtime, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  if (automation_allowed.load()) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &runtime);
  }
  return context;
}

enum class Instance { first, second, alone };

void activated(GApplication*, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  if (runtime->on_activate && !runtime->shutting_down) runtime->on_activate(runtime->app);
}

// Takes the identifier's name on the session bus, the way every GApplication does. When
// another process holds it, asks that one to activate (the desktop's own activation call,
// org.freedesktop.Application.Activate) and answers `second`. Without a session bus GLib
// registers the application as a local one: `first`, like a lone start.
Instance claim_instance(const std::string& id, GApplication*& held) {
  if (!g_application_id_is_valid(id.c_str())) return Instance::alone;
  UniqueCPtr<GApplication, g_object_unref> app(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(app.get(), nullptr, nullptr)) return Instance::alone;
  if (!g_application_get_is_remote(app.get())) {
    held = app.release();
    return Instance::first;
  }
  g_application_activate(app.get());
  // The call goes out without waiting for an answer; it must have left before this process does.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return Instance::second;
}

// How long the end of the program waits for a command that is still running (one blocked on
// the network, say) before it leaves the command behind, and as long again for the commands
// kept at the end.
constexpr std::chrono::milliseconds kCommandGrace{250};

// Answers whether every command had ended; one still running is left behind on its thread.
bool shut_down(Runtime& runtime) {
  runtime.shutting_down = true;
  bool commands_ended = !runtime.worker || runtime.worker->stop_within(kCommandGrace);
  // Answers and events already on their way are settled before the windows go.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  if (runtime.unique) {
    g_signal_handlers_disconnect_by_data(runtime.unique.get(), &runtime);
    runtime.unique.reset();
  }
  runtime.trays.clear();
  runtime.windows.clear();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  runtime.loop.reset();
  runtime.web_context.reset();
  return commands_ended;
}

}  // namespace

// ---------------------------------------------------------------- Builder

void allow_automation() { automation_allowed.store(true); }

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::run_at_exit(CommandFilter kept) {
  run_at_exit_ = std::move(kept);
  return *this;
}
Builder& Builder::single_instance(std::function<void(App&)> on_activate) {
  on_activate_ = std::move(on_activate);
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Result<int> Builder::run(ApplicationContext context) {
  // The X window class follows the program name; the desktop entry names it.
  if (!g_get_prgname() && !context.package_info.crate_name.empty())
    g_set_prgname(context.package_info.crate_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (GTK could not be initialised)");
  if (!context.assets) return fail("no page files were given");
  // Before anything else is made: a second start touches nothing of the running one's.
  GApplication* unique = nullptr;
  if (on_activate_ && claim_instance(context.config.identifier, unique) == Instance::second) return 0;

  auto runtime = std::make_shared<Runtime>();
  runtime->unique.reset(unique);
  runtime->on_activate = on_activate_;
  if (unique) g_signal_connect(unique, "activate", G_CALLBACK(activated), runtime.get());
  runtime->context = std::move(context);
  runtime->window_handler = window_handler_;
  runtime->command_handler = command_handler_;
  runtime->run_at_exit = run_at_exit_;
  runtime->main_thread = std::this_thread::get_id();
  // Owning the main context makes every call from another thread queue onto this loop.
  GMainContext* main_context = g_main_context_default();
  if (!g_main_context_acquire(main_context)) return fail("the main loop is owned by another thread");
  static bool named = false;
  if (!named) g_set_application_name(runtime->context.config.product_name.c_str());
  named = true;

  runtime->web_context.reset(create_web_context(*runtime));
  runtime->worker = std::make_unique<CommandWorker>();
  for (const auto& config : runtime->context.config.windows)
    if (config.create) runtime->windows.push_back(create_window(*runtime, config));

  auto fail_start = [&](std::string text) -> Result<int> {
    if (shut_down(*runtime)) g_main_context_release(main_context);
    return fail(std::move(text));
  };
  for (auto& plugin : plugins_)
    if (auto status = runtime->app.register_plugin(std::move(plugin)); !status) return fail_start(status.error());
  plugins_.clear();
  if (setup_)
    if (auto status = setup_(runtime->app); !status) return fail_start(status.error());

  runtime->started = true;
  for (auto& window : runtime->windows) runtime->start_window(*window);
  runtime->loop.reset(g_main_loop_new(main_context, FALSE));
  if (!runtime->exit_requested) g_main_loop_run(runtime->loop.get());
  int code = runtime->exit_code;
  // A command left running keeps the loop owned, so that what it hands to the main thread
  // when it ends (its answer, its events) waits there for good instead of running on its own
  // thread against a page that is gone.
  if (shut_down(*runtime)) g_main_context_release(main_context);
  return code;
}

}  // namespace vq::framework
