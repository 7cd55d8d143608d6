#include "platform/json/json.hpp"

#include <fmt/format.h>

#include "platform/unicode/unicode.hpp"

namespace vq::json {

Result<Json> parse(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return fail("expected value at line 1 column 1");
  if (!unicode::is_valid_utf8(text)) return fail("invalid UTF-8");
  try {
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<std::string> to_pretty(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string quote(std::string_view text) { return to_compact(Json(std::string(text))); }

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string s = v.dump();
      if (s.find_first_of(".eE") == std::string::npos) s += ".0";
      return fmt::format("floating point `{}`", s);
    }
    case Json::value_t::string: return "string " + to_compact(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }
std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string invalid_args(std::string_view arg, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

Result<Json> arg_value(const Json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return fail(invalid_args(key, command, missing_key(command, key)));
  auto it = args.find(std::string(key));
  if (it == args.end()) return fail(invalid_args(key, command, missing_key(command, key)));
  return *it;
}

Result<std::string> arg_string(const Json& args, std::string_view command, std::string_view key) {
  auto v = arg_value(args, command, key);
  if (!v) return fail(v.error());
  if (!v->is_string()) return fail(invalid_args(key, command, invalid_type(*v, "a string")));
  return v->get<std::string>();
}

Result<bool> arg_bool(const Json& args, std::string_view command, std::string_view key) {
  auto v = arg_value(args, command, key);
  if (!v) return fail(v.error());
  if (!v->is_boolean()) return fail(invalid_args(key, command, invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

}  // namespace vq::json
