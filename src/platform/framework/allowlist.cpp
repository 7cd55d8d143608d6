/*
 * Builds the catalogue of built-in modules and turns capabilities into two maps, from a
 * "module|command" key to the entries (compiled window patterns and the remote flag) that allow or
 * deny that command. build resolves every permission identifier against the catalogue once, so
 * check and granted only look keys up. A deny entry that applies always beats an allow entry.
 * Names without the "plugin:" prefix never reach the maps and check refuses them.
 */
#include "platform/framework/allowlist.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vq::framework {

namespace {

// The full command list starts as the default set, and the extra commands are appended after it,
// so every default command is also accepted by allow- and deny- identifiers. For "shell", commands
// are open, execute, spawn, stdin_write and kill, and the default set is only open.
ModulePermissions module(std::string name, bool core, std::vector<std::string> defaults,
                         std::vector<std::string> others = {}) {
  ModulePermissions m{std::move(name), core, defaults, defaults};
  m.commands.insert(m.commands.end(), others.begin(), others.end());
  return m;
}

}  // namespace

std::vector<ModulePermissions> default_catalogue() {
  return {
      module("app", true,
             {"version", "name", "framework_version", "app_show", "app_hide", "default_window_icon", "set_app_theme"}),
      module("event", true, {"listen", "unlisten", "emit", "emit_to"}),
      module("image", true, {"new", "from_bytes", "from_path", "rgba", "size"}),
      module("menu", true,
             {"new",
              "append",
              "prepend",
              "insert",
              "remove",
              "remove_at",
              "items",
              "get",
              "popup",
              "create_default",
              "set_as_app_menu",
              "set_as_window_menu",
              "text",
              "set_text",
              "is_enabled",
              "set_enabled",
              "set_accelerator",
              "set_as_windows_menu_for_nsapp",
              "set_as_help_menu_for_nsapp",
              "is_checked",
              "set_checked",
              "set_icon"}),
      module("path", true,
             {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}),
      module("resources", true, {"close"}),
      module("tray", true,
             {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
              "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}),
      module("webview", true, {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
             {"create_webview", "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus"}),
      module("window", true, {"get_all_windows",    "scale_factor",
                              "inner_position",     "outer_position",
                              "inner_size",         "outer_size",
                              "is_fullscreen",      "is_minimized",
                              "is_maximized",       "is_focused",
                              "is_decorated",       "is_resizable",
                              "is_maximizable",     "is_minimizable",
                              "is_closable",        "is_visible",
                              "is_enabled",         "title",
                              "current_monitor",    "primary_monitor",
                              "monitor_from_point", "available_monitors",
                              "cursor_position",    "theme",
                              "is_always_on_top",   "internal_toggle_maximize"},
             {"create", "close", "destroy", "show", "hide", "set_title", "set_size", "set_position", "set_focus",
              "start_dragging"}),
      module("deep-link", false, {"get_current"}, {"register", "unregister", "is_registered"}),
      module("log", false, {"log"}),
      module("shell", false, {"open"}, {"execute", "spawn", "stdin_write", "kill"}),
  };
}

// The module runs up to the first bar, so "plugin:a|b|c" gives module "a" and command "b|c". An
// empty module ("plugin:|x") or an empty command ("plugin:event|") answers false and leaves both
// outputs untouched.
bool split_builtin(std::string_view name, std::string_view& module, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return false;
  module = name.substr(0, bar);
  command = name.substr(bar + 1);
  return true;
}

Result<CommandAllowlist> CommandAllowlist::build(std::vector<ModulePermissions> catalogue,
                                                 std::vector<Capability> capabilities) {
  CommandAllowlist list;
  list.catalogue_ = std::move(catalogue);
  // Each capability becomes one Entry. Its window patterns are compiled before its permissions are
  // read, because every key receives a copy of the entry as it stands when it is pushed.
  for (const auto& cap : capabilities) {
    Entry entry;
    entry.remote = cap.remote;
    for (const auto& w : cap.windows) {
      auto pattern = GlobPattern::compile(w);
      // One bad pattern fails the whole build; no partly built list is returned.
      if (!pattern) return fail(fmt::format("capability {}: {}", cap.identifier, pattern.error()));
      entry.windows.push_back(std::move(*pattern));
    }
    for (const auto& id : cap.permissions) {
      // "core:event:default" / "shell:allow-open"
      std::string_view rest = id;
      // The core flag must match the module's own flag in the catalogue search below. So
      // "event:default" and "core:shell:default" are both unknown, even though modules of those
      // names exist.
      bool core = rest.starts_with("core:");
      if (core) rest.remove_prefix(5);
      auto colon = rest.find(':');
      // An identifier with no second colon, such as "core:event", names no permission.
      if (colon == std::string_view::npos) return fail(fmt::format("unknown permission {}", id));
      auto mod_name = rest.substr(0, colon);
      // The permission is everything after the first colon: "shell:allow-open" gives module
      // "shell" and permission "allow-open".
      auto perm = rest.substr(colon + 1);
      auto mod = std::find_if(list.catalogue_.begin(), list.catalogue_.end(),
                              [&](const ModulePermissions& m) { return m.module == mod_name && m.core == core; });
      if (mod == list.catalogue_.end()) return fail(fmt::format("unknown permission {}", id));
      auto known = [&](std::string_view c) {
        return std::find(mod->commands.begin(), mod->commands.end(), c) != mod->commands.end();
      };
      auto key = [&](std::string_view c) { return fmt::format("{}|{}", mod->module, c); };
      // "default" expands to the module's default set now, at build time, with one allow entry for
      // each of those commands.
      if (perm == "default") {
        for (const auto& c : mod->default_set) list.allowed_[key(c)].push_back(entry);
      } else if (perm.starts_with("allow-") && known(perm.substr(6))) {
        list.allowed_[key(perm.substr(6))].push_back(entry);
      } else if (perm.starts_with("deny-") && known(perm.substr(5))) {
        list.denied_[key(perm.substr(5))].push_back(entry);
      } else {
        return fail(fmt::format("unknown permission {}", id));
      }
    }
  }
  return list;
}

namespace {

// True when any entry under the key admits the caller. When the call does not come from the
// program's own page, only entries marked remote count. The entry's window must then match one of
// its patterns, so an entry with no patterns never applies.
template <class Map>
bool applies(const Map& map, std::string_view key, std::string_view window, bool own_page) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  for (const auto& entry : it->second) {
    if (!own_page && !entry.remote) continue;
    for (const auto& w : entry.windows)
      if (w.matches(window)) return true;
  }
  return false;
}

}  // namespace

// The deny map is consulted first and wins. For example, if the same window matches both
// "shell:allow-execute" and "shell:deny-execute", then "plugin:shell|execute" is refused. Without
// any matching allow entry the command is refused too.
Status CommandAllowlist::check(std::string_view command, std::string_view window_label, bool from_own_page) const {
  std::string_view mod, cmd;
  if (!split_builtin(command, mod, cmd)) return fail(fmt::format("{} not allowed: not a built-in command", command));
  // The key is rebuilt in the same "module|command" form that build stores.
  auto key = fmt::format("{}|{}", mod, cmd);
  if (applies(denied_, key, window_label, from_own_page) || !applies(allowed_, key, window_label, from_own_page))
    return fail(fmt::format("{}.{} not allowed on window \"{}\"", mod, cmd, window_label));
  return {};
}

// Walks the allowed keys in std::map order, so the result comes out sorted and without repeats.
// The caller is treated as the program's own page, so the remote flag does not narrow the list.
std::vector<std::string> CommandAllowlist::granted(std::string_view window_label) const {
  std::vector<std::string> out;
  for (const auto& [key, entries] : allowed_)
    if (applies(allowed_, key, window_label, true) && !applies(denied_, key, window_label, true)) out.push_back(key);
  return out;
}

}  // namespace vq::framework
