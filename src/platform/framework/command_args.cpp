/*
 * Reads single members of a command's JSON argument object, turning every failure into one wrapped
 * error text.
 */
#include "platform/framework/command_args.hpp"

#include <fmt/format.h>

namespace vq::framework {

std::string invalid_args(std::string_view arg, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// An argument value that is not an object is reported as the key being missing; for example, key
// path of command open in {} gives "invalid args `path` for command `open`: command open missing
// required key path".
Result<json::Json> arg_value(const json::Json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return fail(invalid_args(key, command, missing_key(command, key)));
  auto it = args.find(std::string(key));
  if (it == args.end()) return fail(invalid_args(key, command, missing_key(command, key)));
  return *it;
}

// The type error reuses the same wrapper, with the reason worded by json::invalid_type.
Result<std::string> arg_string(const json::Json& args, std::string_view command, std::string_view key) {
  auto v = arg_value(args, command, key);
  if (!v) return fail(v.error());
  if (!v->is_string()) return fail(invalid_args(key, command, json::invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<bool> arg_bool(const json::Json& args, std::string_view command, std::string_view key) {
  auto v = arg_value(args, command, key);
  if (!v) return fail(v.error());
  if (!v->is_boolean()) return fail(invalid_args(key, command, json::invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

}  // namespace vq::framework
