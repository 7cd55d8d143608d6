/*
 * Builds the logging and shell plugins and works out the log file location; each plugin is a name
 * plus hooks that the runtime calls at registration or when the page sends a command to that
 * module.
 */
#include "platform/framework/plugins.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include "lib/c_handle.hpp"
#include "platform/folders/folders.hpp"
#include "platform/framework/bridge_script.hpp"
#include "platform/framework/command_args.hpp"
#include "platform/framework/navigation.hpp"

namespace vq::framework {

std::optional<std::filesystem::path> log_file_path(const ApplicationConfig& config) {
  auto base = folders::local_data_dir();
  if (!base) return std::nullopt;
  return *base / config.identifier / "logs" / (config.product_name + ".log");
}

Plugin logging_plugin(log::Level max_level) {
  Plugin plugin;
  plugin.name = "log";
  // Registration fails when no data folder is known or when the file sink reports a non-empty
  // error text.
  plugin.init = [max_level](App& app) -> Status {
    log::set_max_level(max_level);
    log::set_stdout_enabled(true);
    auto path = log_file_path(app.context().config);
    if (!path) return fail("no per-user data folder (neither XDG_DATA_HOME nor HOME is set)");
    if (auto error = log::add_file_sink(path->string()); !error.empty()) return fail(error);
    return {};
  };
  // The page may not write log records (the window's permissions do not grant it).
  plugin.command = [](App&, std::string_view, const json::Json&) -> CommandAnswer { return std::nullopt; };
  return plugin;
}

Plugin shell_plugin() {
  Plugin plugin;
  plugin.name = "shell";
  plugin.page_scripts.emplace_back(shell_link_script());
  plugin.command = [](App&, std::string_view command, const json::Json& args) -> CommandAnswer {
    if (command != "open") return std::nullopt;
    auto path = arg_string(args, command, "path");
    if (!path) return std::unexpected(path.error());
    // Checked here as well as in the link script, since the page can call this command directly
    // with any path.
    if (!is_external_link(*path)) return std::unexpected(fmt::format("not allowed to open {}", *path));
    UniqueCPtr<GError, g_error_free> error;
    if (!g_app_info_launch_default_for_uri(path->c_str(), nullptr, out_ptr(error)))
      return std::unexpected(fmt::format("failed to open {}: {}", *path, error ? error->message : "unknown error"));
    // The answer is JSON text: null.
    return std::string("null");
  };
  return plugin;
}

}  // namespace vq::framework
