#pragma once
// The desktop framework over GTK 3 and WebKitGTK: an application builder (set-up hook,
// window-event handler, command dispatcher), the windows of the configuration, managed
// state, events to the page, plugins and the tray.
//
// Threads: everything here runs on the main thread (the GTK loop) unless said otherwise.
// The program's own commands run on one command worker thread, one at a time, in arrival
// order (at the end, those picked by Builder::run_at_exit on a thread of their own); the
// answer is posted back to the main thread. EventSinkPtr may be used on any thread.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "lib/events.hpp"
#include "lib/result.hpp"
#include "platform/framework/context.hpp"
#include "platform/json/json.hpp"

namespace vq::framework {

class App;
class Window;
struct Runtime;

// nullopt: not handled ("command X not found" for the page); else the JSON answer text or
// the error text.
using CommandAnswer = std::optional<std::expected<std::string, std::string>>;
// The program's dispatcher, called on the command worker thread with the parsed argument object.
using CommandHandler = std::function<CommandAnswer(const std::string& name, const json::Json& args)>;
// Picks commands by name; called on the main thread.
using CommandFilter = std::function<bool(const std::string& name)>;
using SetupHook = std::function<Status(App&)>;

enum class WindowEventKind { close_requested, destroyed, focused, unfocused };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// An add-on module: page scripts injected at document start, and commands the page calls as
// "plugin:<name>|<command>" (subject to the window's permissions), answered on the main thread.
struct Plugin {
  std::string name;
  std::vector<std::string> page_scripts;
  std::function<Status(App&)> init;
  std::function<CommandAnswer(App&, std::string_view command, const json::Json& args)> command;
};

class Window {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  const std::string& label() const;
  Status show();
  Status hide();
  Status set_focus();
  bool is_visible() const;
  std::string title() const;
  // The address of the page shown now.
  std::string url() const;
  // Runs a script in the page; its outcome is not reported.
  void eval(const std::string& script);

  // Internal to the framework.
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
  static MenuItem item(std::string id, std::string text) { return {std::move(id), std::move(text)}; }
  static MenuItem separator_item() { return {{}, {}, true, true}; }
};

enum class MouseButton { left, right, middle };
enum class TrayIconEventKind { click, double_click, enter, move, leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::click;
  MouseButton button = MouseButton::left;
  bool button_up = true;
};

struct TrayConfig {
  Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, const TrayIconEvent&)> on_icon;
  // A StatusNotifier host's secondary activation (usually a middle click) also activates this
  // menu item (empty: none).
  std::string secondary_activate_item;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  // Activates a menu item as if the user chose it.
  virtual bool activate_item(const std::string& item_id) = 0;
};

class App {
 public:
  explicit App(Runtime& runtime) : runtime_(runtime) {}

  const ApplicationContext& context() const;
  const std::optional<Icon>& default_window_icon() const;

  // Keeps a value for later look-up by its type; a second value of the same type is dropped
  // (answers false). Safe on any thread.
  template <class T>
  bool manage(T value) {
    return manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // nullptr when no window has that label.
  Window* get_window(std::string_view label);
  // A handle that emits events to the page from any thread.
  vq::EventSinkPtr handle() const;
  // An event that no page listens for yet waits for the first listener of its name (at most
  // 64 wait, the oldest is dropped first).
  void emit(std::string_view event, std::string payload_json) const;
  // Ends the event loop; run() answers the code. Safe on any thread.
  void exit(int code) const;

  Status register_plugin(Plugin plugin);
  Result<std::shared_ptr<Tray>> create_tray(TrayConfig config);

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  Runtime& runtime_;
};

// Lets WebDriver drive the window (WebKitWebDriver starts the program and takes over its
// view). Only a test executable calls this, before Builder::run; the shipped program never
// does, so it has no switch that turns automation on.
void allow_automation();

class Builder {
 public:
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);
  // The commands that the end of the program still runs when they wait behind another one
  // (after it, or beside it when it is still running a moment later); the others are dropped.
  Builder& run_at_exit(CommandFilter kept);
  Builder& plugin(Plugin plugin);
  // One running application per user session, known on the session bus by the configured
  // identifier. A start while one runs asks that one to activate, creates nothing and makes
  // run() answer 0; the running one gets `on_activate` on the main thread for each such start.
  // Without a session bus every start runs on its own.
  Builder& single_instance(std::function<void(App&)> on_activate);

  // Creates the configured windows, calls the set-up hook, then runs the event loop until
  // exit() or the last window is gone. Answers the exit code; an error when the
  // application cannot start (no display, a failed set-up hook, a failed plugin). A command
  // still running at the end is waited for a moment, then left behind on its thread; the
  // commands kept by run_at_exit then get a moment of their own.
  Result<int> run(ApplicationContext context);

 private:
  SetupHook setup_;
  WindowEventHandler window_handler_;
  CommandHandler command_handler_;
  CommandFilter run_at_exit_;
  std::vector<Plugin> plugins_;
  std::function<void(App&)> on_activate_;
};

}  // namespace vq::framework
