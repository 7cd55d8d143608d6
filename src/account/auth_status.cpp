/*
 * Turns the held sign-in into the snapshot the window receives, then writes that snapshot as
 * compact JSON in which each absent text becomes null.
 */
#include "account/auth_status.hpp"

#include "platform/json/json.hpp"

namespace vq::account {

AuthStatus auth_status_of(const AuthState& auth) {
  return AuthStatus{auth.auth_token.has_value(), auth.email, auth.auth_token};
}

std::string serialize_auth_status(AuthStatus status) {
  // Moves each text out of the by-value status instead of copying it; an empty optional becomes
  // JSON null.
  auto optional_text = [](std::optional<std::string>& text) {
    return text ? json::OrderedJson(std::move(*text)) : json::OrderedJson(nullptr);
  };
  json::OrderedJson object = json::OrderedJson::object();
  object["logged_in"] = status.logged_in;
  object["email"] = optional_text(status.email);
  object["auth_token"] = optional_text(status.auth_token);
  return json::to_compact(object);
}

}  // namespace vq::account
