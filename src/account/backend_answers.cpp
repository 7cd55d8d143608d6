/*
 * Reads the backend's answer bodies. Each reader parses the body and looks for its value first
 * inside the object "data", then at the top level. The verify and profile readers report a body
 * that is not JSON as failure. The transcription and improvement readers treat such a body as an
 * empty object, so they always return text.
 */
#include "account/backend_answers.hpp"

#include "platform/json/json.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::account {
namespace {

// A body that is not JSON counts as an empty object.
json::Json parse_or_empty(std::string_view body) {
  auto parsed = json::parse(body);
  return parsed ? std::move(*parsed) : json::Json::object();
}

// The string member `name` of `object`'s object member `outer`.
const std::string* nested_string(const json::Json& object, const char* outer, const char* name) {
  // A parsed body may be an array or a scalar; only an object has members to look up.
  if (!object.is_object()) return nullptr;
  auto inner = object.find(outer);
  if (inner == object.end() || !inner->is_object()) return nullptr;
  auto member = inner->find(name);
  if (member == inner->end() || !member->is_string()) return nullptr;
  // The pointer points into `object`, so it is usable only while that JSON value lives unchanged.
  return &member->get_ref<const std::string&>();
}

const std::string* top_string(const json::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

}  // namespace

Result<std::string> read_verify_answer(std::string_view body) {
  auto parsed = json::parse(body);
  // Only a body that is not JSON gets this message; valid JSON without a string token gets the one
  // below.
  if (!parsed) return fail("Invalid verify response");
  const std::string* token = nested_string(*parsed, "data", "token");
  if (token == nullptr) token = top_string(*parsed, "token");
  if (token == nullptr) return fail("No token in verify response");
  return *token;
}

std::optional<std::string> read_profile_answer(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& answer = *parsed;
  const json::Json* user = nullptr;
  if (auto data = answer.find("data"); data != answer.end() && data->is_object()) {
    if (auto nested = data->find("user"); nested != data->end() && nested->is_object()) user = &*nested;
  }
  // Unlike "data"."user", the top-level "user" is taken whatever its type; a non-object is then
  // rejected by the next check.
  if (user == nullptr) {
    auto top = answer.find("user");
    if (top == answer.end()) return std::nullopt;
    user = &*top;
  }
  if (!user->is_object()) return std::nullopt;
  auto email = user->find("email");
  if (email == user->end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

std::string read_transcribe_answer(std::string_view body) {
  json::Json parsed = parse_or_empty(body);
  const std::string* text = nested_string(parsed, "data", "text");
  if (text == nullptr) text = top_string(parsed, "text");
  if (text == nullptr) return std::string();
  // A "text" that holds only whitespace comes out empty.
  return std::string(unicode::trim(*text));
}

std::string read_improve_answer(std::string_view body, std::string_view sent) {
  json::Json parsed = parse_or_empty(body);
  const std::string* improved = nested_string(parsed, "data", "improved");
  if (improved == nullptr) improved = top_string(parsed, "text");
  // "data"."text" is never consulted here. For example {"text":"  Hi "} gives "  Hi " trimmed, and
  // a body that is not JSON gives the sent text trimmed.
  return std::string(unicode::trim(improved != nullptr ? std::string_view(*improved) : sent));
}

}  // namespace vq::account
