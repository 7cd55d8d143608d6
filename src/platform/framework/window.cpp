/*
 * Builds the GTK toplevel windows that host a WebKit page and connects them to the Runtime.
 * create_window builds a content manager carrying the bridge script and a random per-window token,
 * then a web view and a toplevel window, and hands the Window::Impl to static callbacks as user
 * data. Those callbacks send navigations through decide_navigation and pass page messages and
 * window events to the Runtime. They also reload a page whose web process ended, as PageEnds
 * allows. Script deliveries are evaluated asynchronously and reported only while both the Runtime
 * and the window still exist.
 */
#include <fmt/format.h>

#include <random>

#include "lib/log.hpp"
#include "platform/framework/bridge_script.hpp"
#include "platform/framework/navigation.hpp"
#include "platform/framework/runtime.hpp"
#include "platform/framework/url.hpp"

namespace vq::framework {

namespace {

void open_externally(const char* uri) {
  UniqueCPtr<GError, g_error_free> error;
  // Failure is only logged; the navigation is ignored by the caller either way.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, out_ptr(error))) {
    // The address is the page's own link, not a secret.
    g_warning("cannot open %s: %s", uri, error ? error->message : "unknown error");
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves response decisions to WebKit's default handling; every other decision
  // is settled here, and the handler then returns TRUE.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link counts as the user's only when it was clicked and the click came from a user gesture,
  // so script-driven link navigations are not treated as the user's own.
  bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_is_user_gesture(action);
  // A null request address is judged as an empty string. The second argument says whether the page
  // asked for a new window.
  switch (decide_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, user_link)) {
    case NavigationVerdict::allow: webkit_policy_decision_use(decision); break;
    case NavigationVerdict::open_externally:
      open_externally(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

// Returning no view means a request from the page to open a new web view creates nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners of its own yet.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window::Impl*>(data)->listeners.clear();
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended on request";
  }
  // Reached for any reason value the switch does not name.
  return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  // Ending the program ends the page's process too; nothing is brought back then.
  if (impl.runtime->shutting_down || view != impl.view) return;
  impl.runtime->page_ended(*impl.owner);
  std::string what = fmt::format("The web process of window {} {}", impl.config.label, termination_text(reason));
  // The PageEnds counter decides from the current time whether to reload, give up after kLimit
  // ends within kPeriod, or only log.
  switch (impl.ends.count(PageEnds::Clock::now())) {
    case AfterPageEnd::reload:
      VQ_WARN(kLogTarget, "{}; loading the page again", what);
      // The page's own address: the process may have been showing another one.
      webkit_web_view_load_uri(view, page_url(impl.config).c_str());
      break;
    case AfterPageEnd::give_up:
      VQ_ERROR(kLogTarget, "{}; it has ended {} times within {} s, so the page is not loaded again", what,
               PageEnds::kLimit, PageEnds::kPeriod.count());
      break;
    case AfterPageEnd::stay_down: VQ_WARN(kLogTarget, "{}", what); break;
  }
}

// Heap-allocated per asynchronous evaluation and owned by delivery_evaluated. The weak runtime
// lets the callback notice a Runtime that was destroyed while the script ran.
struct DeliveryEvaluation {
  std::weak_ptr<Runtime> runtime;
  Window* window;
  std::uint64_t delivery;
};

void delivery_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the object created in evaluate_delivery, so it is freed on every
  // return path.
  std::unique_ptr<DeliveryEvaluation> evaluation(static_cast<DeliveryEvaluation*>(data));
  UniqueCPtr<GError, g_error_free> error;
  UniqueCPtr<JSCValue, g_object_unref> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, out_ptr(error)));
  auto runtime = evaluation->runtime.lock();
  // A failed evaluation is not reported as run.
  if (error || !runtime) return;
  // The window may have gone meanwhile; only a window still listed is touched.
  for (auto& window : runtime->windows)
    if (window.get() == evaluation->window) runtime->delivery_ran(*window, evaluation->delivery);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  // The reply is wrapped first so that every rejection below settles it, and TRUE tells WebKit a
  // reply will be sent.
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    pending->settle(std::unexpected(std::string("invalid message: expected a JSON text")));
    return TRUE;
  }
  UniqueCPtr<gchar, g_free> raw(jsc_value_to_string(value));
  auto message = json::parse(raw ? raw.get() : "");
  // The message must be a JSON object whose "cmd" is a string. A missing "args" defaults to an
  // empty object, but any non-object value is refused.
  if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    pending->settle(std::unexpected(std::string("invalid message: expected {cmd, args}")));
    return TRUE;
  }
  std::string name = (*message)["cmd"].get<std::string>();
  json::Json args = message->value("args", json::Json::object());
  if (!args.is_object()) {
    pending->settle(std::unexpected(fmt::format("command {} arguments must be an object", name)));
    return TRUE;
  }
  // Both the page's address and the page's secret must be the program's own: frames of
  // another origin inside the page have the address but not the secret.
  const char* page = webkit_web_view_get_uri(impl.view);
  auto token = message->find("token");
  // A message that fails this check is still dispatched, marked as not coming from the own page,
  // and the Runtime decides what that permits.
  bool own_page = page && is_own_origin(page) && token != message->end() && token->is_string() &&
                  token->get<std::string>() == impl.token;
  impl.runtime->dispatch(*impl.owner, own_page, std::move(name), std::move(args), std::move(pending));
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  WindowEvent event(WindowEventKind::close_requested);
  if (impl.runtime->window_handler) impl.runtime->window_handler(*impl.owner, event);
  // TRUE stops GTK from closing the window. This happens only if the handler prevented the close
  // on the event.
  return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  // During shutdown neither the handler nor the Runtime hears about the destruction.
  if (impl.runtime->shutting_down) return;
  WindowEvent event(WindowEventKind::destroyed);
  if (impl.runtime->window_handler) impl.runtime->window_handler(*impl.owner, event);
  impl.runtime->window_destroyed(*impl.owner);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  WindowEvent event(focus->in ? WindowEventKind::focused : WindowEventKind::unfocused);
  if (impl.runtime->window_handler) impl.runtime->window_handler(*impl.owner, event);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

// Frees the copy made in icon_pixbuf once the pixbuf lets go of it.
void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

std::string random_token() {
  std::random_device random;
  std::string token;
  // Eight draws, each printed as at least eight zero-padded hex digits, make the page's secret.
  // bridge_script gives it to the page, and on_script_message compares it.
  for (int i = 0; i < 8; ++i) token += fmt::format("{:08x}", random());
  return token;
}

// The page is dark; the pop-ups that GTK draws for it (the open list of a <select>) follow
// the GTK theme, so they take its dark variant, with the page's own colours on the list.
void use_dark_popups() {
  // Function-local flag: the GTK setting and the CSS provider are installed once per process,
  // however many windows are created.
  static bool done = false;
  if (done) return;
  done = true;
  if (GtkSettings* gtk = gtk_settings_get_default())
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  UniqueCPtr<GtkCssProvider, g_object_unref> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(),
                                  "treeview.view { background-color: #1e293b; color: #f1f5f9; }"
                                  "treeview.view:selected { background-color: #155e75; color: #f1f5f9; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  // The buffer must hold exactly width × height × 4 bytes of RGBA, for example 1024 bytes for a 16
  // × 16 icon; anything else, or a zero side, yields nullptr.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  auto* copy = static_cast<guchar*>(g_memdup2(icon.rgba.data(), icon.rgba.size()));
  // The pixbuf owns the copied pixels, with alpha and 8 bits per sample, rows of width × 4 bytes,
  // freed through free_pixels.
  return gdk_pixbuf_new_from_data(copy, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4), free_pixels,
                                  nullptr);
}

void add_page_script(WebKitUserContentManager* content, const std::string& source) {
  UniqueCPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());  // takes its own reference
}

WebKitWebView* create_view(Runtime& runtime, Window::Impl& impl, bool automation) {
  // The content manager is a construction property, so it must be ready, with its scripts and
  // message handler, before the view is made.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context.get(),
                                            "user-content-manager", impl.content.get(), "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, impl.config.devtools);
  // Together with on_create and the new-window verdict in on_decide_policy, this keeps page script
  // from opening windows on its own.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without hardware GL (virtual machines, remote sessions) accelerated compositing leaves
  // elements with a backdrop blur unpainted; the small page paints well in software.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // All four handlers receive the Impl; ~Window disconnects them by that same pointer before the
  // Impl goes away.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &impl);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &impl);
  return view;
}

void evaluate_delivery(Runtime& runtime, Window& window, const std::string& script, std::uint64_t delivery) {
  // A window without a view has nothing to deliver into, and the delivery is never reported as
  // run.
  if (!window.impl_->view) return;
  webkit_web_view_evaluate_javascript(window.impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, delivery_evaluated,
                                      new DeliveryEvaluation{runtime.weak_from_this(), &window, delivery});
}

std::unique_ptr<Window> create_window(Runtime& runtime, const WindowConfig& config) {
  auto window = std::make_unique<Window>(std::make_unique<Window::Impl>());
  auto& impl = *window->impl_;
  impl.runtime = &runtime;
  // The owner back-pointer lets the callbacks, which see only the Impl, hand the Window to the
  // Runtime.
  impl.owner = window.get();
  impl.config = config;

  impl.token = random_token();
  impl.content.reset(webkit_user_content_manager_new());
  // The bridge script is added before the runtime's extra page scripts.
  add_page_script(impl.content.get(), bridge_script(impl.token));
  for (const auto& script : runtime.context.extra_page_scripts) add_page_script(impl.content.get(), script);
  // Connected before the handler is registered, so no message arrives unhandled.
  g_signal_connect(impl.content.get(), "script-message-with-reply-received::velquor", G_CALLBACK(on_script_message),
                   &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      impl.content.get(), std::string(kMessageHandlerName).c_str(), nullptr);

  // Must run before the view exists so its pop-ups are drawn with the dark settings.
  use_dark_popups();
  impl.view = create_view(runtime, impl, false);

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  impl.window = GTK_WIDGET(win);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(config.width)),
                              static_cast<int>(std::lround(config.height)));
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_keep_below(win, config.always_on_bottom);
  gtk_window_set_accept_focus(win, config.focusable);
  gtk_window_set_focus_on_map(win, config.focus);
  gtk_window_set_position(win, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  // A position is applied only when both coordinates are given.
  if (config.x && config.y) gtk_window_move(win, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      geometry.min_width = static_cast<int>(config.min_width.value_or(0));
      geometry.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      // A missing bound on one axis becomes G_MAXSHORT (or 0 for a minimum), so max_width 800
      // alone gives a maximum of 800 × 32767.
      geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
      geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.visible_on_all_workspaces) gtk_window_stick(win);
  if (runtime.context.default_window_icon)
    if (UniqueCPtr<GdkPixbuf, g_object_unref> icon{icon_pixbuf(*runtime.context.default_window_icon)})
      gtk_window_set_icon(win, icon.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(impl.view));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), &impl);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), &impl);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), &impl);
  return window;
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (!impl_) return;
  if (impl_->window) {
    // Disconnecting first keeps on_destroy and the other handlers from running on a half-destroyed
    // Window during gtk_widget_destroy.
    if (impl_->view) g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  if (impl_->content) g_signal_handlers_disconnect_by_data(impl_->content.get(), impl_.get());
  // The view's own reference to the content manager is separate; this releases only the Impl's.
  impl_->content.reset();
}

const std::string& Window::label() const { return impl_->config.label; }

Status Window::show() {
  if (!impl_->window) return fail("the window is gone");
  gtk_widget_show_all(impl_->window);
  return {};
}

Status Window::hide() {
  if (!impl_->window) return fail("the window is gone");
  gtk_widget_hide(impl_->window);
  return {};
}

Status Window::set_focus() {
  if (!impl_->window) return fail("the window is gone");
  // Uses the current event's timestamp so the window manager treats the request as user-initiated
  // where it can.
  gtk_window_present_with_time(GTK_WINDOW(impl_->window), gtk_get_current_event_time());
  return {};
}

bool Window::is_visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }

std::string Window::title() const {
  const char* t = impl_->window ? gtk_window_get_title(GTK_WINDOW(impl_->window)) : nullptr;
  return t ? t : "";
}

std::string Window::url() const {
  const char* u = impl_->view ? webkit_web_view_get_uri(impl_->view) : nullptr;
  return u ? u : "";
}

void Window::eval(const std::string& script) {
  if (!impl_->view) return;
  // Fire and forget: no callback is given, so the result and any error are dropped.
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace vq::framework
