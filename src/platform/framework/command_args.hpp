#pragma once
// The page's command arguments, read one member at a time with the wrapped error texts, by
// both dispatchers: the framework's own commands and the program's (shell/dispatcher).
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/json/json.hpp"

namespace vq::framework {

// "invalid args `{arg}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

// Reads one member of a command's argument object, with the wrapped error texts above.
Result<std::string> arg_string(const json::Json& args, std::string_view command, std::string_view key);
Result<bool> arg_bool(const json::Json& args, std::string_view command, std::string_view key);
// The raw member, or the missing-key error.
Result<json::Json> arg_value(const json::Json& args, std::string_view command, std::string_view key);

}  // namespace vq::framework
