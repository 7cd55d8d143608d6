#pragma once
// Which of the framework's built-in commands a window's page may call. Built-in commands
// are named "plugin:<module>|<command>"; the program's own commands are not listed here and
// are always allowed.
//
// Permission identifiers: "<module>:default" (the module's default set),
// "<module>:allow-<command>", "<module>:deny-<command>"; core modules carry the prefix
// "core:" ("core:event:default").
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "platform/framework/glob.hpp"

namespace vq::framework {

struct ModulePermissions {
  std::string module;  // as in the command name: "event", "shell", "deep-link"
  bool core = false;
  std::vector<std::string> commands;     // every command of the module
  std::vector<std::string> default_set;  // the commands of its default permission
};

// The framework's catalogue: nine core modules and the deep-link, logging and shell modules.
std::vector<ModulePermissions> default_catalogue();

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns of window labels
  std::vector<std::string> permissions;  // permission identifiers
  bool remote = false;                   // also for pages of other origins (never used here)
};

class CommandAllowlist {
 public:
  CommandAllowlist() = default;
  // Fails on an unknown permission identifier or an invalid window pattern.
  static Result<CommandAllowlist> build(std::vector<ModulePermissions> catalogue, std::vector<Capability> capabilities);

  // Success when the command ("plugin:event|listen") is granted to the window, else the refusal text.
  Status check(std::string_view command, std::string_view window_label, bool from_own_page) const;

  // "<module>|<command>" of every command granted to the window, sorted.
  std::vector<std::string> granted(std::string_view window_label) const;
  const std::vector<ModulePermissions>& catalogue() const { return catalogue_; }

 private:
  struct Entry {
    std::vector<GlobPattern> windows;
    bool remote = false;
  };
  std::vector<ModulePermissions> catalogue_;
  std::map<std::string, std::vector<Entry>, std::less<>> allowed_;  // key "module|command"
  std::map<std::string, std::vector<Entry>, std::less<>> denied_;
};

// Splits "plugin:event|listen" into {"event", "listen"}; false for other names.
bool split_builtin(std::string_view name, std::string_view& module, std::string_view& command);

}  // namespace vq::framework
