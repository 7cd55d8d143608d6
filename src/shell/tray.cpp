#include "shell/tray.hpp"

#include "app/app_state.hpp"
#include "hotkey/hotkey_listener.hpp"
#include "platform/http/abandon.hpp"

namespace vq::shell {

void show_main_window(framework::App& app) {
  framework::Window* window = app.get_window(kMainWindow);
  if (!window) return;
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event(framework::Window& window, framework::WindowEvent& event) {
  if (event.kind() != framework::WindowEventKind::close_requested) return;
  event.prevent_close();
  (void)window.hide();
}

void on_tray_icon_event(framework::App& app, const framework::TrayIconEvent& event) {
  if (event.kind == framework::TrayIconEventKind::click && event.button == framework::MouseButton::left &&
      event.button_up)
    show_main_window(app);
}

namespace {

void quit(framework::App& app) {
  if (auto holder = app.state<SharedState>(); holder && *holder) {
    AppState& state = **holder;
    state.quitting.store(true);
    hotkey::wake_hotkey_listener();
    // A dictation between its steps is not waited for: its requests end now, and it neither
    // types nor counts once it sees `quitting` under the lock of that step.
    http::abandon_requests();
    // Waits for a start, stop or typing step that holds the lock; then capture ends for good.
    auto recording = state.recording.lock();
    recording->recorder.release();
    recording.unlock();
    // A count being stored ends first; any later one sees `quitting`.
    (void)state.word_counter.lock();
  }
  app.exit(0);
}

}  // namespace

void on_tray_menu_event(framework::App& app, const std::string& item_id) {
  if (item_id == "show")
    show_main_window(app);
  else if (item_id == "quit")
    quit(app);
}

Status build_tray(framework::App& app) {
  const auto& icon = app.default_window_icon();
  if (!icon) return fail("no default window icon in the application configuration");
  framework::TrayConfig config;
  config.icon = *icon;
  config.tooltip = "VelquorAI";
  config.menu = {framework::MenuItem::item("show", "Show VelquorAI"), framework::MenuItem::separator_item(),
                 framework::MenuItem::item("quit", "Quit")};
  config.on_menu = on_tray_menu_event;
  config.on_icon = on_tray_icon_event;
  // A host's secondary activation (usually the middle button) shows the window as well.
  config.secondary_activate_item = "show";
  auto tray = app.create_tray(std::move(config));
  if (!tray) return fail(tray.error());
  return {};
}

}  // namespace vq::shell
