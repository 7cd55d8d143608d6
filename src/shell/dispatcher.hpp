#pragma once
// The one dispatcher of the window's own commands: gathers each command's arguments, runs its
// body on the calling thread and answers its JSON result or its error text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "hotkey/hotkey_config.hpp"
#include "lib/events.hpp"
#include "platform/json/json.hpp"

namespace vq::shell {

struct CommandCall {
  std::string name;
  json::Json args;  // the page's argument object
};

// std::nullopt = not handled; otherwise the JSON text of the answer or the error text.
std::optional<std::expected<std::string, std::string>> invoke_handler(const CommandCall& call, const SharedState& state,
                                                                      const EventSinkPtr& app);

// Whether the end of the program still runs the command when it waits behind another: the
// changes of a setting or of the sign-in that stay on this computer, which the page shows as
// made the moment it sends them. Nothing else, least of all a dictation.
bool runs_at_exit(std::string_view name);

// Reads a command's arguments as its body would, without running it or looking at any state:
// std::nullopt = not handled; otherwise the error text a bad argument gets, or success.
std::optional<Status> decode_command_args(const CommandCall& call);

// The "config" argument of the command `set_hotkey`, with the dispatcher's wrapped error texts.
Result<hotkey::HotkeyConfig> decode_hotkey_config_arg(const json::Json& args);

}  // namespace vq::shell
