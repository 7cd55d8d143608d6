/*
 * Builds the window's view of the `auth` group and the commands on it. Reads take the group's lock
 * only long enough to copy. The refresh works from a copy, so no lock is held during the profile
 * request. Logout holds sign_in_write_mutex around clearing memory and removing the stored token.
 */
#include "account/auth.hpp"

#include "account/sign_in.hpp"
#include "lib/log.hpp"
#include "platform/json/json.hpp"
#include "settings/config_store.hpp"

namespace vq::account {

AuthStatus auth_status_of(const AuthState& auth) {
  return AuthStatus{auth.auth_token.has_value(), auth.email, auth.auth_token};
}

std::string serialize_auth_status(AuthStatus status) {
  // Moves each text out of the by-value status; an absent text becomes JSON null.
  auto optional_text = [](std::optional<std::string>& text) {
    return text ? json::OrderedJson(std::move(*text)) : json::OrderedJson(nullptr);
  };
  json::OrderedJson object = json::OrderedJson::object();
  object["logged_in"] = status.logged_in;
  object["email"] = optional_text(status.email);
  object["auth_token"] = optional_text(status.auth_token);
  return json::to_compact(object);
}

std::mutex& sign_in_write_mutex() {
  // A function-local static, so every caller shares one mutex, created once even under concurrent
  // first calls.
  static std::mutex mutex;
  return mutex;
}

AuthStatus get_auth_status(Guarded<AuthState>& auth) { return auth_status_of(*auth.lock()); }

AuthStatus refresh_auth_status(Guarded<AuthState>& auth) {
  AuthState copy = clone_auth(*auth.lock());
  if (copy.auth_token) refresh_profile(auth, *copy.auth_token, copy.backend_url);
  return get_auth_status(auth);
}

Status logout(Guarded<AuthState>& auth) {
  std::lock_guard writes(sign_in_write_mutex());
  {
    auto group = auth.lock();
    group->auth_token.reset();
    group->email.reset();
  }
  if (auto removed = settings::config_set("auth_token", json::Json(nullptr)); !removed) return removed;
  VQ_INFO(log::kApp, "User logged out");
  return {};
}

}  // namespace vq::account
